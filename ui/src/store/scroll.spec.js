import { describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { createScroller } from './scroll.js';

// A scroll container whose content height follows the number of rendered entries (20 px each).
function setup({ entries, window: messageWindow, isRunning = false }) {
  const state = reactive({
    messages: Array.from({ length: entries }, (_, i) => ({ id: i })),
    messageWindow,
    isRunning,
    userScrolledUp: false,
  });
  const el = {
    clientHeight: 400,
    scrollTop: 0,
    get scrollHeight() {
      return Math.min(state.messages.length, Math.max(50, state.messageWindow)) * 20;
    },
  };
  const ticks = [];
  const scroller = createScroller(
    { state },
    { getContainer: () => el, nextTick: (fn) => ticks.push(fn), requestFrame: (fn) => fn() },
  );
  const flush = () => ticks.splice(0).forEach((fn) => fn());
  return { state, el, scroller, flush };
}

describe('message window', () => {
  it('grows by 100 near the top and keeps the view in place', () => {
    const { state, el, scroller, flush } = setup({ entries: 450, window: 200 });
    el.scrollTop = 30;
    scroller.onScroll();
    expect(state.messageWindow).toBe(300);
    flush();
    expect(el.scrollTop).toBe(30 + 100 * 20);
    expect(state.userScrolledUp).toBe(true);
  });

  it('never grows past the number of entries', () => {
    const { state, el, scroller } = setup({ entries: 260, window: 200 });
    el.scrollTop = 0;
    scroller.onScroll();
    expect(state.messageWindow).toBe(260);
    scroller.onScroll();
    expect(state.messageWindow).toBe(260);
  });

  it.each([
    ['back to 200 at the bottom of an idle chat', 600, false, 200],
    ['kept while a task runs', 600, true, 600],
    ['kept up to 400', 400, false, 400],
  ])('%s', (_, start, isRunning, after) => {
    const { state, el, scroller, flush } = setup({ entries: 700, window: start, isRunning });
    el.scrollTop = el.scrollHeight - el.clientHeight - 50;
    scroller.onScroll();
    flush();
    expect(state.messageWindow).toBe(after);
    expect(state.userScrolledUp).toBe(false);
  });

  it('the button adds 200', () => {
    const { state, scroller } = setup({ entries: 450, window: 200 });
    scroller.loadEarlier();
    expect(state.messageWindow).toBe(400);
  });
});
