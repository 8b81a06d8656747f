import ChatSegment from './ChatSegment.js';

// One chat entry. Its own component, so an event that changes one entry re-renders that entry only.
// @vue/component
export default {
  name: 'ChatEntry',
  components: { ChatSegment },
  props: {
    entry: { type: Object, required: true },
    isRunning: { type: Boolean, default: false },
    copied: { type: String, default: null },
    t: { type: Function, required: true },
    helpers: { type: Object, required: true },
  },
  computed: {
    history() {
      return this.entry.role === 'history-block';
    },
    segments() {
      return this.entry.role === 'agent' ? this.entry.segments : this.entry.items;
    },
  },
  methods: {
    copyKey(i) {
      return `seg-${this.entry.id}-${i}`;
    },
    live(i) {
      return this.entry.role === 'agent' && this.isRunning && i === this.entry.segments.length - 1;
    },
  },
  template: `
    <div class="entry" :class="'entry-' + entry.role">
      <div v-if="entry.role === 'user'" class="user-bubble">{{ entry.content }}</div>
      <div v-else-if="entry.role === 'agent' || history" class="agent-block"
        :class="{ 'agent-live': entry.role === 'agent' && isRunning }">
        <div v-if="entry.label" class="agent-label iter-label">{{ entry.label }}</div>
        <ChatSegment v-for="(seg, i) in segments" :key="i" :seg="seg" :history="history" :live="live(i)"
          :copy-key="copyKey(i)" :copied="copied === copyKey(i)" :t="t" :helpers="helpers" />
        <div v-if="entry._toolStatus" class="tool-status">{{ entry._toolStatus }}</div>
      </div>
      <div v-else-if="entry.role === 'done-info'" class="done-info">{{ entry.content }}</div>
      <div v-else-if="entry.role === 'system'" class="system-msg">{{ entry.content }}</div>
      <div v-else-if="entry.role === 'error'" class="error-block">
        <div class="error-label">{{ t('Error') }}</div>
        <pre class="agent-pre">{{ entry.content }}</pre>
      </div>
    </div>`,
};
