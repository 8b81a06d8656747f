import { drawnInPieces, SEGMENT_STEP, SEGMENT_WINDOW } from '../lib/segments.js';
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
    return { segmentLimit: SEGMENT_WINDOW, heldExtra: 0 };
  },
  computed: {
    history() {
      return this.entry.role === 'history-block';
    },
    segments() {
      return (this.entry.role === 'agent' ? this.entry.segments : this.entry.items) || [];
    },
    firstShown() {
      return Math.max(0, this.segments.length - this.segmentLimit - this.heldExtra);
    },
    // Sliced, so only the drawn segments are read (and wrapped) through the reactive list.
    shownSegments() {
      return this.segments.slice(this.firstShown);
    },
    segmentCount() {
      return this.segments.length;
    },
  },
  watch: {
    segmentCount(count, before) {
      // Dropping the oldest drawn segment would take the reader's text away from under them.
      if (this.holdDrawn && count > before) this.heldExtra += count - before;
    },
    holdDrawn(held) {
      if (!held) this.heldExtra = 0;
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
