import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, isReactive, nextTick, toRaw } from 'vue';
import { markdownOf } from '../lib/segments.js';
import { createAppStore } from './index.js';
import { visibleMessages } from './chat.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// The store alone, with a core API that answers commands from a table, frames run by hand and a clock
// that advances a little at each reading (so a slice of event handling fills up).
function store(answers = {}) {
  const frames = [];
  const calls = [];
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      calls.push([command, args]);
      return answers[command] ?? null;
    }),
    listen: async () => () => {},
  };
  const win = {
    document,
    navigator,
    localStorage,
    requestAnimationFrame: (fn) => frames.push(fn),
  };
  const s = createAppStore({ coreApi, win });
  s.state.settings.apiKey = 'sk-test';
  s.state.currentProject = { path: '/p', name: 'p' };
  s.adoptNewSession('s1', 's1');
  const frame = () => frames.splice(0).forEach((fn) => fn(0));
  return { store: s, state: s.state, frames, frame, calls };
}

let time = 0;
beforeEach(() => {
  time = 0;
  vi.spyOn(performance, 'now').mockImplementation(() => (time += 2));
});
afterEach(() => vi.restoreAllMocks());

const line = (i) => ({ type: 'output', content: `📋 Observation: line ${i}`, session_id: 's1' });

describe('Stop', () => {
  it('applies every event that arrived before it, and nothing after', async () => {
    const h = store({ run_task: 'started' });
    h.state.inputMessage = 'flood';
    await h.store.sendMessage();
    h.store.handleAgentEvent({ type: 'output', content: '🔄 Iteration 1', session_id: 's1' });
    for (let i = 0; i < 100; i += 1) h.store.handleAgentEvent(line(i));
    const stopped = h.store.cancelTask();
    for (let i = 100; i < 110; i += 1) h.store.handleAgentEvent(line(i));
    h.store.handleAgentEvent({ type: 'error', message: 'KeyboardInterrupt', session_id: 's1' });
    await stopped;
    while (h.frames.length) h.frame();

    const agent = h.state.messages.filter((m) => m.role === 'agent');
    const lines = agent.flatMap((b) => b.segments.map((s) => s.content)).join('\n');
    expect(lines.match(/line \d+/g)).toEqual(Array.from({ length: 100 }, (_, i) => `line ${i}`));
    expect(h.state.messages.map((m) => m.role)).toEqual(['user', 'agent', 'done-info']);
    expect(h.state.messages.at(-1).content).toBe('⏹ Task stopped');
    expect(h.state.isRunning).toBe(false);
  });
});

describe('the shown window', () => {
  it('is the newest entries, reactive, and follows entries added to the chat', () => {
    const h = store();
    const window = computed(() => visibleMessages(h.state));
    for (let i = 0; i < 450; i += 1) h.state.messages.push({ id: i, role: 'system', content: `m${i}` });
    expect(window.value).toHaveLength(200);
    expect(window.value[0].content).toBe('m250');
    expect(window.value.every((entry) => isReactive(entry))).toBe(true);
    h.state.messages.push({ id: 450, role: 'system', content: 'newest' });
    expect(window.value.at(-1).content).toBe('newest');
    h.state.messages.splice(449, 1, { id: 451, role: 'system', content: 'replaced' });
    expect(window.value.at(-2).content).toBe('replaced');
    h.state.messageWindow = 400;
    expect(window.value).toHaveLength(400);
    h.state.messages = [];
    expect(window.value).toHaveLength(0);
  });
});

describe('leaving a session', () => {
  it('gives back the HTML only its drawing held, and shows the same when it is shown again', async () => {
    const h = store();
    const seg = (type, html) => ({
      type,
      content: `**${type}**`,
      _mdHtml: html,
      _rendered: true,
      _expanded: true,
    });
    h.state.messages.push(
      { id: 1, role: 'agent', label: '', segments: [seg('observation', '<b>observation</b>')] },
      { id: 2, role: 'history-block', items: [seg('thought', '<b>t</b>'), seg('observation', '<b>o</b>')] },
    );
    const drawn = h.state.messages.map(toRaw);
    h.store.adoptNewSession('s2', 's2');
    await nextTick();
    const [agent, history] = h.state.sessionMessages.s1;
    // New plain objects: the reactive records the drawn ones gathered are let go.
    expect(toRaw(agent)).not.toBe(drawn[0]);
    expect(toRaw(history)).not.toBe(drawn[1]);
    expect(agent.segments[0]).toMatchObject({ _mdHtml: '', _mdLazy: true });
    await h.store.loadMarkdown();
    expect(markdownOf(agent.segments[0], h.store.renderMd)).toContain('<strong>observation</strong>');
    expect(history.items.map((i) => i._mdHtml)).toEqual([undefined, '<b>o</b>']);
  });
});
