import ChatEntry from './ChatEntry.js';

// A window that replaces the one drawn (a session opened or switched to) is drawn from its newest entry
// up: the first few at once, the rest in steps that double up to a limit, one per frame, the view keeping
// its place as they are added above it. Drawing all 200 entries of a stored session took some 400 ms
// before its newest showed. Every step lays the whole list out again, hence few steps.
const FIRST_DRAW = 10;
const MAX_DRAW_STEP = 40;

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
  data() {
    return { drawLimit: this.messages.length > FIRST_DRAW ? FIRST_DRAW : Infinity };
  },
  computed: {
    drawn() {
      const all = this.messages;
      return all.length > this.drawLimit ? all.slice(-this.drawLimit) : all;
    },
  },
  watch: {
    messages(next, prev) {
      if (next.length <= FIRST_DRAW || this.drawLimit !== Infinity || next.includes(prev[prev.length - 1]))
        return;
      this.drawLimit = FIRST_DRAW;
      this.drawLater();
    },
  },
  mounted() {
    if (this.drawLimit !== Infinity) this.drawLater();
  },
  beforeUnmount() {
    if (this.frame) cancelAnimationFrame(this.frame);
  },
  methods: {
    drawLater() {
      if (!this.frame) this.frame = requestAnimationFrame(() => this.drawMore());
    },
    drawMore() {
      this.frame = 0;
      if (this.drawLimit >= this.messages.length) {
        this.drawLimit = Infinity;
        return;
      }
      const box = this.$el.parentElement;
      const height = box.scrollHeight;
      const top = box.scrollTop;
      this.drawLimit += Math.min(this.drawLimit, MAX_DRAW_STEP);
      this.$nextTick(() => {
        box.scrollTop = top + (box.scrollHeight - height);
      });
      this.drawLater();
    },
    elapsed(start) {
      if (start == null || this.now < start) return '';
      return `${Math.floor((this.now - start) / 1000)}s`;
    },
  },
  template: `
    <div class="message-list">
      <ChatEntry v-for="entry in drawn" :key="entry.id" :entry="entry" :is-running="isRunning"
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
