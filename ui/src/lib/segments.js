// The segments of an agent block: the markers that start them, and how a finished one shows.
/** @import { Segment } from '../types.js' */

export const LIVE_MARKDOWN_LIMIT = 20_000;
const FINISH_PREFIX = 300;

// Tried in order; the first marker a chunk begins with decides its type.
/** @type {ReadonlyArray<{ marker: string, type: string, strip?: boolean }>} */
export const SEGMENT_MARKERS = [
  { marker: 'Thought:', type: 'thought', strip: true },
  { marker: '🤖 Thinking...', type: 'thought' },
  { marker: 'Action:', type: 'action' },
  { marker: '🛠️', type: 'action' },
  { marker: 'Action Input:', type: 'action' },
  { marker: '📋 Observation:', type: 'observation' },
  { marker: '📤 Output:', type: 'observation' },
  { marker: '📊 Context monitor', type: 'meta' },
  { marker: '💭 思考过程', type: 'thinking' },
  { marker: '💭 Thinking process', type: 'thinking' },
];

export const THINKING_MARKERS = ['💭 思考过程', '💭 Thinking process'];

// A continuation chunk that starts with one of these begins a new line. Held as code points, so a
// chunk is tested without making a string of it (this runs for every line of a run).
const LINE_START_CODES = new Set(
  ['🤖', '✅', '🔍', '📝', '📋', '🚀', '💡', '⚠', '❌', '📦', '🔧', '📤', '📊', '⏳', '🛠', '🔄', '💭'].map(
    (c) => c.codePointAt(0),
  ),
);
// White space as trimStart() has it.
/** @param {number} code */
function isSpace(code) {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** @param {string} chunk */
export function startsOnNewLine(chunk) {
  let i = 0;
  while (i < chunk.length && isSpace(chunk.charCodeAt(i))) i += 1;
  return i < chunk.length && LINE_START_CODES.has(chunk.codePointAt(i));
}

// The first marker the chunk begins with, or undefined.
/** @param {string} chunk */
export function markerOf(chunk) {
  for (const m of SEGMENT_MARKERS) if (chunk.startsWith(m.marker)) return m;
  return undefined;
}

/** @param {string} text */
export function startsThinking(text) {
  return text.startsWith(THINKING_MARKERS[0]) || text.startsWith(THINKING_MARKERS[1]);
}

// A text built a line at a time is held as a tree of its lines until something reads it whole (a
// rope): a finished block never shown kept every line of its run. Reading it once leaves one string
// and lets the lines go.
/**
 * @param {string} text
 * @returns {string}
 */
export function settledText(text) {
  // Compared, so the read is not dropped as unused.
  return typeof text === 'string' && text.indexOf('\n') < -1 ? '' : text;
}

// A segment whose text is final renders its Markdown when it is first shown (ChatSegment), not here:
// during a fast run most blocks leave the shown window before they are ever drawn, and rendering
// (with sanitizing, a document per call) would cost both time and memory for nothing.
/** @param {Segment} seg */
export function deferMarkdown(seg) {
  seg._mdHtml = '';
  seg._mdLazy = true;
}

// The HTML a segment shows: its own, or for a deferred one its text rendered now.
/**
 * @param {Segment} seg
 * @param {(text: string) => string} renderMd
 */
export function markdownOf(seg, renderMd) {
  return seg._mdHtml || (seg._mdLazy && seg.content ? renderMd(seg.content) : '');
}

/**
 * @param {string} a
 * @param {string} b
 */
function samePrefix(a, b) {
  return b.startsWith(a.slice(0, FINISH_PREFIX)) || a.startsWith(b.slice(0, FINISH_PREFIX));
}

// Models often repeat their thinking as the thought that follows it; keep one.
/**
 * @param {Segment[]} segments
 * @returns {Segment[]}
 */
export function dedupeThinkingThought(segments) {
  const out = [];
  let i = 0;
  while (i < segments.length) {
    const seg = segments[i];
    out.push(seg);
    const next = segments[i + 1];
    if (seg.type === 'thinking' && next?.type === 'thought') {
      const thinking = (seg.content || '').trim();
      const thought = (next.content || '').trim();
      if (thinking && thought && samePrefix(thinking, thought)) {
        i += 2;
        continue;
      }
    }
    i += 1;
  }
  return out;
}

// A block draws its newest segments, SEGMENT_WINDOW of them, and older ones in steps on request: a
// block of a long run held thousands of segments and put tens of thousands of elements in the page.
export const SEGMENT_WINDOW = 50;
export const SEGMENT_STEP = 100;
// Segments that arrive while the reader is scrolled up are drawn up to this many.
export const SEGMENT_HELD_MORE = 200;

// A long text is drawn in pieces of about this many characters, the first one at once and the next
// each on request: laying out a whole stored observation of 20 MB froze the window for seconds.
export const TEXT_PIECE = 256 * 1024;

// Texts longer than one piece are drawn as they are, in pieces, never rendered whole (the Markdown
// renderer shows anything this long as escaped text anyway).
/**
 * @param {unknown} text
 * @returns {text is string}
 */
export function drawnInPieces(text) {
  return typeof text === 'string' && text.length > TEXT_PIECE;
}

const isLeadSurrogate = (/** @type {number} */ code) => code >= 0xd800 && code <= 0xdbff;

// A one-line display (a collapsed segment, a tool's name), cut off by its box with an ellipsis: more
// text than the widest window shows would only be measured again at every repaint (a 1 MB line cost
// 200-450 ms a frame).
const SHOWN_LINE = 2_000;

/** @param {string} line */
export function shownLine(line) {
  if (line.length <= SHOWN_LINE) return line;
  return line.slice(0, isLeadSurrogate(line.charCodeAt(SHOWN_LINE - 1)) ? SHOWN_LINE - 1 : SHOWN_LINE);
}

// Where the first `count` pieces of `text` end. A piece ends after a line break in its second half
// when it has one (each piece is drawn as a block of its own, so a cut inside a line breaks it), and
// never between the two halves of a surrogate pair.
/**
 * @param {string} text
 * @param {number} count
 * @param {number} [size]
 */
export function pieceEnds(text, count, size = TEXT_PIECE) {
  /** @type {number[]} */
  const ends = [];
  let start = 0;
  while (ends.length < count && start < text.length) {
    let end = start + size;
    if (end >= text.length) {
      end = text.length;
    } else {
      // Only the piece's second half is searched: a 20 MB line has no break to find anywhere.
      const half = start + Math.floor(size / 2);
      const lineEnd = text.slice(half, end).lastIndexOf('\n');
      if (lineEnd >= 0) end = half + lineEnd + 1;
      else if (isLeadSurrogate(text.charCodeAt(end - 1)) && end - 1 > start) end -= 1;
    }
    ends.push(end);
    start = end;
  }
  return ends;
}
