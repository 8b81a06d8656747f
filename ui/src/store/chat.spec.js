import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from './index.js';

// The store alone, with a bridge that answers commands from a table, frames run by hand and a clock
// that advances a little at each reading (so a slice of event handling fills up).
function store(answers = {}) {
  const frames = [];
  const calls = [];
  const bridge = {
    invoke: async (command, args) => {
      calls.push([command, args]);
      return answers[command] ?? null;
    },
    listen: async () => () => {},
  };
  const win = {
    document,
    navigator,
    localStorage,
    requestAnimationFrame: (fn) => frames.push(fn),
  };
  const s = createAppStore({ bridge, win });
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
