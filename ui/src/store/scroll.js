const NEAR_BOTTOM_PX = 120;
const FOLLOW_INTERVAL_MS = 30;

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

  function onScroll() {
    const el = getContainer();
    if (el) state.userScrolledUp = !nearBottom(el);
  }

  return { scrollToBottom, follow, jumpToBottom, scrollToBottomTwice, onScroll };
}
