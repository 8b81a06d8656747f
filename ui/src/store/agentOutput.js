// Turns the agent's streamed output chunks into agent blocks of typed segments.
import { reactive, toRaw } from 'vue';
import {
  deferMarkdown,
  LIVE_MARKDOWN_LIMIT,
  markerOf,
  startsOnNewLine,
  startsThinking,
} from '../lib/segments.js';
import { newId } from './entryIds.js';
/** @import { AppState, ChatEntry, Segment, StoreView } from '../types.js' */

const LIVE_MARKDOWN_DELAY_MS = 150;
const LIVE_RENDERED = new Set(['thought', 'thinking', 'observation']);
const ITERATION = '🔄 Iteration ';
const noop = () => {};

// Blocks opened in the current task, which nothing has drawn yet: the page draws after the task, so
// changes to them can be made on the plain object, unseen by the reactivity system. During a fast run
// nearly all of a block's lines arrive in the task that opens it, and each change through the reactive
// proxy costs several times a plain one. Forgotten when the task ends.
/** @type {WeakSet<object> | null} */
let fresh = null;

/** @param {ChatEntry} block */
function markFresh(block) {
  if (!fresh) {
    fresh = new WeakSet();
    queueMicrotask(() => {
      fresh = null;
    });
  }
  fresh.add(block);
}

// The object to change for a block: its plain self while nothing can have drawn it, else the reactive one.
/**
 * @template {ChatEntry | undefined} T
 * @param {T} block
 * @returns {T}
 */
export function writable(block) {
  if (!fresh || !block) return block;
  const raw = toRaw(block);
  return fresh.has(raw) ? raw : block;
}

/**
 * @param {string} label
 * @param {number} now
 * @returns {ChatEntry}
 */
function newAgentBlock(label, now) {
  return {
    id: newId(now),
    role: 'agent',
    label,
    segments: [],
    _currentSegType: 'thought',
    _toolStatus: null,
  };
}

// Live segments are rendered at most every 150 ms each, 150 ms after the first unrendered change.
// rendererLoading: null once the renderer is in, else the promise of its load; until then a segment
// keeps showing its text and is rendered when the load ends.
/**
 * @typedef {ReturnType<typeof setTimeout>} TimerId
 * @param {{
 *   renderMd: (text: string) => string,
 *   rendererLoading?: () => Promise<void> | null,
 *   onRendered?: (seg: Segment) => void,
 *   setTimer?: (fn: () => void, ms: number) => TimerId,
 *   clearTimer?: (id: TimerId) => void,
 * }} deps
 */
export function createLiveMarkdown({
  renderMd,
  rendererLoading = () => null,
  onRendered = () => {},
  setTimer = (fn, ms) => setTimeout(fn, ms),
  clearTimer = (id) => clearTimeout(id),
}) {
  // HTML rendered before the text grew past the limit would hide its end: the text is shown instead.
  const overLimit = (/** @type {Segment} */ seg) => (seg.content || '').length > LIVE_MARKDOWN_LIMIT;
  /** @param {Segment | undefined} seg */
  function scheduleMarkdown(seg) {
    if (!seg || seg._contentReplaced || !LIVE_RENDERED.has(seg.type)) return;
    if (overLimit(seg)) {
      if (seg._mdHtml) seg._mdHtml = '';
      return;
    }
    if (seg._mdTimer) return;
    seg._mdTimer = setTimer(() => {
      seg._mdTimer = null;
      if (seg._contentReplaced) return;
      // The segment may have been handed over as its plain object (writable): by now it can be drawn.
      const shown = reactive(seg);
      if (overLimit(seg)) {
        if (seg._mdHtml) shown._mdHtml = '';
        return;
      }
      const loading = rendererLoading();
      if (loading) {
        loading.then(() => scheduleMarkdown(seg));
        return;
      }
      try {
        shown._mdHtml = renderMd(shown.content);
        shown._rendered = true;
        onRendered(shown);
      } catch {
        // the raw text stays visible
      }
    }, LIVE_MARKDOWN_DELAY_MS);
  }
  /** @param {Segment | null | undefined} seg */
  function cancelMarkdown(seg) {
    if (seg?._mdTimer) {
      clearTimer(seg._mdTimer);
      seg._mdTimer = null;
    }
  }
  return { scheduleMarkdown, cancelMarkdown };
}

/**
 * @typedef {object} OutputContext
 * @property {AppState} state
 * @property {StoreView} view
 * @property {() => number} now
 * @property {(text: string) => string} [renderMd]
 * @property {(seg: Segment | undefined) => void} scheduleMarkdown
 * @property {(seg: Segment | null | undefined) => void} [cancelMarkdown]
 * @property {() => void} [follow] absent for background sessions
 * @property {(list: ChatEntry[], block: ChatEntry) => void} [opened]
 * @property {OutputContext} [background] made once per context for background sessions
 */

/**
 * @param {ChatEntry} shown
 * @param {string} chunk
 * @param {OutputContext} ctx
 */
export function classifyChunk(shown, chunk, ctx) {
  const block = writable(shown);
  const follow = ctx.follow ?? noop;
  if (chunk.startsWith('⏳') || chunk.startsWith('🔧 Executing command:')) {
    block._toolStatus = chunk.trim();
    follow();
    return;
  }
  let type = block._currentSegType || 'thought';
  let text = chunk;
  const found = markerOf(chunk);
  if (found) {
    type = found.type;
    block._toolStatus = null;
    if (found.strip) text = chunk.slice(found.marker.length).replace(/^\s+/, '');
  }
  block._currentSegType = type;
  if (!block.segments) block.segments = [];
  const segments = block.segments;
  const last = segments[segments.length - 1];
  if (last && last.type === type && !found) {
    last.content += (startsOnNewLine(chunk) ? '\n' : '') + chunk;
  } else {
    if (last) {
      if ((last.type === 'thought' || last.type === 'thinking') && !last._contentReplaced) {
        // Its whole text is rendered when it is shown, so a pending live render would only repeat it.
        ctx.cancelMarkdown?.(last);
        deferMarkdown(last);
      }
      last._rendered = true;
    }
    segments.push({
      type,
      content: startsThinking(text) ? '' : text,
      createdAt: ctx.now(),
      _mdHtml: '',
      _rendered: false,
      _expanded: type === 'thought',
      _contentReplaced: false,
      _mdTimer: null,
    });
  }
  if (!found) ctx.scheduleMarkdown(segments[segments.length - 1]);
  follow();
}

// The open block is nearly always the newest entry: searched from the end, a long run stays linear.
/**
 * @param {ChatEntry[] | undefined} list
 * @param {number | null | undefined} id
 */
function findBlock(list, id) {
  if (id == null || !list) return undefined;
  return list.findLast((m) => m.id === id);
}

// Appends a new agent block to a chat list; ctx.opened (when given) learns of it.
/**
 * @param {OutputContext} ctx
 * @param {ChatEntry[]} list
 * @param {string} label
 * @param {number} now
 */
function openBlock(ctx, list, label, now) {
  const block = newAgentBlock(label, now);
  list.push(block);
  markFresh(block);
  ctx.opened?.(list, block);
  return block;
}

// target null is the current view; otherwise a background session id.
/**
 * @param {OutputContext} ctx
 * @param {string | null} target
 * @param {string} chunk
 */
export function routeOutputLine(ctx, target, chunk) {
  const { state, view } = ctx;
  const now = ctx.now();
  if (target == null) {
    const list = state.messages;
    if (chunk.includes(ITERATION)) {
      const open = findBlock(list, view.currentAgentBlockId);
      if (open) open._toolStatus = null;
      view.currentAgentBlockId = openBlock(ctx, list, chunk.trim(), now).id;
      ctx.follow?.();
      return;
    }
    let block = findBlock(list, view.currentAgentBlockId);
    if (!block) {
      view.currentAgentBlockId = openBlock(ctx, list, '', now).id;
      block = list[list.length - 1];
    }
    classifyChunk(block, chunk, ctx);
    return;
  }
  // A hidden session keeps the list of its live run (shown when its project is opened again); one
  // without a list could not be shown.
  if (state.hiddenSessions.has(target) && !state.sessionMessages[target]) return;
  if (!state.sessionMessages[target]) state.sessionMessages[target] = [];
  const list = state.sessionMessages[target];
  // Made once per context, not once per line.
  const background = ctx.background ?? (ctx.background = { ...ctx, follow: undefined });
  if (chunk.includes(ITERATION)) {
    const open = findBlock(list, state.sessionAgentBlockIds[target]);
    if (open) open._toolStatus = null;
    state.sessionAgentBlockIds[target] = openBlock(ctx, list, chunk.trim(), now).id;
    return;
  }
  let block = findBlock(list, state.sessionAgentBlockIds[target]);
  if (!block) {
    state.sessionAgentBlockIds[target] = openBlock(ctx, list, '', now).id;
    block = list[list.length - 1];
  }
  classifyChunk(block, chunk, background);
}
