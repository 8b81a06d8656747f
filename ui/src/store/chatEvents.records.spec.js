import { describe, expect, it } from 'vitest';
import { harness, out, useFakeTimers } from './chatEvents.fixture.js';

useFakeTimers();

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

  // Any line the agent prints may claim to be a tool's progress.
  it('takes a tool name only as text and a count only as a number', () => {
    const h = harness();
    h.send({ type: 'tool_progress', state: 'building', name: { toString: 1 }, chars: '9e9' });
    expect(h.state.sessionToolBuilding.s1).toEqual({ name: '', chars: 0, startedAt: 10_000 });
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
    h.send({ type: 'compact_done', result, session_id: 's1' });
    expect(h.state.messages.at(-1)).toMatchObject({ role: 'system', content: text });
    expect(h.store.follow).toHaveBeenCalledTimes(1);
  });

  it("goes to its own session's chat, not the one shown", () => {
    const h = harness();
    h.send({ type: 'compact_done', result: { status: 'skipped' }, session_id: 'other' });
    expect(h.state.messages).toHaveLength(0);
    expect(h.state.sessionMessages.other).toMatchObject([{ role: 'system', content: 'Compaction: skipped' }]);
    expect(h.store.follow).not.toHaveBeenCalled();
  });
});

describe('session announcements and logs', () => {
  it('adopts an announced session only when none is selected', () => {
    const h = harness({ current: null });
    h.send({ type: 'session_created', session_id: 'new' }, { type: 'session_switched', session_id: 'other' });
    expect(h.state.currentSession).toEqual({ sessionId: 'new', session_id: 'new', title: 'new' });
    expect(h.store.loadSessions).toHaveBeenCalledTimes(1);
    // Its output is shown, in its own list.
    h.send(out('Thought: hello', 'new'));
    h.frame();
    expect(h.state.messages).toBe(h.state.sessionMessages.new);
    expect(h.state.messages[0].segments[0].content).toBe('hello');
  });

  it('leaves an announced session of a run started in the project the user has left', () => {
    const h = harness({ current: null });
    Object.assign(h.view, { runOpening: 1, projectOpening: 2 });
    h.send({ type: 'session_switched', session_id: 'a1' });
    expect(h.state.currentSession).toBe(null);
    expect(h.store.loadSessions).not.toHaveBeenCalled();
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
