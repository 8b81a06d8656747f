import { drawnInPieces, SEGMENT_HELD_MORE, SEGMENT_STEP, SEGMENT_WINDOW } from '../lib/segments.js';
import ChatSegment from './ChatSegment.js';
import TextPieces from './TextPieces.js';

// One chat entry. Its own component, so an event that changes one entry re-renders that entry only.
// A block draws its newest segments only (SEGMENT_WINDOW), older ones on request, as the list does
// with its entries.
// @vue/component
export default {
  name: 'ChatEntry',
  components: { ChatSegment, TextPieces },
  props: {
    entry: { type: Object, required: true },
    isRunning: { type: Boolean, default: false },
    copied: { type: String, default: null },
    t: { type: Function, required: true },
    helpers: { type: Object, required: true },
    // The user scrolled up: segments drawn stay drawn while new ones arrive.
    holdDrawn: { type: Boolean, default: false },
  },
  data() {
    return {
      segmentLimit: SEGMENT_WINDOW,
      // While the reader is scrolled up, the first drawn segment stays where it was.
      heldFirst: null,
    };
  },
  computed: {
    history() {
      return this.entry.role === 'history-block';
    },
    segments() {
      return (this.entry.role === 'agent' ? this.entry.segments : this.entry.items) || [];
    },
    segmentCount() {
      return this.segments.length;
    },
    // [first, end) of the segments drawn: the newest ones, or while held the same first one and at
    // most SEGMENT_HELD_MORE that arrived since, so a reader scrolled up through a long run neither
    // loses the text under them nor gets thousands of segments drawn below it.
    shownRange() {
      const n = this.segmentCount;
      if (this.heldFirst === null) return [Math.max(0, n - this.segmentLimit), n];
      return [this.heldFirst, Math.min(n, this.heldFirst + this.segmentLimit + SEGMENT_HELD_MORE)];
    },
    firstShown() {
      return this.shownRange[0];
    },
    // Sliced, so only the drawn segments are read (and wrapped) through the reactive list.
    shownSegments() {
      return this.segments.slice(...this.shownRange);
    },
  },
  watch: {
    holdDrawn: {
      handler(held) {
        this.heldFirst = held ? Math.max(0, this.segmentCount - this.segmentLimit) : null;
      },
      immediate: true,
    },
  },
  methods: {
    copyKey(i) {
      return `seg-${this.entry.id}-${i}`;
    },
    live(i) {
      return this.entry.role === 'agent' && this.isRunning && i === this.entry.segments.length - 1;
    },
    long(text) {
      return drawnInPieces(text);
    },
    showEarlier() {
      this.segmentLimit += SEGMENT_STEP;
      if (this.heldFirst !== null) this.heldFirst = Math.max(0, this.heldFirst - SEGMENT_STEP);
    },
  },
  template: `
    <div class="entry" :class="'entry-' + entry.role">
      <div v-if="entry.role === 'user'" class="user-bubble">
        <TextPieces v-if="long(entry.content)" :text="entry.content" :t="t" /><template v-else>{{ entry.content }}</template>
      </div>
      <div v-else-if="entry.role === 'agent' || history" class="agent-block"
        :class="{ 'agent-live': entry.role === 'agent' && isRunning }">
        <div v-if="entry.label" class="agent-label iter-label">
          <TextPieces v-if="long(entry.label)" :text="entry.label" :t="t" /><template v-else>{{ entry.label }}</template>
        </div>
        <button v-if="firstShown > 0" type="button" class="show-earlier" @click="showEarlier">
          {{ t('Show earlier steps') }} ({{ firstShown.toLocaleString('en-US') }})</button>
        <ChatSegment v-for="(seg, i) in shownSegments" :key="firstShown + i" :seg="seg" :history="history"
          :live="live(firstShown + i)" :copy-key="copyKey(firstShown + i)" :copied="copied === copyKey(firstShown + i)"
          :t="t" :helpers="helpers" />
        <div v-if="entry._toolStatus" class="tool-status">
          <TextPieces v-if="long(entry._toolStatus)" :text="entry._toolStatus" :t="t" /><template v-else>{{ entry._toolStatus }}</template>
        </div>
      </div>
      <div v-else-if="entry.role === 'done-info'" class="done-info">{{ entry.content }}</div>
      <div v-else-if="entry.role === 'system'" class="system-msg">
        <TextPieces v-if="long(entry.content)" :text="entry.content" :t="t" /><template v-else>{{ entry.content }}</template>
      </div>
      <div v-else-if="entry.role === 'error'" class="error-block">
        <div class="error-label">{{ t('Error') }}</div>
        <div v-if="long(entry.content)" class="agent-pre"><TextPieces :text="entry.content" :t="t" /></div>
        <pre v-else class="agent-pre">{{ entry.content }}</pre>
      </div>
    </div>`,
};
