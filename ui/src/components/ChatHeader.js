// Line icons drawn on a 24 × 24 grid with the text colour.
const ICONS = {
  compact: 'M4 14h6v6M20 10h-6V4M14 10l7-7M3 21l7-7',
  skills: 'M12 3l2.6 5.6 6.1.7-4.5 4.2 1.2 6-5.4-3-5.4 3 1.2-6-4.5-4.2 6.1-.7z',
  disclaimer: 'M12 3l8 3v6c0 4.5-3.4 8.2-8 9-4.6-.8-8-4.5-8-9V6zM12 8v5M12 16.5v.5',
  settings:
    'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z',
};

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
  data() {
    return { icons: ICONS };
  },
  computed: {
    title() {
      const base = this.projectName || 'Velmir';
      return this.sessionTitle ? `${base} — ${this.sessionTitle}` : base;
    },
    buttons() {
      const all = [
        { id: 'compact', label: 'Compact', show: this.hasSession, disabled: this.isRunning },
        { id: 'skills', label: 'Skills', show: true, disabled: false },
        { id: 'disclaimer', label: 'Disclaimer & Privacy', show: true, disabled: false },
        { id: 'settings', label: 'Settings', show: true, disabled: false },
      ];
      return all.filter((b) => b.show);
    },
  },
  template: `
    <header class="chat-header">
      <div class="chat-title" :title="title">{{ title }}</div>
      <span v-if="isRunning" class="header-dot" aria-hidden="true"></span>
      <button v-for="b in buttons" :key="b.id" type="button" class="icon-btn" :data-action="b.id" :disabled="b.disabled"
        :title="t(b.label)" :aria-label="t(b.label)" @click="$emit(b.id)">
        <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"
          stroke-linejoin="round" aria-hidden="true"><path :d="icons[b.id]" /></svg>
      </button>
    </header>`,
};
