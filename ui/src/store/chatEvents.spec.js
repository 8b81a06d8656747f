import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { createChatEvents } from './chatEvents.js';
import { markdownOf } from '../lib/segments.js';
import { createLiveMarkdown } from './agentOutput.js';
import { chatState } from './chatState.fixture.js';

const renderMd = (text) => `<md>${text}</md>`;

function harness({ current = 's1', startedAt = 1_000 } = {}) {
  let clock = 10_000;
  const frames = [];
  const state = chatState({
    currentSession: current ? { sessionId: current, session_id: current, title: current } : null,
    isRunning: Boolean(current),
    _taskStartTime: startedAt,
  });
  if (current) {
    state.sessionMessages[current] = state.messages;
    state.sessionRunning[current] = true;
    state.sessionTaskStartTime[current] = startedAt;
  }
  const view = { currentAgentBlockId: null };
  const log = { info: vi.fn(), warn: vi.fn() };
  const store = { state, view, renderMd, loadSessions: vi.fn(), follow: vi.fn() };
  Object.assign(
    store,
    createChatEvents(store, {
      requestFrame: (fn) => frames.push(fn),
      now: () => clock,
      log,
      liveMarkdown: createLiveMarkdown({ renderMd }),
    }),
  );
  const send = (...events) => events.forEach((e) => store.applyAgentEvent(e));
  const frame = () => frames.splice(0).forEach((fn) => fn());
  const setClock = (t) => (clock = t);
  return { state, view, store, send, frame, frames, log, setClock };
}

const out = (content, session_id) => ({ type: 'output', content, ...(session_id && { session_id }) });
const roles = (list) => list.map((m) => m.role);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('finishing a task', () => {
  it('done then complete yields one elapsed-time entry and one reload, with blocks finalized', () => {
    const h = harness({ startedAt: 1_000 });
    h.send(out('🔄 Iteration 1/300'), out('💭 Thinking process:'), out('Let me check the file'));
    h.send(out('Thought: Let me check the file and run it'), out(' more'));
    h.setClock(4_250);
    h.send({ type: 'done', session_id: 's1' }, { type: 'complete', session_id: 's1' });

    expect(roles(h.state.messages)).toEqual(['agent', 'done-info']);
    expect(h.state.messages[1].content).toBe('✅ Done in 3.3s');
    const [block] = h.state.messages;
    expect(block.segments.map((s) => s.type)).toEqual(['thinking']);
    expect(block.segments[0]).toMatchObject({ _rendered: true, _expanded: false });
    expect(markdownOf(block.segments[0], renderMd)).toBe('<md>Let me check the file</md>');
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
    expect(h.store.follow).toHaveBeenCalled();
    expect(h.state).toMatchObject({
      isRunning: false,
      sessionRunning: { s1: false },
      sessionTaskStartTime: { s1: null },
    });
    expect(h.view.currentAgentBlockId).toBeNull();
    expect(h.state.sessionMessages.s1).toBe(h.state.messages);
  });

  it('renders the final text of a segment whose live render was still pending', () => {
    const h = harness();
    h.send(out('📋 Observation: a'), out(' b'));
    h.frame();
    vi.advanceTimersByTime(150);
    h.send(out(' c'));
    h.send({ type: 'complete' });
    expect(markdownOf(h.state.messages[0].segments[0], renderMd)).toBe('<md>📋 Observation: a b c</md>');
  });

  it('finishing a task leaves the blocks of earlier finished tasks alone', () => {
    const h = harness();
    h.send(out('🔄 Iteration 1'), out('Thought: first'), { type: 'done', session_id: 's1' });
    const first = toRaw(h.state.messages[0]);
    let reads = 0;
    const segments = first.segments;
    Object.defineProperty(first, 'segments', {
      get: () => ((reads += 1), segments),
      set: () => {},
    });
    // The next send of the same session.
    delete h.state._sessionCompletionHandled.s1;
    h.state.sessionTaskStartTime.s1 = 1_000;
    h.send(out('🔄 Iteration 1'), out('💭 Thinking process'), out('Same'), out('Thought: Same'));
    h.send({ type: 'done', session_id: 's1' });
    expect(reads).toBe(0);
    expect(h.state.messages.at(-2).segments.map((s) => s.type)).toEqual(['thinking']);
  });

  it('keeps finished blocks outside the shown window compact, without their live HTML', () => {
    const h = harness();
    const observe = () => h.send(out('📋 Observation: **a**'), out(' b'));
    h.send(out('🔄 Iteration 0'));
    observe();
    h.frame();
    vi.advanceTimersByTime(150);
    for (let i = 1; i <= 60; i += 1) h.send(out(`🔄 Iteration ${i}`));
    observe();
    h.frame();
    vi.advanceTimersByTime(150);
    const newest = h.state.messages.at(-1);
    const drawn = h.state.messages[0];
    expect(drawn.segments[0]._mdHtml).toBe('<md>📋 Observation: **a** b</md>');
    h.send({ type: 'done', session_id: 's1' });
    // Kept as a plain copy with only what drawing needs; the object drawn before is let go.
    const oldest = h.state.messages[0];
    expect(toRaw(oldest)).not.toBe(toRaw(drawn));
    expect(Object.keys(toRaw(oldest.segments[0])).sort()).toEqual([
      '_expanded',
      '_mdHtml',
      '_mdLazy',
      '_rendered',
      'content',
      'createdAt',
      'type',
    ]);
    expect(oldest.segments[0]).toMatchObject({ _mdHtml: '', _mdLazy: true });
    expect(markdownOf(oldest.segments[0], renderMd)).toBe('<md>📋 Observation: **a** b</md>');
    expect(h.state.messages.at(-2)).toBe(newest);
    expect(newest.segments[0]._mdHtml).toBe('<md>📋 Observation: **a** b</md>');
  });

  it('makes a block compact at the first finish after it has left the shown window', () => {
    const h = harness();
    h.send(out('🔄 Iteration 1'), out('📋 Observation: first'), { type: 'done', session_id: 's1' });
    const first = toRaw(h.state.messages[0]);
    delete h.state._sessionCompletionHandled.s1;
    h.state.sessionTaskStartTime.s1 = 1_000;
    for (let i = 1; i <= 60; i += 1) h.send(out(`🔄 Iteration ${i}`));
    h.send({ type: 'done', session_id: 's1' });
    const now = toRaw(h.state.messages[0]);
    expect(now).not.toBe(first);
    expect(now.segments.map((s) => s.content)).toEqual(['📋 Observation: first']);
    expect(Object.keys(now.segments[0])).not.toContain('_contentReplaced');
  });

  it('finishes on done the blocks of an earlier run that ended by an error', () => {
    const h = harness();
    h.send(out('🔄 Iteration 1'), out('Thought: a'), out(' b'));
    h.send({ type: 'error', message: 'boom', session_id: 's1' });
    delete h.state._sessionCompletionHandled.s1;
    h.send(out('🔄 Iteration 1'), out('Thought: c'), { type: 'done', session_id: 's1' });
    const [errored] = h.state.messages;
    expect(errored.segments[0]).toMatchObject({ content: 'a b', _rendered: true, _mdTimer: null });
  });

  it('ignores late output, segments and finishes after Stop', () => {
    const h = harness();
    h.send(out('Thought: working'));
    h.frame();
    h.state._sessionCompletionHandled.s1 = true;
    h.send(
      out('late line'),
      { type: 'seg_content', seg: 'thought', content: 'late', session_id: 's1' },
      { type: 'tool_progress', state: 'building', name: 'x', session_id: 's1' },
      { type: 'done', session_id: 's1' },
      { type: 'error', message: 'boom', session_id: 's1' },
    );
    h.frame();
    expect(h.state.messages[0].segments.map((s) => s.content)).toEqual(['working']);
    expect(h.state.sessionToolBuilding).toEqual({});
    expect(roles(h.state.messages)).toEqual(['agent']);
    expect(h.store.loadSessions).not.toHaveBeenCalled();
  });
});

describe('errors', () => {
  it.each([
    ['shows a plain error and ends the task', 'Traceback: boom', ['error']],
    ['hides HTTP client noise but still ends the task', 'HTTP Request: POST https://x "200"', []],
    ['hides httpx noise', 'something httpx something', []],
  ])('%s', (_, message, shown) => {
    const h = harness();
    h.send({ type: 'error', message, session_id: 's1' }, { type: 'complete', session_id: 's1' });
    expect(roles(h.state.messages)).toEqual(shown);
    expect(h.state).toMatchObject({
      isRunning: false,
      _taskStartTime: null,
      _sessionCompletionHandled: { s1: true },
    });
    expect(h.state.sessionTaskStartTime.s1).toBeNull();
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
  });

  it('joins every error line of a run into its one error entry until complete', () => {
    const h = harness();
    h.send(out('Thought: working'));
    h.frame();
    h.send(
      { type: 'error', message: 'Traceback (most recent call last):', session_id: 's1' },
      out('late output'),
      { type: 'error', message: '  File "agent.py", line 3, in <module>', session_id: 's1' },
      { type: 'error', message: 'HTTP Request: POST https://x', session_id: 's1' },
      { type: 'error', message: "ModuleNotFoundError: No module named 'yaml'", session_id: 's1' },
      { type: 'complete', session_id: 's1' },
      { type: 'error', message: 'after complete', session_id: 's1' },
    );
    h.frame();
    expect(roles(h.state.messages)).toEqual(['agent', 'error']);
    expect(h.state.messages[1].content).toBe(
      'Traceback (most recent call last):\n  File "agent.py", line 3, in <module>\n' +
        "ModuleNotFoundError: No module named 'yaml'",
    );
    expect(h.state.messages[0].segments.map((s) => s.content)).toEqual(['working']);
    expect(h.state.isRunning).toBe(false);
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
  });

  it('shows warnings that follow done in one entry after the elapsed time, until complete', () => {
    const h = harness();
    h.send(out('Thought: ok'), { type: 'done', session_id: 's1' });
    h.send(
      { type: 'error', message: 'UserWarning: unclosed file', session_id: 's1' },
      { type: 'error', message: '  warnings.warn(msg)', session_id: 's1' },
      { type: 'complete', session_id: 's1' },
      { type: 'error', message: 'late', session_id: 's1' },
    );
    expect(roles(h.state.messages)).toEqual(['agent', 'done-info', 'error']);
    expect(h.state.messages[2].content).toBe('UserWarning: unclosed file\n  warnings.warn(msg)');
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
  });

  it('starts a new error entry for the next run', () => {
    const h = harness();
    h.send({ type: 'error', message: 'first run', session_id: 's1' });
    // The next send clears the finish mark and the run's error state.
    delete h.state._sessionCompletionHandled.s1;
    h.store.closeEventRun('s1');
    h.send({ type: 'error', message: 'second run', session_id: 's1' });
    expect(h.state.messages.map((m) => m.content)).toEqual(['first run', 'second run']);
  });

  it('never shows output lines mentioning httpx', () => {
    const h = harness();
    h.send(out('INFO httpx: request sent'), out('HTTP Request: GET'), out('kept'));
    h.frame();
    expect(h.state.messages[0].segments.map((s) => s.content)).toEqual(['kept']);
  });

  it('adds nothing to a background chat on its error', () => {
    const h = harness();
    h.send(out('Thought: bg', 's2'));
    h.frame();
    h.send({ type: 'error', message: 'boom', session_id: 's2' });
    expect(roles(h.state.sessionMessages.s2)).toEqual(['agent']);
    expect(h.state.messages).toHaveLength(0);
    expect(h.state.isRunning).toBe(true);
  });
});

describe('background sessions', () => {
  it('streams into their own list and finishes it there', () => {
    const h = harness();
    h.state.sessionTaskStartTime.s2 = 8_000;
    h.state.sessionRunning.s2 = true;
    h.send(out('Thought: mine'), out('🔄 Iteration 1', 's2'), out('Thought: theirs', 's2'));
    h.frame();
    expect(h.state.messages[0].segments[0].content).toBe('mine');
    expect(h.state.sessionMessages.s2[0]).toMatchObject({ label: '🔄 Iteration 1' });
    expect(h.store.follow).toHaveBeenCalledTimes(1);

    h.send({ type: 'done', session_id: 's2' });
    expect(roles(h.state.sessionMessages.s2)).toEqual(['agent', 'done-info']);
    expect(h.state.sessionMessages.s2[0].segments[0]._rendered).toBe(true);
    expect(h.state).toMatchObject({ isRunning: true, sessionRunning: { s1: true, s2: false } });
    expect(roles(h.state.messages)).toEqual(['agent']);
  });

  it('keeps output of a session of an earlier project out of the visible chat', () => {
    const h = harness();
    h.send(out('Thought: old project', 'old-session'));
    h.frame();
    expect(h.state.messages).toHaveLength(0);
    expect(h.state.sessionMessages['old-session'][0].segments[0].content).toBe('old project');
  });

  it('handles events without a session on the current view when none is selected', () => {
    const h = harness({ current: null });
    h.send(out('Thought: hi'));
    h.frame();
    h.send({ type: 'done' });
    expect(roles(h.state.messages)).toEqual(['agent']);
    expect(h.state._sessionCompletionHandled).toEqual({});
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
  });
});

describe('output batching and seg_content', () => {
  it('flushes queued output once per frame and before a segment replacement', () => {
    const h = harness();
    h.send(out('📋 Observation: raw'), out(' tail'));
    expect(h.frames).toHaveLength(1);
    expect(h.state.messages).toHaveLength(0);
    h.send({ type: 'seg_content', seg: 'observation', content: '{"stdout": "a"}', session_id: 's1' });
    const [seg] = h.state.messages[0].segments;
    expect(seg).toMatchObject({ content: 'a', _contentReplaced: true, _rendered: true });
    expect(markdownOf(seg, renderMd)).toBe('<md>a</md>');
    h.frame();
    expect(h.state.messages[0].segments).toHaveLength(1);
  });

  it('replaces the latest unreplaced segment of the type, then earlier ones, then appends', () => {
    const h = harness();
    h.send(out('📋 Observation: one'), out('Thought: t'), out('📋 Observation: two'));
    h.frame();
    const seg = (content) => ({ type: 'seg_content', seg: 'observation', content, session_id: 's1' });
    h.send(seg('{"stdout": "B"}'), seg('A'), seg('C'), {
      type: 'seg_content',
      seg: 'observation',
      content: '',
    });
    const block = h.state.messages[0];
    expect(block.segments.map((s) => [s.type, s.content])).toEqual([
      ['observation', 'A'],
      ['thought', 't'],
      ['observation', 'B'],
      ['observation', 'C'],
    ]);
    expect(block._currentSegType).toBe('observation');
  });

  it('cancels the pending live render of a replaced segment', () => {
    const h = harness();
    h.send(out('Thought: a'), out(' b'));
    h.frame();
    h.send({ type: 'seg_content', seg: 'thought', content: 'final' });
    vi.advanceTimersByTime(500);
    const [seg] = h.state.messages[0].segments;
    expect(seg).toMatchObject({ content: 'final', _mdTimer: null });
    expect(markdownOf(seg, renderMd)).toBe('<md>final</md>');
  });

  it('does nothing without an open block', () => {
    const h = harness();
    h.send({ type: 'seg_content', seg: 'thought', content: 'x' });
    expect(h.state.messages).toHaveLength(0);
  });
});

describe('tool results become jobs', () => {
  it.each([
    [
      'a job list merges each job by id',
      [{ jobs: [{ job_id: 'j1', status: 'running' }, { status: 'lost' }] }],
      { j1: { job_id: 'j1', status: 'running', command: 'old' } },
    ],
    ['a process id alone adds nothing', [{ process_id: 'p1' }], { j1: { job_id: 'j1', command: 'old' } }],
    [
      'a process id with a status adds a job',
      [{ process_id: 'p1', status: 'running' }],
      { j1: { job_id: 'j1', command: 'old' }, p1: { process_id: 'p1', status: 'running', job_id: 'p1' } },
    ],
    [
      'new fields win over old ones',
      [{ job_id: 'j1', status: 'completed' }],
      { j1: { job_id: 'j1', command: 'old', status: 'completed' } },
    ],
    ['invalid JSON is ignored', ['{not json'], { j1: { job_id: 'j1', command: 'old' } }],
  ])('%s', (_, contents, jobs) => {
    const h = harness();
    h.state.jobsBySession.s1 = new Map([['j1', { job_id: 'j1', command: 'old' }]]);
    for (const c of contents)
      h.send({ type: 'tool_result', content: typeof c === 'string' ? c : JSON.stringify(c) });
    expect(Object.fromEntries(h.state.jobsBySession.s1)).toEqual(jobs);
  });

  it('keeps jobs in the order they were first seen, numeric ids included', () => {
    const h = harness();
    h.send({ type: 'tool_result', content: JSON.stringify({ job_id: 'b', status: 'running' }) });
    h.send({ type: 'tool_result', content: JSON.stringify({ process_id: 12, status: 'running' }) });
    expect([...h.state.jobsBySession.s1.keys()]).toEqual(['b', '12']);
  });
});

describe('usage records', () => {
  it('replaces on usage and adds fields on task start, compaction and task end', () => {
    const h = harness();
    h.send({ type: 'task_start' });
    expect(h.state.usageBySession.s1).toEqual({ task_started_at: 10_000 });
    h.send({ type: 'usage', context_tokens: 5, budget_exceeded: true });
    expect(h.state.usageBySession.s1).toEqual({ type: 'usage', context_tokens: 5, budget_exceeded: true });
    expect(h.log.warn).toHaveBeenCalledWith('[velmir] token budget exceeded for', 's1');
    h.send({ type: 'compaction', cutoff_index: 4, tokens: 9, summary: 's', pruned: 1 });
    h.send({ type: 'task_end', usage: { calls: 3 }, status: 'ok' }, { type: 'task_end', status: 'ignored' });
    expect(h.state.usageBySession.s1).toMatchObject({
      context_tokens: 5,
      compaction: { cutoff_index: 4, tokens: 9, summary: 's', pruned: 1, at: 10_000 },
      total: { calls: 3 },
      task_status: 'ok',
    });
  });

  it('tracks a tool being built and clears the block status when it is done', () => {
    const h = harness();
    h.send(out('⏳ running tool'));
    h.frame();
    h.send({ type: 'tool_progress', state: 'building', name: 'write', chars: 10 });
    h.setClock(11_000);
    h.send({ type: 'tool_progress', state: 'building', chars: 20 });
    expect(h.state.sessionToolBuilding.s1).toEqual({ name: '', chars: 20, startedAt: 10_000 });
    h.send({ type: 'tool_progress', state: 'done' });
    expect(h.state.sessionToolBuilding.s1).toBeUndefined();
    expect(h.state.messages[0]._toolStatus).toBeNull();
  });
});

describe('compact_done', () => {
  it.each([
    [
      { status: 'compacted', cutoff_before: 10, cutoff_after: 4, tokens: 1200, pruned: 3 },
      '📦 Compacted: cutoff 10 → 4 · ~1200 tokens · 3 tool results pruned',
    ],
    [
      { status: 'compacted', cutoff_before: 2, cutoff_after: 1, summary: 'x', pruned: 0 },
      '📦 Compacted: cutoff 2 → 1 · ~0 tokens · summary',
    ],
    [{ status: 'skipped' }, 'Compaction: skipped'],
    [undefined, 'Compaction: noop'],
  ])('%j', (result, text) => {
    const h = harness();
    h.send({ type: 'compact_done', result, session_id: 'other' });
    expect(h.state.messages.at(-1)).toMatchObject({ role: 'system', content: text });
    expect(h.store.follow).toHaveBeenCalledTimes(1);
  });
});

describe('session announcements and logs', () => {
  it('adopts an announced session only when none is selected', () => {
    const h = harness({ current: null });
    h.send({ type: 'session_created', session_id: 'new' }, { type: 'session_switched', session_id: 'other' });
    expect(h.state.currentSession).toEqual({ sessionId: 'new', session_id: 'new', title: 'new' });
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
  });

  it('logs runtime info, tool errors, spills and reminders', () => {
    const h = harness();
    const info = { type: 'runtime_info', python: '3.11' };
    h.send(
      info,
      { type: 'tool_status', status: 'error' },
      { type: 'tool_status', status: 'ok' },
      { type: 'tool_spill' },
    );
    h.send([1, 2], null, { type: 'unknown' });
    expect(h.view.runtimeInfo).toBe(info);
    expect(h.log.info).toHaveBeenCalledWith('[velmir runtime]', info);
    expect(h.log.warn).toHaveBeenCalledWith('[velmir tool error]', 'unknown', 'tool_error', '');
    expect(h.log.warn).toHaveBeenCalledTimes(1);
    expect(h.log.info).toHaveBeenCalledWith('[velmir]', 'tool_spill', { type: 'tool_spill' });
  });
});
