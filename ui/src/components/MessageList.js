import ChatEntry from './ChatEntry.js';

// @vue/component
export default {
  name: 'MessageList',
  components: { ChatEntry },
  props: {
    messages: { type: Array, required: true },
    isRunning: { type: Boolean, default: false },
    currentToolBuilding: { type: Object, default: null },
    now: { type: Number, default: 0 },
    taskStartedAt: { type: Number, default: null },
    copied: { type: String, default: null },
    t: { type: Function, required: true },
    helpers: { type: Object, required: true },
  },
  methods: {
    elapsed(start) {
      if (start == null || this.now < start) return '';
      return `${Math.floor((this.now - start) / 1000)}s`;
    },
  },
  template: `
    <div class="message-list">
      <ChatEntry v-for="entry in messages" :key="entry.id" :entry="entry" :is-running="isRunning"
        :copied="copied" :t="t" :helpers="helpers" />
      <div v-if="currentToolBuilding" class="tool-building">
        <span class="spinner"></span> ⏳ Building
        <span class="shimmer-text tool-building-name">{{ currentToolBuilding.name }}</span>
        {{ elapsed(currentToolBuilding.startedAt) }}
        <span v-if="currentToolBuilding.chars > 0">({{ currentToolBuilding.chars }} chars)</span>
      </div>
      <div v-else-if="isRunning" class="running-line"><span class="spinner"></span> {{ t('Working') }} {{ elapsed(taskStartedAt) }}</div>
    </div>`,
};
