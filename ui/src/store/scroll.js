import { watch } from 'vue';

const NEAR_BOTTOM_PX = 120;
const NEAR_TOP_PX = 80;
// An entry counts as seen with this much of it in view (about a line).
const VISIBLE_PX = 20;
const FOLLOW_INTERVAL_MS = 30;
const WINDOW_DEFAULT = 200;
const WINDOW_STEP_BUTTON = 200;
const WINDOW_STEP_SCROLL = 100;
// The chat always shows at least this many of the newest entries (chat.js).
const MIN_SHOWN = 50;
// Past this many rendered entries, coming back to the bottom of an idle chat trims the window again.
const WINDOW_RESET_ABOVE = 400;
// A reader who scrolled up keeps their entries in the window up to this many; past it (a flood of
// thousands) the oldest leave again, or drawing them all would hold the page.
const HOLD_AT_MOST = 1000;

// Keeps the chat at its newest entry unless the user scrolled away from it.
//
// Whether the user is away is decided by which way the view moved, not by its distance from the bottom
// alone: content that grew since the last follow puts a view that was at the bottom far from it, and
// taking that for the user scrolling away made a fast stream lose the view. A reader who is away is
// never moved: the stream grows below them, and entries that would leave the top of the shown window
// stay shown until they come back down.
export function createScroller(
  store,
  {
    getContainer,
    nextTick,
    requestFrame,
    now = Date.now,
    setTimer = (fn, ms) => setTimeout(fn, ms),
    cancelTimer = (id) => clearTimeout(id),
    ResizeObserver: Resize = globalThis.ResizeObserver,
    MutationObserver: Mutation = globalThis.MutationObserver,
  },
) {
  const { state } = store;
  let lastFollow = -Infinity;
  let trailing = null;
  // Where the view was last seen or put, so that a move up by the user can be told from growth.
  let lastTop = null;
  // Index of the first shown entry when the user scrolled away.
  let pinnedFrom = null;

  const nearBottom = (el) => el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  const shownCount = () => Math.min(state.messages.length, Math.max(MIN_SHOWN, state.messageWindow));

  function setAway(away) {
    if (away && !state.userScrolledUp) pinnedFrom = state.messages.length - shownCount();
    if (!away) {
      pinnedFrom = null;
      state.unseenBelow = false;
    }
    state.userScrolledUp = away;
  }

  function putAtBottom(el) {
    el.scrollTop = el.scrollHeight;
    lastTop = el.scrollTop;
    setAway(false);
  }

  // Reads where the view is now: at the bottom it follows again, moved up and away it is left alone.
  function observe(el) {
    const top = el.scrollTop;
    const movedUp = lastTop == null || top < lastTop;
    lastTop = top;
    const near = nearBottom(el);
    if (near) setAway(false);
    else if (movedUp) setAway(true);
    return near;
  }

  // The entry at the top of a reader's view and where it was on screen. Entries above it can still
  // change height after the stream has moved on (a block's Markdown is drawn when it closes), which
  // would move the text under the reader; the view follows the entry instead.
  let anchor = null;

  function pickAnchor(el) {
    anchor = null;
    if (typeof el.querySelectorAll !== 'function') return;
    const entries = el.querySelectorAll('.entry');
    const top = el.getBoundingClientRect().top;
    let lo = 0;
    let hi = entries.length - 1;
    if (hi < 0) return;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      // The first entry with a line or more in view: a sliver at the top is not what the reader reads.
      if (entries[mid].getBoundingClientRect().bottom >= top + VISIBLE_PX) hi = mid;
      else lo = mid + 1;
    }
    anchor = { entry: entries[lo], top: entries[lo].getBoundingClientRect().top };
  }

  function keepAnchor(el) {
    if (!anchor?.entry.isConnected) return;
    const moved = anchor.entry.getBoundingClientRect().top - anchor.top;
    if (Math.abs(moved) < 0.5) return;
    el.scrollTop += moved;
    lastTop = el.scrollTop;
    anchor.top = anchor.entry.getBoundingClientRect().top;
  }

  function scrollToBottom() {
    nextTick(() => {
      const el = getContainer();
      if (el) putAtBottom(el);
      else setAway(false);
    });
  }

  // Keeps entries added at the end from pushing the reader's first shown entry out of the window.
  function holdWindow() {
    if (!state.userScrolledUp || pinnedFrom == null) return;
    const need = Math.min(state.messages.length - pinnedFrom, HOLD_AT_MOST);
    if (need > Math.max(MIN_SHOWN, state.messageWindow)) state.messageWindow = need;
  }

  // Every entry added counts, whether or not a follow comes with it.
  watch(() => state.messages.length, holdWindow, { flush: 'sync' });

  function runFollow() {
    if (trailing) {
      cancelTimer(trailing.timer);
      trailing = null;
    }
    lastFollow = now();
    nextTick(() => {
      const el = getContainer();
      if (!el) return;
      // A scroll by the user may not have reached onScroll yet.
      if (lastTop != null && el.scrollTop < lastTop) observe(el);
      if (state.userScrolledUp) {
        if (el.scrollHeight - el.scrollTop - el.clientHeight >= 1) state.unseenBelow = true;
        return;
      }
      putAtBottom(el);
    });
  }

  // Calls within FOLLOW_INTERVAL_MS of the last one are folded into one that runs at the end of that
  // interval, or before the next frame is drawn when that comes first: at 100 lines a second, 30 ms
  // of output drawn unfollowed put the view some 100-400 px behind.
  function follow() {
    holdWindow();
    if (trailing) return;
    const wait = lastFollow + FOLLOW_INTERVAL_MS - now();
    if (wait <= 0) {
      runFollow();
      return;
    }
    const run = () => {
      if (trailing === pending) runFollow();
    };
    const pending = { timer: setTimer(run, wait) };
    trailing = pending;
    requestFrame(run);
  }

  // Whatever grows the content (a stream, a Markdown render, an image, the window), a view at the
  // bottom is put back there once the new layout is known and before it is drawn: resize observers run
  // after layout and before painting, so no frame shows the view behind, and no extra layout is forced.
  let watchers = null;
  function watchContent(el) {
    unwatchContent();
    if (typeof Resize !== 'function' || typeof Mutation !== 'function') return;
    const resize = new Resize(() => {
      if (!el.isConnected) return;
      if (lastTop != null && el.scrollTop < lastTop) observe(el);
      if (!state.userScrolledUp) putAtBottom(el);
      else if (anchor) keepAnchor(el);
      else pickAnchor(el);
    });
    // The box itself too: a notice shown above it makes it shorter.
    const observeChildren = () => {
      resize.disconnect();
      resize.observe(el);
      for (const child of el.children) resize.observe(child);
    };
    const children = new Mutation(observeChildren);
    children.observe(el, { childList: true });
    observeChildren();
    watchers = { resize, children };
  }

  function unwatchContent() {
    watchers?.resize.disconnect();
    watchers?.children.disconnect();
    watchers = null;
  }

  function jumpToBottom() {
    const el = getContainer();
    if (el) putAtBottom(el);
    else setAway(false);
  }

  function scrollToBottomTwice() {
    scrollToBottom();
    nextTick(() => requestFrame(() => requestFrame(() => scrollToBottom())));
  }

  function loadEarlier() {
    state.messageWindow += WINDOW_STEP_BUTTON;
  }

  // Entries added above the view push the content down; keep what the user looks at in place (by the
  // first shown entry: the content's height would also count entries appended below meanwhile).
  function topUp(el) {
    const first = el.querySelector?.('.entry');
    const before = first ? first.getBoundingClientRect().top : el.scrollHeight;
    state.messageWindow = Math.min(state.messageWindow + WINDOW_STEP_SCROLL, state.messages.length);
    nextTick(() => {
      if (first?.isConnected) el.scrollTop += first.getBoundingClientRect().top - before;
      else el.scrollTop += el.scrollHeight - before;
      lastTop = el.scrollTop;
    });
  }

  function onScroll() {
    const el = getContainer();
    if (!el) return;
    // Scroll events of the view's own moves come a frame later, when entries above may have changed
    // height since: only a move by the user chooses the entry to keep.
    const moved = el.scrollTop !== lastTop;
    const near = observe(el);
    if (!state.userScrolledUp) anchor = null;
    else if (moved || !anchor) pickAnchor(el);
    if (el.scrollTop < NEAR_TOP_PX && state.messages.length > state.messageWindow) {
      topUp(el);
    } else if (near && !state.isRunning && state.messageWindow > WINDOW_RESET_ABOVE) {
      state.messageWindow = WINDOW_DEFAULT;
      scrollToBottom();
    }
  }

  return {
    scrollToBottom,
    follow,
    jumpToBottom,
    scrollToBottomTwice,
    onChatScroll: onScroll,
    loadEarlierMessages: loadEarlier,
    watchChatContent: watchContent,
    unwatchChatContent: unwatchContent,
  };
}
