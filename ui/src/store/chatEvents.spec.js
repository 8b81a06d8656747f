import { describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { markdownOf } from '../lib/segments.js';
import { harness, out, renderMd, roles, useFakeTimers } from './chatEvents.fixture.js';

useFakeTimers();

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

  it('shows the line a hint replaced under the hint, alone or joined to the run', () => {
    const hint = { type: 'error', message: 'pip3 install velmir', session_id: 's1' };
    const detail = "ModuleNotFoundError: No module named 'zzfakemod'";
    const cases = [
      { before: [], want: `pip3 install velmir\n${detail}` },
      {
        before: [{ type: 'error', message: 'Traceback (most recent call last):', session_id: 's1' }],
        want: `Traceback (most recent call last):\npip3 install velmir\n${detail}`,
      },
    ];
    for (const { before, want } of cases) {
      const h = harness();
      h.send(...before, { ...hint, detail }, { type: 'complete', session_id: 's1' });
      expect(h.state.messages.at(-1).content).toBe(want);
    }
    const h = harness();
    h.send({ ...hint, detail: { html: '<b>x</b>' } });
    expect(h.state.messages.at(-1).content).toBe('pip3 install velmir');
  });

  it('sends errors that follow done to the console only: the run stays a success', () => {
    const h = harness();
    h.send(out('Thought: ok'), { type: 'done', session_id: 's1' });
    h.send(
      { type: 'error', message: 'UserWarning: unclosed file', session_id: 's1' },
      { type: 'error', message: '  warnings.warn(msg)', session_id: 's1' },
      { type: 'complete', session_id: 's1' },
      { type: 'error', message: 'late', session_id: 's1' },
    );
    expect(roles(h.state.messages)).toEqual(['agent', 'done-info']);
    expect(h.log.warn.mock.calls.map((c) => c.at(-1))).toEqual([
      'UserWarning: unclosed file',
      '  warnings.warn(msg)',
      'late',
    ]);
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

  it("puts a background run's error lines into that session's own chat", () => {
    const h = harness();
    h.send(out('Thought: bg', 's2'));
    h.frame();
    h.send(
      { type: 'error', message: 'boom', session_id: 's2' },
      { type: 'error', message: 'line 2', session_id: 's2' },
    );
    expect(roles(h.state.sessionMessages.s2)).toEqual(['agent', 'error']);
    expect(h.state.sessionMessages.s2[1].content).toBe('boom\nline 2');
    expect(h.state.messages).toHaveLength(0);
    expect(h.state.isRunning).toBe(true);
  });
});
