import { describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { createAppStore } from './index.js';
import { rebuildHistory } from '../lib/history.js';
import { newId } from './entryIds.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// A stored conversation of `turns` turns: a user line, a tool call with its result, an answer.
function conversation(turns, answer = (i) => `Thought: answer ${i}`) {
  const out = [];
  for (let i = 0; i < turns; i += 1) {
    out.push({ role: 'user', content: `question ${i}`, timestamp: i });
    out.push({
      role: 'assistant',
      content: '',
      tool_calls: [{ function: { name: 'read_file', arguments: `{"n": ${i}}` } }],
      timestamp: i,
    });
    out.push({ role: 'tool', content: `result ${i}`, timestamp: i });
    out.push({ role: 'assistant', content: answer(i), timestamp: i });
  }
  return out;
}

// The core's paging over a stored file the test can change between calls.
function pagingStore(file) {
  const calls = [];
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      if (command === 'get_session_list') return [{ sessionId: 'short' }, { sessionId: 'long' }];
      if (command !== 'get_session_messages') return null;
      const stored = args.sessionId === 'long' ? file.messages : [{ role: 'user', content: 'hi' }];
      const offset = args.offset ?? 0;
      const page = stored.slice(offset, args.limit == null ? undefined : offset + args.limit);
      if (args.sessionId === 'long') calls.push([args.offset, args.limit]);
      file.onCall?.(calls.length);
      return { limit: page.length, messages: page, offset, total: stored.length };
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => setTimeout(fn, 0) };
  return { store: createAppStore({ coreApi, win }), calls };
}

// Entries as drawn, without their ids.
const shape = (entries) =>
  entries.map((e) => ({ role: e.role, content: e.content, items: e.items?.map((i) => [i.type, i.content]) }));

async function openLong(file) {
  const { store, calls } = pagingStore(file);
  await store.selectProject({ path: '/p', name: 'p' });
  await store.selectSession({ session_id: 'long' });
  return { store, calls };
}

describe('opening a long stored session', () => {
  it('shows the newest page first, then the whole conversation with the drawn entries kept', async () => {
    const file = { messages: conversation(500) };
    const { store, calls } = await openLong(file);
    const whole = shape(rebuildHistory(file.messages, { newId }));
    // The newest 1,000 messages: 250 turns of three entries each.
    expect(calls.slice(0, 2)).toEqual([
      [0, 0],
      [1000, null],
    ]);
    expect(shape(store.state.messages)).toEqual(whole.slice(-750));
    const newest = toRaw(store.state.messages).slice();
    await vi.waitFor(() => expect(store.state.messages).toHaveLength(1500), { timeout: 10_000 });
    expect(calls[2]).toEqual([0, 1000]);
    expect(shape(store.state.messages)).toEqual(whole);
    // Nothing drawn is replaced: the view draws nothing again.
    toRaw(store.state.messages)
      .slice(-750)
      .forEach((entry, i) => expect(entry).toBe(newest[i]));
  });

  it('ends as the whole rebuild where older messages change the newest entries', async () => {
    // Every answer repeats one thought: the whole rebuild keeps only its first sighting.
    const file = { messages: conversation(500, () => 'Thought: same again') };
    const { store } = await openLong(file);
    expect(store.state.messages.filter((e) => e.role === 'history-block')).toHaveLength(251);
    await vi.waitFor(() =>
      expect(shape(store.state.messages)).toEqual(shape(rebuildHistory(file.messages, { newId }))),
    );
    expect(store.state.messages.filter((e) => e.role === 'history-block')).toHaveLength(501);
  });

  it('keeps entries added while the older messages were on their way', async () => {
    const file = { messages: conversation(500) };
    const { store } = await openLong(file);
    store.state.messages.push({ id: 'run', role: 'user', content: 'a new task' });
    await vi.waitFor(() => expect(store.state.messages).toHaveLength(1501));
    expect(store.state.messages[1500].content).toBe('a new task');
    expect(shape(store.state.messages.slice(0, 1500))).toEqual(
      shape(rebuildHistory(file.messages, { newId })),
    );
  });

  it('reads the whole file again when it changed between the pages', async () => {
    const file = { messages: conversation(500) };
    // The agent appends a turn after the newest page was read.
    file.onCall = (n) => {
      if (n === 2) file.messages = conversation(501);
    };
    const { store, calls } = await openLong(file);
    await vi.waitFor(() => expect(store.state.messages).toHaveLength(1503));
    expect(calls[3]).toEqual([null, null]);
    expect(shape(store.state.messages)).toEqual(shape(rebuildHistory(file.messages, { newId })));
  });

  it('opens a short session with its whole history in one page', async () => {
    const file = { messages: conversation(50) };
    const { store, calls } = await openLong(file);
    expect(calls).toEqual([
      [0, 0],
      [0, null],
    ]);
    expect(shape(store.state.messages)).toEqual(shape(rebuildHistory(file.messages, { newId })));
  });
});

describe('closing a session', () => {
  it("drops the closed session's entries, and its run's later output makes none", async () => {
    const file = { messages: conversation(50) };
    const { store } = await openLong(file);
    await store.selectSession({ session_id: 'short' });
    expect(store.state.sessionMessages.long).toHaveLength(150);

    store.closeSession({ session_id: 'long' });
    expect(store.state.sessionMessages.long).toBeUndefined();
    // Output of both sessions' runs, in order: once the open session's line is shown, the other's was handled.
    store.handleAgentEvent({ type: 'output', content: 'Thought: still running', session_id: 'long' });
    store.handleAgentEvent({ type: 'output', content: 'Thought: here', session_id: 'short' });
    await vi.waitFor(() => expect(store.state.messages.at(-1).role).toBe('agent'));
    expect(store.state.sessionMessages.long).toBeUndefined();
  });
});

describe('a failed session creation', () => {
  const ready = { python_ok: true, python_version_ok: true, velmir_ok: true, deps_ok: true };
  const notADir = "The session could not be created: [Errno 20] Not a directory: '/p/.velmir/sessions'";
  it.each([
    [
      'New, environment ready',
      'new',
      ready,
      "[Errno 20] Not a directory: '/p/.velmir/sessions'",
      '⚠ ' + notADir,
    ],
    [
      'a send, environment ready',
      'send',
      ready,
      "[Errno 20] Not a directory: '/p/.velmir/sessions'",
      '⚠ ' + notADir,
    ],
    [
      'New, not checked yet',
      'new',
      null,
      'No JSON in output: ',
      '⚠ The session could not be created: No JSON in output: ',
    ],
    [
      'New, Python too old',
      'new',
      { ...ready, python_version_ok: false },
      'No JSON in output: ',
      '⚠ Python 3.10+ is required',
    ],
    [
      'a send, no Python to start',
      'send',
      null,
      '未找到 Python，需要 Python 3.10+\n…',
      '⚠ Python 3.10+ is required',
    ],
  ])('on %s says %j as %j', async (_, road, envStatus, reason, first) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const coreApi = {
      invoke: checkedInvoke(async (command) => {
        if (command === 'create_session') throw new Error(reason);
        return command === 'get_session_list' ? [] : null;
      }),
      listen: async () => () => {},
    };
    const s = createAppStore({
      coreApi,
      win: { document, navigator, localStorage, requestAnimationFrame: (fn) => fn(0) },
    });
    s.state.settings.apiKey = 'sk-test';
    s.state.envStatus = envStatus;
    s.state.currentProject = { path: '/p', name: 'p' };
    if (road === 'new') await s.createNewSession();
    else {
      s.state.inputMessage = 'a task';
      await s.sendMessage();
    }
    const notice = s.state.messages.filter((m) => m.role === 'system').at(-1);
    expect(notice.content.split('\n')[0]).toBe(first);
  });
});

// A core that cuts every stored string over 10,000 characters and answers its rest in pieces of 7,000,
// as the core does with its own sizes; `failAt` makes the piece from that place fail.
function cuttingStore(messages, { failAt = -1 } = {}) {
  const asked = [];
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      if (command === 'get_session_list') return [{ sessionId: 's' }];
      if (command === 'get_session_text') {
        asked.push([args.from, args.to, args.stamp]);
        if (args.from === failAt) throw new Error('Failed to read session: the file has changed');
        const [index, key] = JSON.parse(args.stamp);
        const text = key === null ? messages[index] : messages[index][key];
        const next = Math.min(args.to, args.from + 7000);
        return { next, text: text.slice(args.from, next) };
      }
      if (command !== 'get_session_messages') return null;
      expect(args.textLimit).toBeGreaterThan(0);
      const page = messages.slice(
        args.offset ?? 0,
        args.limit == null ? undefined : (args.offset ?? 0) + args.limit,
      );
      const cut = [];
      const shown = page.map((m, i) => {
        const index = (args.offset ?? 0) + i;
        if (typeof m === 'string' && m.length > 10000) {
          cut.push({ message: i, path: [], from: 10000, to: m.length, stamp: JSON.stringify([index, null]) });
          return m.slice(0, 10000);
        }
        if (typeof m?.content !== 'string' || m.content.length <= 10000) return m;
        cut.push({
          message: i,
          path: ['content'],
          from: 10000,
          to: m.content.length,
          stamp: JSON.stringify([index, 'content']),
        });
        return { ...m, content: m.content.slice(0, 10000) };
      });
      return {
        ...(cut.length ? { cut } : {}),
        limit: shown.length,
        messages: shown,
        offset: args.offset ?? 0,
        total: messages.length,
      };
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => setTimeout(fn, 0) };
  return { store: createAppStore({ coreApi, win }), asked };
}

describe('a stored session with a long tool result', () => {
  const big = Array.from({ length: 1000 }, (_, i) => `${String(i).padStart(9, '0')} ${'o'.repeat(40)}`).join(
    '\n',
  );
  const messages = [
    { role: 'user', content: 'read the log', timestamp: 1 },
    {
      role: 'assistant',
      content: '',
      tool_calls: [{ function: { name: 'read_file', arguments: '{}' } }],
      timestamp: 1,
    },
    { role: 'tool', content: big, timestamp: 1 },
    { role: 'assistant', content: 'Thought: read it', timestamp: 2 },
  ];

  it('shows the whole result, its rest read a piece at a time', async () => {
    const { store, asked } = cuttingStore(messages);
    await store.selectProject({ path: '/p', name: 'p' });
    expect(shape(store.state.messages)).toEqual(shape(rebuildHistory(messages, { newId })));
    const observation = store.state.messages[1].items.find((item) => item.type === 'observation');
    expect(observation.content).toBe(big);
    expect(asked.map(([from]) => from)).toEqual([10000, 17000, 24000, 31000, 38000, 45000]);
  });

  it('keeps the part it has when the rest cannot be read, and the rest of the session', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store } = cuttingStore(messages, { failAt: 24000 });
    await store.selectProject({ path: '/p', name: 'p' });
    const observation = store.state.messages[1].items.find((item) => item.type === 'observation');
    expect(observation.content).toBe(big.slice(0, 24000));
    expect(store.state.messages.at(-1).items.map((item) => item.content)).toEqual(['read it']);
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
