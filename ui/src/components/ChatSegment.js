import { drawnInPieces, markdownOf, shownLine } from '../lib/segments.js';
import TextPieces from './TextPieces.js';

// WebKit's HTML parser cuts text into nodes of 65,536 characters, and it lays out one word that runs on
// across several nodes in time that grows far faster than its length: a line of 1 MiB held the page
// for about 6 s in 16 nodes, 0.5 s in one.
const PARSER_TEXT_NODE = 65_536;

// A segment's kind comes from the agent's output: only these choose a class (and a way of drawing).
// Any other would name the page's own classes (`"x modal-overlay"`), so it is drawn as plain text.
const KNOWN_KINDS = new Set(['thought', 'thinking', 'action', 'observation', 'meta', 'done']);
export const isKnownKind = (type) => typeof type === 'string' && KNOWN_KINDS.has(type);

// One segment of an agent or history block. Its own component, so a growing live segment re-renders
// alone and the bodies of the others (rendered HTML, code, meta) are not built again.
// @vue/component
export default {
  name: 'ChatSegment',
  components: { TextPieces },
  props: {
    seg: { type: Object, required: true },
    history: { type: Boolean, default: false },
    live: { type: Boolean, default: false },
    copyKey: { type: String, required: true },
    copied: { type: Boolean, default: false },
    t: { type: Function, required: true },
    helpers: { type: Object, required: true },
  },
  // The copy button and the time show only under the pointer: drawn for every segment, they were
  // half of a block's elements.
  data() {
    return { hovered: false };
  },
  computed: {
    label() {
      const seg = this.seg;
      if (seg.type === 'observation' || seg.type === 'action') {
        const n = this.helpers.segLines(seg.content);
        const name = this.t(seg.type === 'action' ? 'Action' : 'Observation');
        return n > 4 ? `${name} ${n} ${this.t('lines')}` : name;
      }
      if (seg.type === 'thinking') return this.t('Thinking');
      if (this.history && seg.type === 'done') return this.t('Done');
      return seg.type;
    },
    segClass() {
      const seg = this.seg;
      const kind = isKnownKind(seg.type) ? `seg-${seg.type}` : 'seg-other';
      return ['seg', kind, { 'seg-collapsed': !seg._expanded, 'seg-live': this.live }];
    },
    // Final segments leave their Markdown to be rendered here, once they are shown expanded.
    mdHtml() {
      const seg = this.seg;
      return seg._expanded ? markdownOf(seg, this.helpers.renderMd) : seg._mdHtml;
    },
    firstLine() {
      const line = this.helpers.firstLine(this.seg.content);
      return this.seg._expanded ? line : shownLine(line);
    },
    body() {
      const { seg, history } = this;
      const h = this.helpers;
      // A thought shows its whole text, expanded or not; the others theirs when expanded.
      if ((seg._expanded || seg.type === 'thought') && drawnInPieces(seg.content))
        return { pieces: seg.content };
      switch (seg.type) {
        case 'thought':
          if (history) return { html: seg._mdHtml || h.renderMd(seg.content) };
          return seg._expanded && seg._rendered && this.mdHtml
            ? { html: this.mdHtml }
            : { text: h.normalizeForMarkdown(seg.content) };
        case 'thinking':
        case 'observation':
        case 'done':
          if (history) return seg._expanded && seg._mdHtml ? { html: seg._mdHtml } : { text: this.firstLine };
          return seg._expanded && seg._rendered && this.mdHtml
            ? { html: this.mdHtml }
            : { text: seg._expanded ? seg.content : this.firstLine };
        case 'action':
          return { html: h.renderCode(seg._expanded ? seg.content : this.firstLine) };
        case 'meta':
          return { html: h.renderMeta(seg._expanded ? seg.content : this.firstLine) };
        default:
          return { text: seg._expanded ? seg.content : this.firstLine };
      }
    },
  },
  mounted() {
    this.joinText();
  },
  updated() {
    this.joinText();
  },
  methods: {
    joinText() {
      if (this.body.html?.length > PARSER_TEXT_NODE) this.$refs.html?.normalize();
    },
  },
  template: `
    <div :class="segClass" @mouseenter="hovered = true" @mouseleave="hovered = false">
      <div v-if="seg.type !== 'thought'" class="seg-head"
        :title="seg._expanded ? 'Click to collapse' : 'Click to expand'" @click="helpers.toggleSegmentExpand(seg)">
        <span class="seg-chevron">▶</span> {{ label }}
      </div>
      <div v-if="body.pieces !== undefined" class="seg-body seg-text"><TextPieces :text="body.pieces" :t="t" /></div>
      <div v-else-if="body.html !== undefined" ref="html" class="seg-body agent-md"
        :class="{ 'agent-obs': seg.type === 'observation' }" v-html="body.html"></div>
      <pre v-else class="seg-body seg-text">{{ body.text }}</pre>
      <div v-if="seg.type !== 'done'" class="seg-actions">
        <template v-if="hovered || copied"><button type="button" class="seg-copy" title="Copy" aria-label="Copy" @click="helpers.copyText(seg.content, copyKey)">
          <template v-if="copied">Copied!</template>
          <svg v-else viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"
            stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2" /><path
            d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" /></svg>
        </button>
        <span class="seg-time">{{ helpers.formatTime(seg.createdAt) }}</span></template>
      </div>
    </div>`,
};
