import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { LIVE_MARKDOWN_LIMIT } from '../lib/segments.js';
import { createLiveMarkdown } from '../store/agentOutput.js';
import { createChatEvents } from '../store/chatEvents.js';
import { chatState } from '../store/chatEvents.fixture.js';
import ChatEntry from './ChatEntry.js';

const renderMd = (text) => `<md>${text}</md>`;

function chat({ msPerReading = 0, live = false } = {}) {
  let time = 0;
  const frames = [];
  const rendered = [];
  const state = chatState({
    messageWindow: 50,
    currentSession: { sessionId: 's1' },
    isRunning: true,
    sessionRunning: { s1: true },
  });
  state.sessionMessages.s1 = state.messages;
  const render = (text) => (rendered.push(text), renderMd(text));
  const markdown = live
    ? createLiveMarkdown({ renderMd: render })
    : { scheduleMarkdown: () => {}, cancelMarkdown: () => {} };
  const events = {
    state,
    view: { currentAgentBlockId: null },
    renderMd: render,
    loadSessions() {},
    follow() {},
  };
  Object.assign(
    events,
    createChatEvents(events, {
      requestFrame: (fn) => frames.push(fn),
      now: () => 1_000,
      // Time passes only when it is read, by msPerReading each time.
      clock: () => (time += msPerReading),
      liveMarkdown: markdown,
    }),
  );
  const frame = () => frames.splice(0).forEach((fn) => fn());
  return { state, events, frames, frame, rendered };
}

const helpers = {
  toggleSegmentExpand: () => {},
  segLines: (t) => t.split('\n').length,
  normalizeForMarkdown: (t) => t,
  renderCode: (t) => `<code>${t}</code>`,
  firstLine: (t) => t.split('\n')[0],
  renderMeta: (t) => t,
  copyText: () => {},
  formatTime: () => '',
  renderMd,
};

describe('a flood of events', () => {
  it('applies what a task cannot fit over the next frames, in arrival order', () => {
    const h = chat({ msPerReading: 3 });
    const sent = [];
    for (let i = 1; i <= 40; i += 1) sent.push({ type: 'output', content: `🔄 Iteration ${i}` });
    sent.push({ type: 'seg_content', seg: 'thought', content: 'final' }, { type: 'done' });
    sent.forEach((e) => h.events.handleAgentEvent(e));
    expect(h.events.pendingEventCount()).toBeGreaterThan(0);
    expect(h.state.isRunning).toBe(true);
    while (h.frames.length) h.frame();
    expect(h.state.messages.filter((m) => m.role === 'agent').map((m) => m.label)).toEqual(
      sent.slice(0, 40).map((e) => e.content),
    );
    // The replacement reached the block opened last, and the finish came after everything.
    expect(h.state.messages.at(-1).segments.map((s) => s.content)).toEqual(['final']);
    expect(h.state.isRunning).toBe(false);
  });

  it('renders no Markdown on finish, changes blocks in place, and renders a segment when it is shown', () => {
    const h = chat();
    for (let i = 0; i < 60; i += 1) {
      h.events.handleAgentEvent({ type: 'output', content: `🔄 Iteration ${i}` });
      h.events.handleAgentEvent({ type: 'output', content: `📋 Observation: **${i}**` });
    }
    while (h.frames.length) h.frame();
    expect(h.state.messages).toHaveLength(60);
    const before = h.state.messages.slice();
    h.events.handleAgentEvent({ type: 'done' });
    while (h.frames.length) h.frame();
    expect(h.rendered).toHaveLength(0);
    // Shown blocks are changed in place; those outside the window (50 entries) are compact copies.
    const after = h.state.messages.slice(0, 60);
    after.slice(10).forEach((entry, i) => expect(entry).toBe(before[i + 10]));
    const content = (e) => [e.id, e.label, e.segments.map((s) => [s.type, s.content, s.createdAt])];
    expect(after.slice(0, 10).map(content)).toEqual(before.slice(0, 10).map(content));
    const old = h.state.messages[0].segments[0];
    expect(old).toMatchObject({ _rendered: true, _mdHtml: '', _mdLazy: true, _expanded: false });

    const props = { entry: h.state.messages[0], t: (k) => k, helpers };
    const wrapper = mount(ChatEntry, { props });
    expect(wrapper.find('.seg-observation .seg-body').text()).toBe('📋 Observation: **0**');
    old._expanded = true;
    return wrapper.vm.$nextTick().then(() => {
      expect(wrapper.find('.seg-observation .agent-md').html()).toContain('<md>📋 Observation: **0**</md>');
    });
  });
});

describe('a thought that outgrows the live limit', () => {
  afterEach(() => vi.useRealTimers());

  it('shows its end while it grows past the limit and when the run ends', async () => {
    vi.useFakeTimers();
    const h = chat({ live: true });
    const out = (content) => h.events.handleAgentEvent({ type: 'output', content });
    out('🔄 Iteration 1');
    out('Thought: start');
    out(' **bold**');
    h.frame();
    vi.advanceTimersByTime(150);
    const props = { entry: h.state.messages[0], isRunning: true, t: (k) => k, helpers };
    const wrapper = mount(ChatEntry, { props });
    expect(wrapper.find('.seg-thought .agent-md').html()).toContain('<md>start **bold**</md>');
    // Later deliveries are later tasks.
    await nextTick();

    out(` ${'x'.repeat(LIVE_MARKDOWN_LIMIT)}`);
    out(' THE END');
    h.frame();
    vi.advanceTimersByTime(150);
    await nextTick();
    expect(wrapper.find('.seg-thought .seg-body').text()).toMatch(/THE END$/);

    h.events.handleAgentEvent({ type: 'complete' });
    while (h.frames.length) h.frame();
    await wrapper.setProps({ isRunning: false });
    expect(wrapper.find('.seg-thought .agent-md').html()).toMatch(/THE END<\/md>/);
  });
});

describe('a history block', () => {
  it('renders its thoughts when shown', () => {
    const entry = {
      id: 1,
      role: 'history-block',
      items: [{ type: 'thought', content: 'stored **thought**', createdAt: 1, _expanded: true }],
    };
    const wrapper = mount(ChatEntry, { props: { entry, t: (k) => k, helpers } });
    expect(wrapper.find('.seg-thought .agent-md').html()).toContain('<md>stored **thought**</md>');
  });
});
