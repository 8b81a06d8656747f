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
// A wheel click, a key or a touch is the user's for this long after it: the view's move it starts (a
// smooth scroll takes some 150 ms in WebKitGTK) and its scroll events come within it.
const GESTURE_MS = 250;
// Scroll events go on extending a gesture at most this long after its last input.
const GESTURE_TAIL_MS = 1000;
// An arrow key moves the view about two lines; a page keeps a line of the last page in view.
const ARROW_PX = 40;
const PAGE_OVERLAP_PX = 40;
// Focus here keeps the page keys: lists and menus use Home and End for themselves.
const OWN_KEYS =
  '.modal-overlay, [role="dialog"], [role="listbox"], [role="menu"], [role="tree"], [role="grid"], select';
const TEXT_FIELD = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';

// Keeps the chat at its newest entry unless the user scrolled away from it.
//
// Only the user's own scrolling (wheel or touchpad, keys, the scrollbar, touch, "New messages") starts
// or stops the following; the view's position alone decides nothing, since the app's own moves and a
// growing stream produce every position a user's scroll does. While the user scrolls the app does not
// move the view: a follow in the middle of a wheel click undid it. A scroll that takes the view more
// than NEAR_BOTTOM_PX above where it was following stops the following (growth below does not count);
// one that brings it back within NEAR_BOTTOM_PX of the bottom starts it again. A reader who is away is
// never moved: the stream grows below them, and entries that would leave the top of the shown window
// stay shown until they come back down.
/**
 * @typedef {ReturnType<typeof setTimeout>} TimerId
 * @typedef {{ up: number, input: number, timer: TimerId | null, held: boolean, missed: boolean }} Gesture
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
  // The user's scroll under way: { up, input, timer, held, missed }. up: how far above the bottom the
  // user saw they have moved; input: when the last input came; held: the scrollbar is pressed;
  // missed: growth came meanwhile that a view still following has to catch up with at the end.
  /** @type {Gesture | null} */
  let gesture = null;
  // Index of the first shown entry when the user scrolled away.
  /** @type {number | null} */
  let pinnedFrom = null;
  // Where the app last put the view at the bottom: the bottom as the user saw it.
  /** @type {number | null} */
  let followedAt = null;
  // The view's position as last accounted for: a scroll event's move from it is the user's, while the
  // app's own moves (its writes, content above that changed height, a box that shrank) reset it.
  /** @type {number | null} */
  let seenTop = null;
  const settled = (/** @type {HTMLElement} */ el) => {
    seenTop = el.scrollTop;
  };

  const nearBottom = (/** @type {HTMLElement} */ el) =>
    el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
  const bottomOf = (/** @type {HTMLElement} */ el) => Math.max(0, el.scrollHeight - el.clientHeight);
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

  function dropGesture() {
    if (gesture?.timer != null) cancelTimer(gesture.timer);
    gesture = null;
  }

  /** @param {HTMLElement} el */
  function putAtBottom(el) {
    dropGesture();
    el.scrollTop = el.scrollHeight;
    followedAt = el.scrollTop;
    settled(el);
    setAway(false);
  }

  function endGesture() {
    const g = gesture;
    gesture = null;
    if (!g || state.userScrolledUp || !g.missed) return;
    const el = getContainer();
    if (el) putAtBottom(el);
  }

  /** @param {number} wait */
  function armGestureEnd(wait) {
    if (!gesture) return;
    if (gesture.timer != null) cancelTimer(gesture.timer);
    gesture.timer = gesture.held ? null : setTimer(endGesture, wait);
  }

  // The user's input that scrolls, or may: the app keeps its hands off the view until it has settled.
  // held: the scrollbar is pressed (until userRelease).
  function userInput(held = false) {
    const el = getContainer();
    if (!el) return;
    if (!gesture) {
      // From the bottom the user saw: growth not yet followed is not theirs, a short scroll up
      // before this one is (content that shrank since leaves less).
      const seen = followedAt == null ? el.scrollTop : Math.min(followedAt, bottomOf(el));
      gesture = { up: Math.max(0, seen - el.scrollTop), input: 0, timer: null, held: false, missed: false };
      settled(el);
    }
    const g = gesture;
    g.input = now();
    g.held = held;
    armGestureEnd(GESTURE_MS);
  }

  function userRelease() {
    if (!gesture?.held) return;
    gesture.held = false;
    gesture.input = now();
    armGestureEnd(GESTURE_MS);
  }

  // A move of the user's: away beyond NEAR_BOTTOM_PX above the bottom they saw, back within
  // NEAR_BOTTOM_PX of the bottom.
  /**
   * @param {HTMLElement} el
   * @param {Gesture} gesture
   */
  function judge(el, gesture) {
    gesture.up -= el.scrollTop - (seenTop ?? el.scrollTop);
    settled(el);
    if (!state.userScrolledUp) {
      if (gesture.up > NEAR_BOTTOM_PX) setAway(true);
    } else if (nearBottom(el)) {
      setAway(false);
      gesture.up = Math.max(0, bottomOf(el) - el.scrollTop);
      gesture.missed = true;
    }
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

  // Growth to follow: at the bottom at once, or once the user's scroll under way has settled.
  /** @param {HTMLElement} el */
  function catchUp(el) {
    if (state.userScrolledUp) return;
    if (gesture) gesture.missed = true;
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

  // The user's hands on the chat. Wheel and touch events come before the move they cause; a press on
  // the box itself (not on an entry) is on its scrollbar, and the drag lasts until the button is up.
  const onWheel = () => userInput();
  const onTouch = () => userInput();
  const onPress = (/** @type {MouseEvent} */ event) => {
    if (event.target === event.currentTarget && event.button === 0) userInput(true);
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
    dropGesture();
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
    // Scroll events of the view's own moves say nothing of the user, and may come a frame later, when
    // entries above have changed height since: only a move by the user chooses the entry to keep.
    const mine = gesture != null;
    if (gesture) {
      judge(el, gesture);
      // A smooth scroll's last steps: still the user's.
      const left = gesture.input + GESTURE_TAIL_MS - now();
      if (left > 0) armGestureEnd(Math.min(GESTURE_MS, left));
    }
    if (!state.userScrolledUp) anchor = null;
    else if (mine || !anchor) pickAnchor(el);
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
      userInput();
      return false;
    }
    if (!ownsKey(event, el)) return false;
    if (event.key === 'End') {
      jumpToBottom();
      return true;
    }
    userInput();
    el.scrollTop = KEY_MOVES[event.key](el);
    return true;
  }

  return {
    scrollToBottom,
    follow,
    jumpToBottom,
    scrollToBottomTwice,
    scrollByKey,
    userInput,
    userRelease,
    onChatScroll: onScroll,
    loadEarlierMessages: loadEarlier,
    watchChatContent: watchContent,
    unwatchChatContent: unwatchContent,
  };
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
