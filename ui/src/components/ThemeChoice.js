const MODES = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

// @vue/component
export default {
  name: 'ThemeChoice',
  props: {
    mode: { type: String, default: 'system' },
    t: { type: Function, required: true },
  },
  emits: ['change'],
  data() {
    return { modes: MODES };
  },
  template: `
    <div class="theme-choice" role="radiogroup" :aria-label="t('Theme')">
      <button
        v-for="m in modes"
        :key="m.value"
        type="button"
        role="radio"
        class="theme-option"
        :class="{ active: (mode || 'system') === m.value }"
        :aria-checked="(mode || 'system') === m.value"
        :data-theme-value="m.value"
        @click="$emit('change', m.value)"
      >{{ t(m.label) }}</button>
    </div>`,
};
