import { describe, expect, it } from 'vitest';
import { toRaw } from 'vue';
import { createAppStore } from './index.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// Two projects; the agent stores each step of a run in its session right after printing it, as the
// real one does, so a history read during the run holds the steps shown live so far.
function setup() {
  const frames = [];
  const held = {};
  const projects = { '/p1': ['A'], '/p2': ['C'] };
  const stored = { A: [{ role: 'user', content: 'old question' }], C: [] };
  const calls = [];
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      calls.push([command, args]);
      if (command === 'get_session_list') return projects[args.projectPath].map((id) => ({ sessionId: id }));
      if (command === 'create_session') {
        const id = `new-${projects[args.projectPath].length}`;
        projects[args.projectPath].unshift(id);
        stored[id] = [];
        return { sessionId: id, title: '' };
      }
      if (command === 'run_task') return 'started';
      if (command !== 'get_session_messages') return null;
      await held[args.sessionId];
      const all = stored[args.sessionId] ?? [];
      const offset = args.offset ?? 0;
      const page = all.slice(offset, args.limit == null ? undefined : offset + args.limit);
      return { limit: page.length, messages: page, offset, total: all.length };
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => frames.push(fn) };
  const store = createAppStore({ coreApi, win });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  const runFrames = () => {
    for (let i = 0; i < 50 && frames.length; i += 1) frames.splice(0).forEach((fn) => fn());
  };
  // Step i of a session's run: printed, then stored.
  let step = 0;
  const steps = (sid, count) => {
    for (let n = 0; n < count; n += 1, step += 1) {
      store.handleAgentEvent({ type: 'output', content: `Thought: step ${step}`, session_id: sid });
      stored[sid].push({ role: 'assistant', content: `Thought: step ${step}`, timestamp: Date.now() / 1000 });
    }
    runFrames();
  };
  const send = async (text, stores = true) => {
    store.state.settings.apiKey = 'key';
    store.state.inputMessage = text;
    await store.sendMessage();
    const sid = store.state.currentSession.sessionId;
    if (stores) stored[sid].push({ role: 'user', content: text, timestamp: Date.now() / 1000 });
    return sid;
  };
  const open = async (id) => {
    await store.selectSession({ session_id: id });
    await settle();
    runFrames();
  };
  const openProject = async (path) => {
    await store.selectProject({ path, name: path.slice(1) });
    await settle();
    runFrames();
  };
  return {
    store,
    held,
    calls,
    stored,
    projects,
    steps,
    send,
    open,
    openProject,
    settle,
    runFrames,
    total: () => step,
  };
}

const texts = (list) => toRaw(list).flatMap((e) => (e.segments ?? e.items ?? [e]).map((s) => s.content));
const count = (list, text) => texts(list).filter((t) => t === text).length;

describe('a run still live when its project is left and opened again', () => {
  it('shows every step once, as live, and a send there does not replace it', async () => {
    const t = setup();
    const { state } = t.store;
    await t.openProject('/p1');
    expect(state.currentSession.sessionId).toBe('A');
    await t.send('step through');
    t.steps('A', 10);
    // Another task in a new session, then the other project and back (the new session opens).
    await t.store.createNewSession();
    const b = await t.send('second task');
    t.steps('A', 5);
    await t.openProject('/p2');
    t.steps('A', 10);
    expect(state.sessionRunning.A).toBe(true);
    await t.openProject('/p1');
    expect(state.currentSession.sessionId).toBe(b);
    expect(state.isRunning).toBe(true);
    t.steps('A', 10);
    await t.open('A');
    t.steps('A', 5);

    expect(state.isRunning).toBe(true);
    expect(state._taskStartTime).not.toBeNull();
    expect(texts(state.messages).slice(0, 2)).toEqual(['old question', 'step through']);
    for (let i = 0; i < t.total(); i += 1) expect(count(state.messages, `step ${i}`), `step ${i}`).toBe(1);

    state.inputMessage = 'another';
    await t.store.sendMessage();
    expect(t.calls.filter(([c]) => c === 'run_task')).toHaveLength(2);
    expect(state.inputMessage).toBe('another');

    t.store.handleAgentEvent({ type: 'done', session_id: 'A' });
    expect(state.isRunning).toBe(false);
    expect(state.messages.at(-1).content).toMatch(/^✅ Done in /);
  });

  it('starts afresh for the sessions whose run has ended', async () => {
    const t = setup();
    const { state } = t.store;
    await t.openProject('/p1');
    await t.send('short');
    t.steps('A', 3);
    await t.openProject('/p2');
    t.store.handleAgentEvent({ type: 'done', session_id: 'A' });
    t.store.handleAgentEvent({ type: 'complete', session_id: 'A' });
    await t.openProject('/p1');
    expect(state.sessionRunning.A).toBeUndefined();
    expect(state.isRunning).toBe(false);
    // Read again from the file, which holds the whole run.
    expect(texts(state.messages)).toEqual(['old question', 'short', 'step 0', 'step 1', 'step 2']);
  });
});

describe('a history read while the session shown runs', () => {
  // D's stored turn has the same text as the task sent; the agent may not have stored the new one yet.
  it.each([
    ['stored', true],
    ['not yet stored', false],
  ])('keeps each step once, the task %s', async (_, storesTask) => {
    const t = setup();
    const { state } = t.store;
    t.stored.D = [
      { role: 'user', content: 'again', timestamp: Date.now() / 1000 - 3600 },
      { role: 'assistant', content: 'Thought: earlier' },
    ];
    await t.openProject('/p1');
    t.projects['/p1'].push('D');
    // D opens while its stored history is on its way, and a task is sent there at once.
    let release;
    t.held.D = new Promise((resolve) => (release = resolve));
    const opening = t.store.selectSession({ session_id: 'D' });
    await t.settle();
    await t.send('again', storesTask);
    t.steps('D', storesTask ? 4 : 0);
    release();
    await opening;
    await t.settle();
    t.steps('D', 2);
    const run = Array.from({ length: t.total() }, (_, i) => `step ${i}`);
    expect(texts(state.messages)).toEqual(['again', 'earlier', 'again', ...run]);
  });
});

describe('a session hidden while its run starts', () => {
  it('stays hidden when the run announces it, and keeps its output for later', async () => {
    const t = setup();
    const { state } = t.store;
    await t.openProject('/p1');
    await t.send('hide me');
    t.store.closeSession({ session_id: 'A' });
    t.store.handleAgentEvent({ type: 'session_switched', session_id: 'A' });
    t.steps('A', 3);
    expect(state.currentSession).toBeNull();
    expect(state.messages).toEqual([]);
    await t.openProject('/p2');
    await t.openProject('/p1');
    expect(state.currentSession.sessionId).toBe('A');
    expect(state.isRunning).toBe(true);
    expect(texts(state.messages)).toEqual(['old question', 'hide me', 'step 0', 'step 1', 'step 2']);
  });
});
