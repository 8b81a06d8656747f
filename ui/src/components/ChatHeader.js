// @vue/component
export default {
  name: 'ChatHeader',
  props: {
    projectName: { type: String, default: '' },
    sessionTitle: { type: String, default: '' },
    hasSession: { type: Boolean, default: false },
    isRunning: { type: Boolean, default: false },
    t: { type: Function, required: true },
  },
  emits: ['compact', 'skills', 'disclaimer', 'settings'],
  computed: {
    title() {
      const base = this.projectName || 'Velmir';
      return this.sessionTitle ? `${base} — ${this.sessionTitle}` : base;
    },
  },
  template: `
    <header class="chat-header">
      <div class="chat-title">{{ title }}</div>
      <button v-if="hasSession" type="button" class="icon-btn" :disabled="isRunning"
        :title="t('Compact')" :aria-label="t('Compact')" @click="$emit('compact')">⇲</button>
      <button type="button" class="icon-btn" :title="t('Skills')" :aria-label="t('Skills')" @click="$emit('skills')">✦</button>
      <button type="button" class="icon-btn" :title="t('Disclaimer & Privacy')" :aria-label="t('Disclaimer & Privacy')"
        @click="$emit('disclaimer')">ⓘ</button>
      <button type="button" class="icon-btn" :title="t('Settings')" :aria-label="t('Settings')" @click="$emit('settings')">⚙</button>
    </header>`,
};
