const NEAR_BOTTOM_PX = 120;
const NEAR_TOP_PX = 80;
const FOLLOW_INTERVAL_MS = 30;
const WINDOW_DEFAULT = 200;
const WINDOW_STEP_BUTTON = 200;
const WINDOW_STEP_SCROLL = 100;
// Past this many rendered entries, coming back to the bottom of an idle chat trims the window again.
const WINDOW_RESET_ABOVE = 400;

// Keeps the chat at its newest entry unless the user scrolled away from it.
export function createScroller(store, { getContainer, nextTick, requestFrame, now = Date.now }) {
  const { state } = store;
  let lastFollow = -Infinity;

  const nearBottom = (el) => el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;

  function scrollToBottom() {
    nextTick(() => {
      const el = getContainer();
      if (el) el.scrollTop = el.scrollHeight;
      state.userScrolledUp = false;
    });
  }

  function follow() {
    const t = now();
    if (t - lastFollow < FOLLOW_INTERVAL_MS) return;
    lastFollow = t;
    const el = getContainer();
    if (!el) return;
    const height = el.scrollHeight;
    const top = el.scrollTop;
    const wasNear = nearBottom(el);
    nextTick(() => {
      if (wasNear) {
        el.scrollTop = el.scrollHeight;
        state.userScrolledUp = false;
      } else {
        const grown = el.scrollHeight - height;
        if (grown > 0) el.scrollTop = top + grown;
        state.userScrolledUp = true;
      }
    });
  }

  function jumpToBottom() {
    const el = getContainer();
    if (el) el.scrollTop = el.scrollHeight;
    state.userScrolledUp = false;
  }

  function scrollToBottomTwice() {
    scrollToBottom();
    nextTick(() => requestFrame(() => requestFrame(() => scrollToBottom())));
  }

  function loadEarlier() {
    state.messageWindow += WINDOW_STEP_BUTTON;
  }

  // Entries added above the view push the content down; keep what the user looks at in place.
  function topUp(el) {
    const before = el.scrollHeight;
    state.messageWindow = Math.min(state.messageWindow + WINDOW_STEP_SCROLL, state.messages.length);
    nextTick(() => {
      el.scrollTop += el.scrollHeight - before;
    });
  }

  function onScroll() {
    const el = getContainer();
    if (!el) return;
    const near = nearBottom(el);
    state.userScrolledUp = !near;
    if (el.scrollTop < NEAR_TOP_PX && state.messages.length > state.messageWindow) {
      topUp(el);
    } else if (near && !state.isRunning && state.messageWindow > WINDOW_RESET_ABOVE) {
      state.messageWindow = WINDOW_DEFAULT;
      scrollToBottom();
    }
  }

  return { scrollToBottom, follow, jumpToBottom, scrollToBottomTwice, onScroll, loadEarlier };
}
