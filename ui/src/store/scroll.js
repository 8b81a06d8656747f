import { watch } from 'vue';
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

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
// An arrow key moves the view about two lines; a page keeps a line of the last page in view.
const ARROW_PX = 40;
const PAGE_OVERLAP_PX = 40;
// Focus here keeps the page keys: lists and menus use Home and End for themselves.
const OWN_KEYS =
  '.modal-overlay, [role="dialog"], [role="listbox"], [role="menu"], [role="tree"], [role="grid"], select';
const TEXT_FIELD = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

// Keeps the chat at its newest entry unless the user scrolled away from it.
//
// The direction of the user's own input decides, at once: a wheel or touchpad movement up, PageUp, Home,
// ArrowUp in the chat, a scrollbar drag upward stop the following; only a move of the user's that ends
// within NEAR_BOTTOM_PX of the bottom, End or "New messages" starts it again. The view's position alone
// decides nothing, since the app's own moves and a growing stream produce every position a user's
// scroll does, and no distance or time is measured: whether a reader could leave the bottom depended on
// the size of their wheel's notch, their pace and the machine's load. A reader who is away is never
// moved: the stream grows below them, and entries that would leave the top of the shown window stay
// shown until they come back down.
/**
 * @typedef {ReturnType<typeof setTimeout>} TimerId
 */
/**
 * @param {StoreCore} core
 * @param {{
 *   getContainer: () => HTMLElement | null,
 *   nextTick: (fn: () => void) => unknown,
 *   requestFrame: (fn: () => void) => unknown,
 *   now?: () => number,
 *   setTimer?: (fn: () => void, ms: number) => TimerId,
 *   cancelTimer?: (id: TimerId) => void,
 *   ResizeObserver?: typeof ResizeObserver,
 *   MutationObserver?: typeof MutationObserver,
 * }} deps
 */
export function createScroller(
  core,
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
  const store = /** @type {AppStore} */ (core);
  const { state } = store;
  let lastFollow = -Infinity;
  /** @type {{ timer: TimerId } | null} */
  let trailing = null;
  // The direction of the user's last input that moves the view: -1 up, 1 down, 0 none known.
  let lastDir = 0;
  // The scrollbar is pressed: its moves are the user's, and a view still following waits (missed: for
  // growth that came meanwhile) until it is let go, or the thumb would move under the pointer.
  let held = false;
  let missed = false;
  // Tab moved the focus: the view's next move up shows the focused item, a move of the user's.
  let focusMove = false;
  /** @type {number | null} */
  let touchY = null;
  // Index of the first shown entry when the user scrolled away.
  /** @type {number | null} */
  let pinnedFrom = null;
  // The view's position as last accounted for: a scroll event's move from it is the user's, while the
  // app's own moves (its writes, content above that changed height, a box that shrank) reset it.
  /** @type {number | null} */
  let seenTop = null;
  const settled = (/** @type {HTMLElement} */ el) => {
    seenTop = el.scrollTop;
  };

  const nearBottom = (/** @type {HTMLElement} */ el) =>
    el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  const shownCount = () => Math.min(state.messages.length, Math.max(MIN_SHOWN, state.messageWindow));

  /** @param {boolean} away */
  function setAway(away) {
    if (away && !state.userScrolledUp) pinnedFrom = state.messages.length - shownCount();
    if (!away) {
      pinnedFrom = null;
      state.unseenBelow = false;
    }
    state.userScrolledUp = away;
  }

  /** @param {HTMLElement} el */
  function putAtBottom(el) {
    missed = false;
    el.scrollTop = el.scrollHeight;
    settled(el);
    setAway(false);
  }

  // The user's input that moves the view, by its direction (-1 up, 1 down): up stops the following at
  // once when there is anything above to go to; down starts it again when the view is within
  // NEAR_BOTTOM_PX of the bottom already (the move can only end there), else the move's own scroll
  // events decide.
  /** @param {number} dir */
  function userInput(dir) {
    const el = getContainer();
    if (!el || !dir) return;
    lastDir = dir;
    focusMove = false;
    if (dir < 0) {
      if (el.scrollTop > 0) setAway(true);
    } else if (state.userScrolledUp && nearBottom(el)) {
      setAway(false);
    }
  }

  function userPress() {
    held = true;
    missed = false;
    lastDir = 0;
  }

  function userRelease() {
    if (!held) return;
    held = false;
    const el = getContainer();
    if (el && missed && !state.userScrolledUp) putAtBottom(el);
    missed = false;
  }

  // The entry at the top of a reader's view and where it was on screen. Entries above it can still
  // change height after the stream has moved on (a block's Markdown is drawn when it closes), which
  // would move the text under the reader; the view follows the entry instead.
  /** @type {{ entry: Element, top: number } | null} */
  let anchor = null;

  /** @param {HTMLElement} el */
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

  /** @param {HTMLElement} el */
  function keepAnchor(el) {
    if (!anchor?.entry.isConnected) return;
    const moved = anchor.entry.getBoundingClientRect().top - anchor.top;
    if (Math.abs(moved) < 0.5) return;
    el.scrollTop += moved;
    settled(el);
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

  // Growth to follow: at the bottom at once, or once the scrollbar is let go.
  /** @param {HTMLElement} el */
  function catchUp(el) {
    if (state.userScrolledUp) return;
    if (held) missed = true;
    else putAtBottom(el);
  }

  function runFollow() {
    if (trailing) {
      cancelTimer(trailing.timer);
      trailing = null;
    }
    lastFollow = now();
    nextTick(() => {
      const el = getContainer();
      if (!el) return;
      if (state.userScrolledUp) {
        if (el.scrollHeight - el.scrollTop - el.clientHeight >= 1) state.unseenBelow = true;
        return;
      }
      catchUp(el);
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

  // The user's hands on the chat. Wheel and touch events come before the move they cause, and tell its
  // direction; a press on the box itself (not on an entry) is on its scrollbar, and the drag lasts until
  // the button is up. A wheel with Control zooms, and one over a box that scrolls by itself (a long code
  // block) moves that box, not the chat.
  const onWheel = (/** @type {WheelEvent} */ event) => {
    const dir = Math.sign(event.deltaY || 0);
    if (!dir || event.ctrlKey || innerScrollerTakes(event, dir)) return;
    userInput(dir);
  };
  const onTouch = (/** @type {TouchEvent} */ event) => {
    const y = event.touches?.[0]?.clientY;
    if (typeof y !== 'number') return;
    // A finger moving down moves the content down: the view goes up.
    if (event.type === 'touchmove' && touchY != null && y !== touchY) userInput(y > touchY ? -1 : 1);
    touchY = y;
  };
  const onPress = (/** @type {MouseEvent} */ event) => {
    if (event.target === event.currentTarget && event.button === 0) userPress();
  };
  // A release the window did not see (the button let go outside it) shows as a move without the button.
  const onRelease = (/** @type {Event} */ event) => {
    if (event.type !== 'mousemove' || !(/** @type {MouseEvent} */ (event).buttons & 1)) userRelease();
  };

  // Whatever grows the content (a stream, a Markdown render, an image, the window), a view at the
  // bottom is put back there once the new layout is known and before it is drawn: resize observers run
  // after layout and before painting, so no frame shows the view behind, and no extra layout is forced.
  /** @typedef {[EventTarget, string, (event: any) => void]} Listener */
  /** @type {{ inputs: Listener[], resize?: ResizeObserver, children?: MutationObserver } | null} */
  let watchers = null;
  /** @param {HTMLElement} el */
  function watchContent(el) {
    unwatchContent();
    /** @type {Listener[]} */
    const inputs = /** @type {[EventTarget | null | undefined, string, (event: any) => void][]} */ ([
      [el, 'wheel', onWheel],
      [el, 'touchstart', onTouch],
      [el, 'touchmove', onTouch],
      [el, 'mousedown', onPress],
      ...['mouseup', 'mousemove', 'blur'].map((name) => [el.ownerDocument?.defaultView, name, onRelease]),
    ]).filter(
      /** @returns {entry is Listener} */
      (entry) => typeof entry[0]?.addEventListener === 'function',
    );
    for (const [target, name, fn] of inputs) target.addEventListener(name, fn, { passive: true });
    watchers = { inputs };
    if (typeof Resize !== 'function' || typeof Mutation !== 'function') return;
    const resize = new Resize(() => {
      if (!el.isConnected) return;
      if (!state.userScrolledUp) catchUp(el);
      else if (anchor) keepAnchor(el);
      else pickAnchor(el);
      // Whatever the new layout did to the position (entries drawn above, a box that shrank) was not
      // the user: their moves since have been reported already, as scroll events come first.
      settled(el);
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
    Object.assign(watchers, { resize, children });
  }

  function unwatchContent() {
    for (const [target, name, fn] of watchers?.inputs ?? []) target.removeEventListener(name, fn);
    watchers?.resize?.disconnect();
    watchers?.children?.disconnect();
    watchers = null;
    held = false;
    missed = false;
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
  /** @param {HTMLElement} el */
  function topUp(el) {
    const first = el.querySelector?.('.entry');
    const before = first ? first.getBoundingClientRect().top : el.scrollHeight;
    state.messageWindow = Math.min(state.messageWindow + WINDOW_STEP_SCROLL, state.messages.length);
    nextTick(() => {
      if (first?.isConnected) el.scrollTop += first.getBoundingClientRect().top - before;
      else el.scrollTop += el.scrollHeight - before;
      settled(el);
    });
  }

  function onScroll() {
    const el = getContainer();
    if (!el) return;
    // A move from the position last accounted for; the app's own moves have been accounted for, so
    // theirs are none. Only a move the user's input made decides, by its direction: the scrollbar
    // dragged, or the view's scroll into a focused item, up; down within NEAR_BOTTOM_PX of the bottom
    // by a downward input, a drag among them.
    const moved = seenTop == null ? 0 : el.scrollTop - seenTop;
    settled(el);
    if (moved < 0 && (held || focusMove)) setAway(true);
    else if (moved > 0 && (held || lastDir > 0) && state.userScrolledUp && nearBottom(el)) setAway(false);
    if (moved) focusMove = false;
    // Scroll events of the view's own moves may come a frame later, when entries above have changed
    // height since: only a move by the user chooses the entry to keep.
    if (!state.userScrolledUp) anchor = null;
    else if (moved || !anchor) pickAnchor(el);
    if (el.scrollTop < NEAR_TOP_PX && state.messages.length > state.messageWindow) {
      topUp(el);
    } else if (
      !state.userScrolledUp &&
      nearBottom(el) &&
      !state.isRunning &&
      state.messageWindow > WINDOW_RESET_ABOVE
    ) {
      state.messageWindow = WINDOW_DEFAULT;
      scrollToBottom();
    }
  }

  // Where focus is in a text field other than an empty composer, in a dialog or in a list or menu of
  // its own, the keys are not the chat's. The arrows are the chat's only while it has the focus.
  /**
   * @param {KeyboardEvent} event
   * @param {HTMLElement} el
   */
  function ownsKey(event, el) {
    const key = event.key;
    if (!Object.hasOwn(KEY_MOVES, key) || event.defaultPrevented) return false;
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
    const node = /** @type {Node | null} */ (event.target);
    const target = node?.nodeType === 1 ? /** @type {HTMLElement} */ (node) : null;
    // Space is a page down only on the box itself: on a button in it, it presses the button.
    if (key === ' ') return target === el;
    if (target && el.contains(target)) return true;
    if (key === 'ArrowUp' || key === 'ArrowDown') return false;
    if (!target) return true;
    if (target.closest(OWN_KEYS)) return false;
    if (target.matches(TEXT_FIELD))
      return target.matches('.chat-input') && !(/** @type {HTMLTextAreaElement} */ (target).value);
    return true;
  }

  // PageUp, PageDown, Home and End from anywhere a text field does not want them, and the arrows in
  // the focused list: the user's own scrolling. True when the key was used.
  /** @param {KeyboardEvent} event */
  function scrollByKey(event) {
    const el = getContainer();
    if (!el) return false;
    // Moving the focus shows the focused item: a follow must not take it away again.
    if (event.key === 'Tab') {
      focusMove = true;
      return false;
    }
    if (!ownsKey(event, el)) return false;
    if (event.key === 'End') {
      jumpToBottom();
      return true;
    }
    const dir = KEY_UP.has(event.key) ? -1 : 1;
    if (dir < 0) userInput(dir);
    el.scrollTop = KEY_MOVES[event.key](el);
    settled(el);
    if (dir > 0) userInput(dir);
    return true;
  }

  return {
    scrollToBottom,
    follow,
    jumpToBottom,
    scrollToBottomTwice,
    scrollByKey,
    userInput,
    userPress,
    userRelease,
    onChatScroll: onScroll,
    loadEarlierMessages: loadEarlier,
    watchChatContent: watchContent,
    unwatchChatContent: unwatchContent,
  };
}

const KEY_UP = new Set(['PageUp', 'Home', 'ArrowUp']);

// Whether a wheel's move goes to a box inside the chat that scrolls by itself in that direction.
/**
 * @param {WheelEvent} event
 * @param {number} dir
 */
function innerScrollerTakes(event, dir) {
  const chat = event.currentTarget;
  const style = /** @type {Element} */ (chat)?.ownerDocument?.defaultView?.getComputedStyle;
  if (!style) return false;
  for (
    let node = /** @type {Element | null} */ (event.target);
    node && node !== chat;
    node = node.parentElement
  ) {
    if (node.scrollHeight <= node.clientHeight) continue;
    const overflow = style(node).overflowY;
    if (overflow !== 'auto' && overflow !== 'scroll') continue;
    if (dir < 0 ? node.scrollTop > 0 : node.scrollTop + node.clientHeight < node.scrollHeight - 1)
      return true;
  }
  return false;
}

const page = (/** @type {HTMLElement} */ el) => Math.max(ARROW_PX, el.clientHeight - PAGE_OVERLAP_PX);
/** @type {Readonly<Record<string, (el: HTMLElement) => number>>} */
const KEY_MOVES = {
  PageUp: (el) => el.scrollTop - page(el),
  PageDown: (el) => el.scrollTop + page(el),
  ' ': (el) => el.scrollTop + page(el),
  Home: () => 0,
  End: (el) => el.scrollHeight,
  ArrowUp: (el) => el.scrollTop - ARROW_PX,
  ArrowDown: (el) => el.scrollTop + ARROW_PX,
};
