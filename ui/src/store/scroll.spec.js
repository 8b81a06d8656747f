import { describe, expect, it } from 'vitest';
import { reactive } from 'vue';
import { createScroller } from './scroll.js';

// The state the scroller reads, holding `entries` messages.
function scrollState({ entries, window: messageWindow, isRunning }) {
  return reactive({
    messages: Array.from({ length: entries }, (_, i) => ({ id: i })),
    messageWindow,
    isRunning,
    userScrolledUp: false,
  });
}

// The scroller on a state and the container el, with the other deps given; next ticks wait for flush().
function bindScroller(state, el, deps) {
  const ticks = [];
  const scroller = { state };
  Object.assign(
    scroller,
    createScroller(scroller, { getContainer: () => el, nextTick: (fn) => ticks.push(fn), ...deps }),
  );
  const flush = () => ticks.splice(0).forEach((fn) => fn());
  return { scroller, flush };
}

// A scroll container whose content height follows the number of rendered entries (20 px each).
function setup({ entries, window: messageWindow, isRunning = false }) {
  const state = scrollState({ entries, window: messageWindow, isRunning });
  const el = {
    clientHeight: 400,
    scrollTop: 0,
    get scrollHeight() {
      return Math.min(state.messages.length, Math.max(50, state.messageWindow)) * 20;
    },
  };
  const { scroller, flush } = bindScroller(state, el, { requestFrame: (fn) => fn() });
  return { state, el, scroller, flush };
}

describe('message window', () => {
  it('grows by 100 near the top and keeps the view in place', () => {
    const { state, el, scroller, flush } = setup({ entries: 450, window: 200 });
    el.scrollTop = el.scrollHeight - el.clientHeight;
    scroller.userInput(-1);
    el.scrollTop = 30;
    scroller.onChatScroll();
    expect(state.messageWindow).toBe(300);
    flush();
    expect(el.scrollTop).toBe(30 + 100 * 20);
    expect(state.userScrolledUp).toBe(true);
  });

  it('never grows past the number of entries', () => {
    const { state, el, scroller } = setup({ entries: 260, window: 200 });
    el.scrollTop = 0;
    scroller.onChatScroll();
    expect(state.messageWindow).toBe(260);
    scroller.onChatScroll();
    expect(state.messageWindow).toBe(260);
  });

  it.each([
    ['back to 200 at the bottom of an idle chat', 600, false, 200],
    ['kept while a task runs', 600, true, 600],
    ['kept up to 400', 400, false, 400],
  ])('%s', (_, start, isRunning, after) => {
    const { state, el, scroller, flush } = setup({ entries: 700, window: start, isRunning });
    el.scrollTop = el.scrollHeight - el.clientHeight - 50;
    scroller.onChatScroll();
    flush();
    expect(state.messageWindow).toBe(after);
    expect(state.userScrolledUp).toBe(false);
  });

  it('the button adds 200', () => {
    const { state, scroller } = setup({ entries: 450, window: 200 });
    scroller.loadEarlierMessages();
    expect(state.messageWindow).toBe(400);
  });
});

// A stream growing a container by hand; `at` sets the clock, `flushTimers` runs due timers.
function streaming({ entries = 10, window: messageWindow = 200, observers = {} } = {}) {
  const state = scrollState({ entries, window: messageWindow, isRunning: true });
  const el = { clientHeight: 400, scrollHeight: 1000, _top: 600 };
  Object.defineProperty(el, 'scrollTop', {
    get: () => el._top,
    set: (v) => {
      el._top = Math.max(0, Math.min(v, el.scrollHeight - el.clientHeight));
    },
  });
  let clock = 0;
  const timers = [];
  const frames = [];
  const { scroller, flush } = bindScroller(state, el, {
    requestFrame: (fn) => frames.push(fn),
    now: () => clock,
    setTimer: (fn, ms) => {
      const timer = { fn, at: clock + ms };
      timers.push(timer);
      return timer;
    },
    cancelTimer: (timer) => timers.includes(timer) && timers.splice(timers.indexOf(timer), 1),
    ...observers,
  });
  const frame = () => {
    frames.splice(0).forEach((fn) => fn());
    flush();
  };
  const at = (ms) => {
    clock = ms;
    for (const t of timers.filter((x) => x.at <= ms)) {
      timers.splice(timers.indexOf(t), 1);
      t.fn();
    }
    flush();
  };
  const fromBottom = () => el.scrollHeight - el.scrollTop - el.clientHeight;
  // The user scrolls (a wheel click, a key): the input, then the browser moves the view and reports it.
  const userScroll = (top) => {
    scroller.userInput(Math.sign(top - el.scrollTop));
    el.scrollTop = top;
    scroller.onChatScroll();
  };
  // The app's own move, or one nobody made (content that shrank), reported like any other.
  const ownScroll = (top) => {
    el.scrollTop = top;
    scroller.onChatScroll();
  };
  // 100 lines of 20 px a second, in steps of 30 ms, each followed.
  const stream = (from, to) => {
    for (let t = from + 30; t <= to; t += 30) {
      el.scrollHeight += 60;
      scroller.follow();
      at(t);
    }
  };
  return { state, el, scroller, flush, frame, at, fromBottom, userScroll, ownScroll, stream, timers };
}

describe('following a stream', () => {
  it('a follow within 30 ms of the last runs at the end of that window', () => {
    const { el, scroller, at, fromBottom } = streaming();
    scroller.follow();
    at(0);
    expect(fromBottom()).toBe(0);
    el.scrollHeight += 300;
    at(10);
    scroller.follow();
    scroller.follow();
    at(20);
    expect(fromBottom()).toBe(300);
    at(30);
    expect(fromBottom()).toBe(0);
  });

  it('or before the next frame is drawn, when that comes first, and only once', () => {
    const { el, scroller, at, frame, fromBottom, timers } = streaming();
    scroller.follow();
    at(0);
    el.scrollHeight += 300;
    at(5);
    scroller.follow();
    frame();
    expect(fromBottom()).toBe(0);
    expect(timers).toHaveLength(0);
    el.scrollHeight += 100;
    at(40);
    expect(fromBottom()).toBe(100);
  });

  it('keeps a view at the bottom through any growth between follows', () => {
    const { el, state, scroller, at, fromBottom } = streaming();
    for (let i = 1; i <= 50; i += 1) {
      el.scrollHeight += 30 + (i % 7) * 200; // up to 1,230 px in one step
      scroller.follow();
      at(i * 7);
      // the browser reports the programmatic moves too
      scroller.onChatScroll();
    }
    at(1000);
    expect(fromBottom()).toBe(0);
    expect(state.userScrolledUp).toBe(false);
  });

  it('a reader who scrolled up is not moved by growth or by the end of the run', () => {
    const { el, state, scroller, at, userScroll } = streaming();
    userScroll(200);
    expect(state.userScrolledUp).toBe(true);
    for (let i = 1; i <= 10; i += 1) {
      el.scrollHeight += 500;
      scroller.follow();
      at(i * 40);
      expect(el.scrollTop).toBe(200);
    }
    state.isRunning = false;
    scroller.follow(); // the run's end
    at(1000);
    expect(el.scrollTop).toBe(200);
    expect(state.unseenBelow).toBe(true);
    // scrolling down, but not yet to the bottom, leaves them reading
    userScroll(2000);
    el.scrollHeight += 100;
    scroller.follow();
    at(2000);
    expect(el.scrollTop).toBe(2000);
    scroller.jumpToBottom();
    expect(el.scrollTop).toBe(el.scrollHeight - el.clientHeight);
    expect(state.userScrolledUp).toBe(false);
    expect(state.unseenBelow).toBe(false);
  });

  it('one wheel click up stops the following at once, at any pace and however late the move comes', () => {
    const { el, state, scroller, stream, at, fromBottom } = streaming();
    stream(0, 90);
    expect(fromBottom()).toBe(0);
    // Clicks 300 ms apart; on a loaded machine the view moves long after the click, with growth and
    // follows in between.
    const start = el.scrollTop;
    let t = 90;
    for (let i = 1; i <= 4; i += 1) {
      scroller.userInput(-1);
      expect(state.userScrolledUp).toBe(true);
      stream(t, t + 150);
      el.scrollTop -= 86;
      scroller.onChatScroll();
      stream(t + 150, t + 300);
      t += 300;
      expect(el.scrollTop).toBe(start - i * 86);
    }
    stream(t, t + 1500);
    at(t + 3000);
    expect(el.scrollTop).toBe(start - 344);
    expect(state.userScrolledUp).toBe(true);
    expect(state.unseenBelow).toBe(true);
  });

  it('a move down follows again only when it ends within 120 px of the bottom', () => {
    const { el, state, scroller, userScroll, stream, fromBottom } = streaming();
    stream(0, 60);
    userScroll(el.scrollTop - 300);
    // Clicks down of 86 px: 214 and 128 px above the bottom are still away, 42 px is near.
    userScroll(el.scrollTop + 86);
    userScroll(el.scrollTop + 86);
    expect([fromBottom(), state.userScrolledUp]).toEqual([128, true]);
    userScroll(el.scrollTop + 86);
    expect(state.userScrolledUp).toBe(false);
    stream(60, 120);
    expect(fromBottom()).toBe(0);
    // A click up of 86 px leaves the view near the bottom, and away all the same.
    userScroll(el.scrollTop - 86);
    stream(120, 300);
    expect([fromBottom(), state.userScrolledUp]).toEqual([86 + 360, true]);
    // From within 120 px a move down can only end near: the click alone decides, before the move.
    userScroll(el.scrollTop + 360);
    expect(state.userScrolledUp).toBe(false);
    scroller.userInput(-1);
    expect(state.userScrolledUp).toBe(true);
    scroller.userInput(1);
    expect(state.userScrolledUp).toBe(false);
  });

  it('a click up with nothing above leaves the following on', () => {
    const { el, state, scroller } = streaming();
    el.scrollTop = 0;
    scroller.onChatScroll();
    scroller.userInput(-1);
    expect(state.userScrolledUp).toBe(false);
  });

  it('the scrollbar held still is the user’s: nothing follows until it is let go', () => {
    const { el, state, scroller, stream, fromBottom } = streaming();
    stream(0, 60);
    scroller.userPress();
    const top = el.scrollTop;
    stream(60, 990);
    expect(el.scrollTop).toBe(top);
    expect(state.userScrolledUp).toBe(false);
    scroller.userRelease();
    expect(fromBottom()).toBe(0);
    // Dragged up a little: away at once, and it stays away after the release.
    scroller.userPress();
    el.scrollTop -= 20;
    scroller.onChatScroll();
    expect(state.userScrolledUp).toBe(true);
    scroller.userRelease();
    stream(990, 1290);
    expect(fromBottom()).toBe(20 + 60 * 10);
    // Dragged back down within 120 px: following again.
    scroller.userPress();
    el.scrollTop = el.scrollHeight - el.clientHeight - 100;
    scroller.onChatScroll();
    expect(state.userScrolledUp).toBe(false);
    scroller.userRelease();
    stream(1290, 1350);
    expect(fromBottom()).toBe(0);
  });

  it.each([
    ['growth reported before a follow puts the view far from the bottom', false, (el) => el.scrollTop - 800],
    [
      'content that shrank puts an away reader at the bottom',
      true,
      (el) => el.scrollHeight - el.clientHeight,
    ],
    ['a window drawn above moves an away reader', true, (el) => el.scrollTop + 50],
  ])('positions the user did not choose leave the following as it was: %s', (_, away, where) => {
    const { el, state, ownScroll, userScroll, at, stream } = streaming();
    stream(0, 60);
    if (away) userScroll(100);
    at(600);
    ownScroll(where(el));
    expect(state.userScrolledUp).toBe(away);
    stream(600, 900);
    at(2000);
    expect(state.userScrolledUp).toBe(away);
  });

  it('coming back within 120 px of the bottom follows again', () => {
    const { el, state, scroller, at, userScroll, fromBottom } = streaming();
    userScroll(100);
    expect(state.userScrolledUp).toBe(true);
    userScroll(el.scrollHeight - el.clientHeight - 130);
    expect(state.userScrolledUp).toBe(true);
    userScroll(el.scrollHeight - el.clientHeight - 100);
    expect(state.userScrolledUp).toBe(false);
    el.scrollHeight += 400;
    scroller.follow();
    at(1000);
    expect(fromBottom()).toBe(0);
  });

  it('a send scrolls a reader who is away to the bottom at once, even mid-scroll', () => {
    const { el, state, scroller, flush, userScroll, fromBottom } = streaming();
    userScroll(100);
    scroller.userInput(-1);
    el.scrollHeight += 300;
    scroller.scrollToBottom();
    flush();
    expect(fromBottom()).toBe(0);
    expect(state.userScrolledUp).toBe(false);
  });

  it('entries added while the reader is away do not push the first shown one out', () => {
    const { state, scroller, userScroll } = streaming({ entries: 250, window: 200 });
    userScroll(100);
    // with a follow or without one
    for (let i = 0; i < 30; i += 1) {
      state.messages.push({ id: 1000 + i });
      if (i % 2) scroller.follow();
    }
    expect(state.messageWindow).toBe(230);
    expect(state.messages[state.messages.length - state.messageWindow].id).toBe(50);
  });
});

// Observers the test fires by hand, as the engine does after layout.
function observers() {
  const fired = { resize: null, observed: [] };
  class ResizeObserver {
    constructor(fn) {
      fired.resize = fn;
    }
    observe(el) {
      fired.observed.push(el);
    }
    disconnect() {
      fired.observed = [];
    }
  }
  class MutationObserver {
    observe() {}
    disconnect() {}
  }
  return { fired, ResizeObserver, MutationObserver };
}

describe('content that grows without a follow', () => {
  it('is followed when drawn, unless the user moved up first', () => {
    const { fired, ...classes } = observers();
    const s = streaming({ observers: classes });
    const list = { id: 'list' };
    s.el.isConnected = true;
    s.el.children = [list];
    s.scroller.watchChatContent(s.el);
    expect(fired.observed).toEqual([s.el, list]);
    s.scroller.jumpToBottom();
    s.el.scrollHeight += 700;
    fired.resize();
    expect(s.fromBottom()).toBe(0);
    // A wheel click: in the next frame its scroll event comes first, then layout and the observers.
    s.scroller.userInput(-1);
    s.el.scrollTop -= 500;
    s.scroller.onChatScroll();
    s.el.scrollHeight += 300;
    fired.resize();
    expect(s.fromBottom()).toBe(800);
    expect(s.state.userScrolledUp).toBe(true);
    s.scroller.unwatchChatContent();
    expect(fired.observed).toEqual([]);
  });
});

describe('the input’s direction decides', () => {
  // The chat's own listeners, given events as the engine sends them.
  function watched() {
    const s = streaming();
    const on = {};
    const inner = { scrollHeight: 300, clientHeight: 100, scrollTop: 50, parentElement: null };
    Object.assign(s.el, {
      isConnected: true,
      children: [],
      addEventListener: (name, fn) => (on[name] = fn),
      removeEventListener: () => {},
      ownerDocument: {
        defaultView: { getComputedStyle: (node) => ({ overflowY: node === inner ? 'auto' : 'visible' }) },
      },
    });
    inner.parentElement = s.el;
    s.scroller.watchChatContent(s.el);
    s.scroller.jumpToBottom();
    const wheel = (deltaY, more = {}) => on.wheel({ deltaY, target: s.el, currentTarget: s.el, ...more });
    const touch = (type, clientY) => on[type]({ type, touches: [{ clientY }] });
    return { ...s, wheel, touch, inner };
  }

  it.each([
    ['a wheel down', (w) => w.wheel(100), false],
    ['a wheel up', (w) => w.wheel(-100), true],
    ['a touchpad’s small move up', (w) => w.wheel(-1), true],
    ['a wheel up with Control (zoom)', (w) => w.wheel(-100, { ctrlKey: true }), false],
    ['a wheel up over a box that scrolls up itself', (w) => w.wheel(-100, { target: w.inner }), false],
    [
      'a wheel up over a box already at its top',
      (w) => {
        w.inner.scrollTop = 0;
        w.wheel(-100, { target: w.inner });
      },
      true,
    ],
    [
      'a finger moving up (the view goes down)',
      (w) => [w.touch('touchstart', 300), w.touch('touchmove', 250)],
      false,
    ],
    [
      'a finger moving down (the view goes up)',
      (w) => [w.touch('touchstart', 300), w.touch('touchmove', 310)],
      true,
    ],
  ])('%s', (_, input, away) => {
    const w = watched();
    input(w);
    expect(w.state.userScrolledUp).toBe(away);
  });

  it('keys: PageUp, Home and ArrowUp stop the following; PageDown to near the bottom starts it', () => {
    const { el, state, scroller, fromBottom } = streaming();
    Object.assign(el, { nodeType: 1, contains: (node) => node === el });
    const key = (k) => scroller.scrollByKey({ key: k, target: el, defaultPrevented: false });
    for (const k of ['PageUp', 'Home', 'ArrowUp']) {
      scroller.jumpToBottom();
      expect(key(k)).toBe(true);
      expect(state.userScrolledUp, k).toBe(true);
    }
    el.scrollTop = 0;
    key('PageDown');
    expect(state.userScrolledUp).toBe(true);
    key('PageDown');
    expect([fromBottom(), state.userScrolledUp]).toEqual([0, false]);
  });

  it('a Tab that scrolls the focused item into view above is the user’s move', () => {
    const { el, state, scroller, ownScroll } = streaming();
    scroller.jumpToBottom();
    ownScroll(el.scrollTop - 200);
    expect(state.userScrolledUp).toBe(false);
    scroller.jumpToBottom();
    scroller.scrollByKey({ key: 'Tab', target: el });
    ownScroll(el.scrollTop - 200);
    expect(state.userScrolledUp).toBe(true);
  });
});

describe('a reader away during a flood', () => {
  it('keeps their entries in the window up to 1,000', () => {
    const { state, userScroll } = streaming({ entries: 250, window: 200 });
    userScroll(100);
    state.messages.push(...Array.from({ length: 2000 }, (_, i) => ({ id: 1000 + i })));
    expect(state.messageWindow).toBe(1000);
  });
});

describe('a reader away while entries above them change height', () => {
  it('keeps the first entry they see where it was on screen', () => {
    let fire;
    class ResizeObserver {
      constructor(fn) {
        fire = fn;
      }
      observe() {}
      disconnect() {}
    }
    class MutationObserver {
      observe() {}
      disconnect() {}
    }
    const s = streaming({ observers: { ResizeObserver, MutationObserver } });
    // Ten entries of 100 px in a box whose top is at 50 px on screen.
    const heights = Array(10).fill(100);
    const offset = (i) => heights.slice(0, i).reduce((a, b) => a + b, 0);
    const entries = heights.map((_, i) => ({
      isConnected: true,
      getBoundingClientRect: () => ({
        top: 50 + offset(i) - s.el.scrollTop,
        bottom: 50 + offset(i + 1) - s.el.scrollTop,
      }),
    }));
    Object.assign(s.el, {
      isConnected: true,
      children: [],
      querySelectorAll: () => entries,
      getBoundingClientRect: () => ({ top: 50 }),
    });
    s.scroller.watchChatContent(s.el);
    s.userScroll(450); // entry 4 is cut at the top, entry 5 starts 50 px into the view
    const before = entries[4].getBoundingClientRect().top;
    heights[2] += 40; // a block above renders its Markdown
    s.el.scrollHeight += 40;
    fire();
    expect(entries[4].getBoundingClientRect().top).toBe(before);
    expect(s.el.scrollTop).toBe(490);
    expect(s.state.userScrolledUp).toBe(true);
  });
});
