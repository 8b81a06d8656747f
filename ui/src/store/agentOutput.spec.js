import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive, watchEffect } from 'vue';
import { markdownOf } from '../lib/segments.js';
import { classifyChunk, createLiveMarkdown, routeOutputLine } from './agentOutput.js';

const renderMd = (text) => `<md>${text}</md>`;

function feed(chunks) {
  const block = { segments: [], _currentSegType: 'thought', _toolStatus: null };
  const scheduled = [];
  const ctx = { renderMd, now: () => 1000, scheduleMarkdown: (s) => scheduled.push(s) };
  for (const chunk of chunks) classifyChunk(block, chunk, ctx);
  return { block, scheduled };
}

const shape = (block) => block.segments.map((s) => [s.type, s.content]);

describe('classifyChunk', () => {
  it.each([
    [
      'continuation chunks glue on',
      ['Thought: I will', ' look', ' at it'],
      [['thought', 'I will look at it']],
    ],
    [
      'line-start characters open a new line',
      ['📋 Observation: ok', '✅ passed', ' ⚠️ warn'],
      [['observation', '📋 Observation: ok\n✅ passed\n ⚠️ warn']],
    ],
    [
      'each action marker opens a segment',
      ['Action: run', 'Action Input: {}'],
      [
        ['action', 'Action: run'],
        ['action', 'Action Input: {}'],
      ],
    ],
    ['🛠️ is an action marker', ['🛠️ shell', ' ls'], [['action', '🛠️ shell ls']]],
    [
      'thinking marker opens an empty thinking segment',
      ['💭 Thinking process:', 'Let me', ' see'],
      [['thinking', 'Let me see']],
    ],
    ['Chinese thinking marker', ['💭 思考过程', '想一想'], [['thinking', '想一想']]],
    [
      'thought after a marker-stripped thinking text stays empty',
      ['Thought: 💭 Thinking process'],
      [['thought', '']],
    ],
    ['🤖 Thinking... keeps its text', ['🤖 Thinking...'], [['thought', '🤖 Thinking...']]],
    ['meta marker', ['📊 Context monitor: 12k', ' more'], [['meta', '📊 Context monitor: 12k more']]],
    ['plain first chunk is a thought', ['hello'], [['thought', 'hello']]],
    ['types follow the last marker', ['Action: a', 'plain'], [['action', 'Action: aplain']]],
    ['markers are matched without trimming', ['  Action: x'], [['thought', '  Action: x']]],
    [
      'types change back and forth',
      ['Thought: a', '📤 Output: b', 'Thought: c'],
      [
        ['thought', 'a'],
        ['observation', '📤 Output: b'],
        ['thought', 'c'],
      ],
    ],
  ])('%s', (_, chunks, expected) => {
    expect(shape(feed(chunks).block)).toEqual(expected);
  });

  it('puts waiting and executing lines into the tool status until the next marker', () => {
    const { block } = feed(['Thought: a', '⏳ Waiting 3s  ']);
    expect(block._toolStatus).toBe('⏳ Waiting 3s');
    expect(block.segments).toHaveLength(1);
    classifyChunk(block, '🔧 Executing command: ls', { renderMd, now: () => 0, scheduleMarkdown: () => {} });
    expect(block._toolStatus).toBe('🔧 Executing command: ls');
    classifyChunk(block, ' more thought', { renderMd, now: () => 0, scheduleMarkdown: () => {} });
    expect(block._toolStatus).toBe('🔧 Executing command: ls');
    classifyChunk(block, 'Action: x', { renderMd, now: () => 0, scheduleMarkdown: () => {} });
    expect(block._toolStatus).toBeNull();
  });

  it('renders a thought or thinking once when the next segment starts, and schedules continuation chunks', () => {
    const { block, scheduled } = feed(['Thought: a', ' b', '📋 Observation: c', ' d', 'Action: e']);
    const [thought, observation, action] = block.segments;
    expect(thought).toMatchObject({ _rendered: true, _expanded: true });
    expect(markdownOf(thought, renderMd)).toBe('<md>a b</md>');
    expect(observation).toMatchObject({ _mdHtml: '', _rendered: true, _expanded: false });
    expect(action).toMatchObject({ _rendered: false, createdAt: 1000 });
    expect(scheduled).toEqual([thought, observation]);
  });
});

describe('live markdown', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('renders 150 ms after the first change and is not restarted by later chunks', () => {
    const onRendered = vi.fn();
    const { scheduleMarkdown } = createLiveMarkdown({ renderMd, onRendered });
    const seg = { type: 'thought', content: 'a', _contentReplaced: false };
    scheduleMarkdown(seg);
    vi.advanceTimersByTime(100);
    seg.content = 'ab';
    scheduleMarkdown(seg);
    vi.advanceTimersByTime(50);
    expect(seg).toMatchObject({ _mdHtml: '<md>ab</md>', _rendered: true, _mdTimer: null });
    expect(onRendered).toHaveBeenCalledTimes(1);
  });

  it('keeps the text of a segment due before the renderer is in, and renders it when the load ends', async () => {
    let loaded;
    let loading = new Promise((resolve) => (loaded = resolve));
    const { scheduleMarkdown } = createLiveMarkdown({ renderMd, rendererLoading: () => loading });
    const seg = { type: 'thought', content: 'a', _contentReplaced: false };
    scheduleMarkdown(seg);
    vi.advanceTimersByTime(150);
    expect(seg._rendered).toBeUndefined();
    seg.content = 'ab';
    loading = null;
    loaded();
    await Promise.resolve();
    vi.advanceTimersByTime(150);
    expect(seg).toMatchObject({ _mdHtml: '<md>ab</md>', _rendered: true });
  });

  it.each([
    ['action', 'x', false],
    ['meta', 'x', false],
    ['observation', 'x'.repeat(20_001), false],
    ['observation', 'x'.repeat(20_000), true],
    ['thinking', 'x', true],
  ])('%s of %i characters is rendered live: %s', (type, content, rendered) => {
    const { scheduleMarkdown } = createLiveMarkdown({ renderMd });
    const seg = { type, content, _contentReplaced: false };
    scheduleMarkdown(seg);
    vi.advanceTimersByTime(150);
    expect(Boolean(seg._mdHtml)).toBe(rendered);
  });

  it('leaves final and cancelled segments alone, and survives a failing render', () => {
    const { scheduleMarkdown, cancelMarkdown } = createLiveMarkdown({
      renderMd: () => {
        throw new Error('x');
      },
    });
    const final = { type: 'thought', content: 'a', _contentReplaced: true };
    const cancelled = { type: 'thought', content: 'a', _contentReplaced: false };
    const failing = { type: 'thought', content: 'a', _contentReplaced: false, _mdHtml: '' };
    scheduleMarkdown(final);
    scheduleMarkdown(cancelled);
    cancelMarkdown(cancelled);
    scheduleMarkdown(failing);
    vi.advanceTimersByTime(1000);
    expect(final._mdTimer).toBeUndefined();
    expect(cancelled._mdHtml).toBeUndefined();
    expect(failing).toMatchObject({ _mdHtml: '', _mdTimer: null });
  });
});

describe('routeOutputLine', () => {
  function setup() {
    const state = reactive({
      messages: [],
      hiddenSessions: new Set(),
      sessionMessages: {},
      sessionAgentBlockIds: {},
    });
    const view = { currentAgentBlockId: null };
    const follow = vi.fn();
    const ctx = { state, view, renderMd, now: () => 5, scheduleMarkdown: () => {}, follow };
    return { state, view, follow, ctx };
  }

  it('opens a block per iteration in the current view and classifies the rest into it', () => {
    const { state, view, ctx, follow } = setup();
    routeOutputLine(ctx, null, 'stray');
    routeOutputLine(ctx, null, '⏳ waiting');
    routeOutputLine(ctx, null, 'text 🔄 Iteration 2/300 more  ');
    routeOutputLine(ctx, null, 'Thought: x');
    expect(state.messages.map((m) => [m.role, m.label, m.segments.length])).toEqual([
      ['agent', '', 1],
      ['agent', 'text 🔄 Iteration 2/300 more', 1],
    ]);
    expect(state.messages[0]._toolStatus).toBeNull();
    expect(view.currentAgentBlockId).toBe(state.messages[1].id);
    expect(follow).toHaveBeenCalled();
  });

  it('keeps what is shown up to date for a block opened in an earlier task', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { state, ctx } = setup();
    const live = createLiveMarkdown({ renderMd });
    const run = { ...ctx, scheduleMarkdown: live.scheduleMarkdown, cancelMarkdown: live.cancelMarkdown };
    // Stands in for the list drawing the newest block, after the task as the page does.
    let shown = null;
    const stop = watchEffect(() => {
      const block = state.messages.at(-1);
      const seg = block?.segments.at(-1);
      shown = seg ? [block._toolStatus, seg.content, seg._mdHtml] : null;
    });
    routeOutputLine(run, null, '🔄 Iteration 1');
    routeOutputLine(run, null, 'Thought: a');
    routeOutputLine(run, null, 'b');
    await nextTick();
    expect(shown).toEqual([null, 'ab', '']);
    routeOutputLine(run, null, 'c');
    routeOutputLine(run, null, '⏳ waiting');
    await nextTick();
    expect(shown).toEqual(['⏳ waiting', 'abc', '']);
    vi.advanceTimersByTime(150);
    await nextTick();
    expect(shown).toEqual(['⏳ waiting', 'abc', '<md>abc</md>']);
    stop();
    vi.useRealTimers();
  });

  it('builds a background session list without touching the view', () => {
    const { state, view, ctx, follow } = setup();
    routeOutputLine(ctx, 's2', 'Thought: a');
    routeOutputLine(ctx, 's2', '🔄 Iteration 1');
    routeOutputLine(ctx, 's2', 'Thought: b');
    const list = state.sessionMessages.s2;
    expect(list.map((m) => m.segments.map((s) => s.content))).toEqual([['a'], ['b']]);
    expect(state.sessionAgentBlockIds.s2).toBe(list[1].id);
    expect(state.messages).toHaveLength(0);
    expect(view.currentAgentBlockId).toBeNull();
    expect(follow).not.toHaveBeenCalled();
  });
});
