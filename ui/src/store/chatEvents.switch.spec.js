import { afterEach, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { createAppStore } from './index.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// Stored sessions A (2 messages) and B (6): a run in A, and the user opens B at one step of it.
const STORED = {
  A: [
    { role: 'user', content: 'stored question A' },
    { role: 'assistant', content: 'stored answer A' },
  ],
  B: [1, 2, 3].flatMap((i) => [
    { role: 'user', content: `stored question B${i}` },
    { role: 'assistant', content: `stored answer B${i}` },
  ]),
};
const LINES = 8;
const line = (i) => `📝 slow line ${i}`;

function setup(answers = {}) {
  const frames = [];
  const held = {};
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      if (answers[command]) return answers[command]();
      if (command === 'get_session_list') return [{ sessionId: 'A' }, { sessionId: 'B' }];
      if (command === 'run_task') return 'started';
      if (command !== 'get_session_messages') return null;
      await held[args.sessionId];
      const stored = STORED[args.sessionId] ?? [];
      const offset = args.offset ?? 0;
      const page = stored.slice(offset, args.limit == null ? undefined : offset + args.limit);
      return { limit: page.length, messages: page, offset, total: stored.length };
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => frames.push(fn) };
  const store = createAppStore({ coreApi, win });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Every frame the page asks for, until it asks for none.
  const runFrames = (limit = 50) => {
    for (let i = 0; i < limit && frames.length; i += 1) frames.splice(0).forEach((fn) => fn());
  };
  const event = (e) => store.handleAgentEvent({ session_id: 'A', ...e });
  const lines = (from, to) => {
    for (let i = from; i <= to; i += 1) event({ type: 'output', content: line(i) });
  };
  const open = async (id) => {
    await store.selectSession({ session_id: id });
    await settle();
  };
  return { store, held, runFrames, event, lines, open, settle };
}

const texts = (list) => toRaw(list).flatMap((e) => (e.segments ?? e.items ?? [e]).map((s) => s.content));

// Each event takes 20 ms of the frame's 30: all but the first wait in the pacer for later frames.
function slowEvents() {
  let t = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (t += 20));
}
afterEach(() => vi.restoreAllMocks());

// Each step ends with the run finished and B opened at that step; B was never opened before.
const STEPS = {
  'before session_switched arrives': async (t) => {
    await t.open('B');
    t.event({ type: 'session_switched' });
    t.lines(1, LINES);
    t.runFrames();
    t.event({ type: 'done' });
    t.event({ type: 'complete' });
  },
  'while output is queued for the next frame': async (t) => {
    t.event({ type: 'session_switched' });
    t.lines(1, 3);
    expect(t.store.pendingEventCount()).toBe(0);
    await t.open('B');
    t.lines(4, LINES);
    t.runFrames();
    t.event({ type: 'done' });
    t.event({ type: 'complete' });
  },
  "during the pacer's slice": async (t) => {
    t.event({ type: 'session_switched' });
    slowEvents();
    t.lines(1, LINES);
    expect(t.store.pendingEventCount()).toBeGreaterThan(0);
    await t.open('B');
    t.runFrames();
    t.event({ type: 'done' });
    t.event({ type: 'complete' });
  },
  'while the stored history is loading': async (t) => {
    let release;
    t.held.B = new Promise((resolve) => (release = resolve));
    t.event({ type: 'session_switched' });
    t.lines(1, 3);
    const opening = t.store.selectSession({ session_id: 'B' });
    t.runFrames();
    t.lines(4, LINES);
    t.runFrames();
    t.event({ type: 'done' });
    release();
    await opening;
    await t.settle();
    t.event({ type: 'complete' });
  },
  "at the run's end": async (t) => {
    t.event({ type: 'session_switched' });
    t.lines(1, 3);
    t.runFrames();
    slowEvents();
    t.lines(4, LINES);
    t.event({ type: 'done' });
    t.event({ type: 'complete' });
    expect(t.store.pendingEventCount()).toBeGreaterThan(0);
    await t.open('B');
    t.runFrames();
  },
};

describe('switching sessions during a run', () => {
  it.each(Object.keys(STEPS))('%s: B shows its stored messages, A its whole output', async (step) => {
    const t = setup();
    await t.store.selectProject({ path: '/p', name: 'p' });
    await t.settle();
    expect(t.store.state.currentSession.sessionId).toBe('A');
    t.store.state.settings.apiKey = 'key';
    t.store.state.inputMessage = 'print slowly';
    await t.store.sendMessage();

    await STEPS[step](t);
    t.runFrames();

    const { state } = t.store;
    expect(state.currentSession.sessionId).toBe('B');
    expect(state.messages).toBe(state.sessionMessages.B);
    expect(texts(state.messages)).toEqual(STORED.B.map((m) => m.content));
    expect(state.isRunning).toBe(false);

    await t.open('A');
    const a = texts(state.messages);
    expect(a.slice(0, 3)).toEqual(['stored question A', 'stored answer A', 'print slowly']);
    const output = toRaw(state.messages).filter((e) => e.role === 'agent');
    expect(output).toHaveLength(1);
    expect(output[0].segments.map((s) => s.content).join('\n')).toBe(
      Array.from({ length: LINES }, (_, i) => line(i + 1)).join('\n'),
    );
    expect(state.messages.at(-1).content).toMatch(/^✅ Done in /);
    expect(state.sessionRunning.A).toBe(false);
  });
});

describe('a session opened while its history is on its way', () => {
  it('keeps a message sent meanwhile after the stored ones', async () => {
    const t = setup();
    await t.store.selectProject({ path: '/p', name: 'p' });
    await t.settle();
    let release;
    t.held.B = new Promise((resolve) => (release = resolve));
    const opening = t.store.selectSession({ session_id: 'B' });
    t.store.state.settings.apiKey = 'key';
    t.store.state.inputMessage = 'next';
    await t.store.sendMessage();
    t.store.handleAgentEvent({ type: 'output', content: 'Thought: on it', session_id: 'B' });
    t.runFrames();
    release();
    await opening;
    expect(texts(t.store.state.messages)).toEqual([...STORED.B.map((m) => m.content), 'next', 'on it']);
  });
});

describe('a stop answered after the user opened another session', () => {
  it('marks the stopped session, not the one shown', async () => {
    const t = setup();
    let answer;
    await t.store.selectProject({ path: '/p', name: 'p' });
    await t.settle();
    t.store.state.settings.apiKey = 'key';
    t.store.state.inputMessage = 'long task';
    await t.store.sendMessage();
    const invoke = t.store.invoke;
    t.store.invoke = checkedInvoke((command, args) =>
      command === 'cancel_task' ? new Promise((resolve) => (answer = resolve)) : invoke(command, args),
    );
    const stopping = t.store.cancelTask();
    await t.open('B');
    t.store.state.isRunning = true;
    answer();
    await stopping;
    expect(texts(t.store.state.messages)).toEqual(STORED.B.map((m) => m.content));
    expect(t.store.state.isRunning).toBe(true);
    expect(t.store.state.sessionMessages.A.at(-1).content).toBe('⏹ Task stopped');
  });
});

describe('an installation started by a send, with another session opened meanwhile', () => {
  it("reports its progress in the sending session's notice", async () => {
    let installed;
    const t = setup({
      install_dependencies: () => new Promise((resolve) => (installed = resolve)),
      check_environment: async () => ({ python_ok: true, velmir_ok: true, deps_ok: true }),
    });
    await t.store.selectProject({ path: '/p', name: 'p' });
    await t.settle();
    Object.assign(t.store.state, { envFullChecked: true, envStatus: { deps_ok: false } });
    t.store.state.settings.apiKey = 'key';
    t.store.state.inputMessage = 'build it';
    const sending = t.store.sendMessage();
    await t.settle();
    await t.open('B');
    t.store.onInstallProgress({ payload: { step: 'progress', message: 'Collecting yaml' } });
    expect(t.store.state.sessionMessages.A.at(-1).content).toBe(
      '⚙ Installing Python dependencies...\n  → Collecting yaml',
    );
    installed();
    await sending;
    expect(texts(t.store.state.messages)).toEqual(STORED.B.map((m) => m.content));
    expect(texts(t.store.state.sessionMessages.A).slice(2)).toEqual([
      '✅ Dependencies installed.',
      'build it',
    ]);
    expect(t.store.state.installLog).toContain('Collecting yaml');
  });
});
