import { shownLine } from '../lib/segments.js';
import ChatEntry from './ChatEntry.js';

// When more entries arrive than a frame can draw (a session opened or switched to, or a fast run
// opening many blocks at once), the list is drawn from its newest entry up: the first few at once, the
// rest in steps that double up to a limit, one per frame, the view keeping its place as they are added
// above it. Drawing all 200 entries of a stored session took some 400 ms before its newest showed, and
// a run flooding the list held frames for hundreds of ms. Every step lays the whole list out again,
// hence few steps.
const FIRST_DRAW = 10;
const MAX_DRAW_STEP = 40;
// A step is sized by what the last one cost, so a frame stays short whatever the entries hold (a
// step of 40 entries with rendered thoughts held frames for 85-270 ms after a run).
const STEP_BUDGET_MS = 30;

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
    // The user scrolled up: what is drawn stays drawn.
    holdDrawn: { type: Boolean, default: false },
  },
  data() {
    return { drawLimit: this.messages.length > FIRST_DRAW ? FIRST_DRAW : Infinity };
  },
  computed: {
    drawn() {
      const all = this.messages;
      return all.length > this.drawLimit ? all.slice(-this.drawLimit) : all;
    },
    // Watched rather than the list: a short chat is the store's own array, pushed to in place.
    newest() {
      const all = this.messages;
      return all.length ? all[all.length - 1] : null;
    },
  },
  watch: {
    newest(_next, prev) {
      const all = this.messages;
      if (all.length <= FIRST_DRAW) return;
      // Entries after the newest one of the previous render: all of them when the window was replaced.
      const at = prev ? all.lastIndexOf(prev) : -1;
      const added = at < 0 ? all.length : all.length - 1 - at;
      // Dropping the older entries would take the reader's text away from under them.
      if (this.holdDrawn) {
        if (this.drawLimit !== Infinity) this.drawLimit += added;
        return;
      }
      if (added <= FIRST_DRAW) return;
      this.drawLimit = FIRST_DRAW;
      // While bursts keep coming, older entries drawn now would be dropped by the next one.
      this.burst = true;
      this.drawLater();
    },
  },
  mounted() {
    if (this.drawLimit === Infinity) return;
    // The first few are painted on their own, as after a burst: a step taken in the next frame's
    // callbacks was painted with them and held a stored session's newest entry back 15-40 ms.
    this.burst = true;
    this.drawLater();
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
      if (this.burst) {
        this.burst = false;
        this.drawLater();
        return;
      }
      if (this.drawLimit >= this.messages.length) {
        this.drawLimit = Infinity;
        return;
      }
      // The first drawn entry keeps its place on screen as older ones are drawn above it. Measuring
      // the whole list's growth instead also counted entries appended below in the meantime, which moved
      // a reader who had scrolled up.
      const box = this.$el.parentElement;
      const first = this.$el.querySelector('.entry');
      const before = first ? first.getBoundingClientRect().top : 0;
      const step = Math.min(this.drawLimit, MAX_DRAW_STEP, this.stepFits ?? MAX_DRAW_STEP);
      this.drawLimit += step;
      const started = performance.now();
      this.$nextTick(() => {
        // Reading the position lays the list out: the step's cost is its render and its layout.
        if (first?.isConnected) box.scrollTop += first.getBoundingClientRect().top - before;
        const took = performance.now() - started;
        this.stepFits = Math.max(1, Math.floor((step * STEP_BUDGET_MS) / Math.max(took, 1)));
      });
      // Once all are drawn the list follows the window again at once (a window grown a frame later
      // would show only the entries drawn so far).
      if (this.drawLimit >= this.messages.length) this.drawLimit = Infinity;
      else this.drawLater();
    },
    // The name comes from the agent's event, of any size, and its shimmer repaints it every frame.
    toolName(name) {
      return typeof name === 'string' ? shownLine(name) : '';
    },
    // Only the entry holding the copied segment changes; passing the key to all re-rendered them all.
    copiedIn(entry) {
      const key = this.copied;
      return typeof key === 'string' && key.startsWith(`seg-${entry.id}-`) ? key : null;
    },
    elapsed(start) {
      if (start == null || this.now < start) return '';
      return `${Math.floor((this.now - start) / 1000)}s`;
    },
  },
  // Only agent blocks show the run: passed to all, the end of a run re-rendered every entry.
  template: `
    <div class="message-list">
      <ChatEntry v-for="entry in drawn" :key="entry.id" :entry="entry"
        :is-running="isRunning && entry.role === 'agent'" :copied="copiedIn(entry)" :t="t" :helpers="helpers"
        :hold-drawn="holdDrawn" />
      <div v-if="currentToolBuilding" class="tool-building">
        <span class="spinner"></span> ⏳ Building
        <span class="shimmer-text tool-building-name">{{ toolName(currentToolBuilding.name) }}</span>
        {{ elapsed(currentToolBuilding.startedAt) }}
        <span v-if="currentToolBuilding.chars > 0">({{ currentToolBuilding.chars }} chars)</span>
      </div>
      <div v-else-if="isRunning" class="running-line"><span class="spinner"></span> {{ t('Working') }} {{ elapsed(taskStartedAt) }}</div>
    </div>`,
};
