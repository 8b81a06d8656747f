// Finishing the agent blocks of a chat list, and giving back what a list the view has left held.
import { toRaw } from 'vue';
import { dedupeThinkingThought, settledText } from '../lib/segments.js';
/** @import { AppState, ChatEntry, Segment } from '../types.js' */

// The chat always shows at least this many of the newest entries.
const MIN_SHOWN = 50;

// state: the app state (messageWindow); cancelMarkdown: stops a segment's pending live render.
/**
 * @param {Pick<AppState, 'messageWindow'>} state
 * @param {(seg: Segment) => void} cancelMarkdown
 */
export function createBlockFinisher(state, cancelMarkdown) {
  // The agent blocks of each chat list not finalized yet (opened since its last done or complete): a
  // finish touches these, not every block of a session that has run for a day.
  /** @type {WeakMap<ChatEntry[], Set<ChatEntry>>} */
  const unfinished = new WeakMap();
  // The finished blocks of each list that were in the shown window when they were finished, kept as
  // they are since they may be drawn; made compact by a later finish once they have left the window.
  /** @type {WeakMap<ChatEntry[], Set<ChatEntry>>} */
  const finishedShown = new WeakMap();

  /**
   * @param {ChatEntry[]} list
   * @param {ChatEntry} block
   */
  function opened(list, block) {
    const raw = toRaw(list);
    let blocks = unfinished.get(raw);
    if (!blocks) unfinished.set(raw, (blocks = new Set()));
    blocks.add(toRaw(block));
  }

  // Finishing touches the agent blocks of the chat not finished yet, thousands after a long run. They
  // are changed in place, and only where a value differs: copying them all made every shown entry
  // render again and held the page for a long frame. Markdown is left to the segments' first showing
  // (deferMarkdown). Blocks finished before are final already and are not visited.
  /** @param {ChatEntry[] | undefined} list */
  function finalizeAgentBlocks(list) {
    if (!Array.isArray(list)) return;
    const raw = toRaw(list);
    const blocks = unfinished.get(raw);
    if (!blocks) return;
    unfinished.delete(raw);
    const before = finishedShown.get(raw);
    const shownNow = new Set();
    finishedShown.set(raw, shownNow);
    const shownFrom = raw.length - Math.max(MIN_SHOWN, Number(state.messageWindow) || 0);
    // They are the newest blocks but for those of a run ended by an error or Stop: look from the end.
    let left = blocks.size + (before?.size ?? 0);
    for (let index = raw.length - 1; index >= 0 && left > 0; index -= 1) {
      const entry = raw[index];
      const earlier = before?.has(entry);
      if (!earlier && !blocks.has(entry)) continue;
      left -= 1;
      const shown = index >= shownFrom;
      if (earlier) {
        if (shown) shownNow.add(entry);
        else raw[index] = compactBlock(entry, entry.segments);
        continue;
      }
      if (entry.role !== 'agent' || !Array.isArray(entry.segments)) continue;
      const segments = toRaw(entry.segments);
      const kept = dedupeThinkingThought(segments);
      if (!shown) {
        raw[index] = compactBlock(entry, kept);
        continue;
      }
      shownNow.add(entry);
      if (kept.length !== segments.length) list[index].segments = kept;
      // Only a shown, expanded segment shows these fields (a collapsed one shows its first line and is
      // rendered afresh when expanded): plain writes elsewhere spare hundreds of renders in one frame.
      const watched = shown ? list[index].segments : null;
      for (let i = 0; i < kept.length; i += 1) {
        finishSegment(kept[i], watched && kept[i]._expanded ? watched[i] : kept[i]);
      }
    }
  }

  // A finished block outside the shown window becomes a new plain object with only what drawing it
  // needs; the old one goes, with the reactive wrappers and dependency records it gathered while it
  // was drawn. Its Markdown is rendered if it is shown again.
  /**
   * @param {ChatEntry} entry
   * @param {Segment[] | undefined} segments
   * @returns {ChatEntry}
   */
  function compactBlock(entry, segments) {
    return {
      id: entry.id,
      role: entry.role,
      label: entry.label,
      segments: toRaw(segments ?? []).map((seg) => {
        cancelMarkdown(seg);
        return {
          type: seg.type,
          content: settledText(seg.content),
          createdAt: seg.createdAt,
          _mdHtml: '',
          _rendered: true,
          _expanded: seg._expanded || false,
          _mdLazy: Boolean(seg.content),
        };
      }),
      _toolStatus: entry._toolStatus,
    };
  }

  /**
   * @param {Segment} seg
   * @param {Segment} target
   */
  function finishSegment(seg, target) {
    /**
     * @template {keyof Segment} K
     * @param {K} key
     * @param {Segment[K]} value
     */
    const set = (key, value) => {
      if (seg[key] !== value) target[key] = value;
    };
    settledText(seg.content);
    // A render still pending would show text older than the final one.
    if (seg._mdTimer) {
      cancelMarkdown(seg);
      set('_mdHtml', '');
    }
    set('_mdTimer', null);
    set('_rendered', true);
    if (!seg._mdHtml && seg.content) set('_mdLazy', true);
    set('_expanded', seg._expanded || false);
  }

  // A chat list the view has left gives back what only its drawing held: the blocks of its shown
  // window become new plain objects (the reactive wrappers and dependency records they gathered go)
  // without their rendered HTML, rendered again when shown again. Blocks of a task still running stay.
  /** @param {ChatEntry[] | undefined} list */
  function releaseView(list) {
    if (!Array.isArray(list)) return;
    const raw = toRaw(list);
    const live = unfinished.get(raw);
    finishedShown.delete(raw);
    const from = Math.max(0, raw.length - Math.max(MIN_SHOWN, Number(state.messageWindow) || 0));
    for (let index = from; index < raw.length; index += 1) {
      const entry = raw[index];
      if (live?.has(entry)) continue;
      if (entry.role === 'agent' && Array.isArray(entry.segments)) {
        raw[index] = compactBlock(entry, entry.segments);
      } else if (entry.role === 'history-block' && Array.isArray(entry.items)) {
        // History items other than thoughts show their HTML only while it is kept.
        const items = toRaw(entry.items).map((item) => {
          const copy = { ...item };
          if (copy.type === 'thought') delete copy._mdHtml;
          return copy;
        });
        raw[index] = { ...entry, items };
      }
    }
  }

  return { opened, finalizeAgentBlocks, releaseView };
}
