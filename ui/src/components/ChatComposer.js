// @vue/component
export default {
  name: 'ChatComposer',
  props: {
    modelValue: { type: String, default: '' },
    isRunning: { type: Boolean, default: false },
    t: { type: Function, required: true },
  },
  emits: ['update:modelValue', 'send', 'stop'],
  watch: {
    modelValue(value) {
      if (!value && this.$refs.input) this.$refs.input.style.height = 'auto';
    },
  },
  methods: {
    onInput(event) {
      const el = event.target;
      el.style.height = 'auto';
      el.style.height = `${el.scrollHeight}px`;
      this.$emit('update:modelValue', el.value);
    },
    onKeydown(event) {
      if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return;
      event.preventDefault();
      this.$emit('send');
    },
  },
  template: `
    <div class="composer">
      <div class="composer-box">
        <textarea ref="input" class="chat-input" rows="1" :value="modelValue" :disabled="isRunning"
          :placeholder="t('Describe your task... (Enter to send, Shift+Enter for new line)')"
          @input="onInput" @keydown="onKeydown"></textarea>
        <button v-if="isRunning" type="button" class="stop-btn" @click="$emit('stop')">{{ t('Stop') }}</button>
        <button v-else type="button" class="send-btn" :disabled="!modelValue.trim()" @click="$emit('send')">{{ t('Send') }}</button>
      </div>
    </div>`,
};
