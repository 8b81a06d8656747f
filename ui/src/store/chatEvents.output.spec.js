import { describe, expect, it, vi } from 'vitest';
import { markdownOf } from '../lib/segments.js';
import { harness, out, renderMd, roles, useFakeTimers } from './chatEvents.fixture.js';

useFakeTimers();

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

  it('keeps one frame booked across early flushes, and the lines after them wait for it', () => {
    const h = harness();
    for (let i = 1; i <= 3; i += 1) {
      h.send(out(`🔄 Iteration ${i}/3`), out(`Thought: step ${i}`));
      h.send({ type: 'seg_content', seg: 'thought', content: `step ${i} done`, session_id: 's1' });
      h.send(out('📋 Observation: read'));
    }
    expect(h.frames).toHaveLength(1);
    expect(h.state.messages).toHaveLength(3);
    expect(h.state.messages[2].segments.map((s) => s.type)).toEqual(['thought']);
    h.frame();
    expect(h.state.messages.map((m) => m.segments.map((s) => [s.type, s.content]))).toEqual(
      [1, 2, 3].map((i) => [
        ['thought', `step ${i} done`],
        ['observation', '📋 Observation: read'],
      ]),
    );
    h.send(out(' more'));
    expect(h.frames).toHaveLength(1);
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
