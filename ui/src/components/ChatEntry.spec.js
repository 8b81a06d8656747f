import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import {
  LIVE_MARKDOWN_LIMIT,
  SEGMENT_HELD_MORE,
  SEGMENT_STEP,
  SEGMENT_WINDOW,
  TEXT_PIECE,
} from '../lib/segments.js';
import { createLiveMarkdown } from '../store/agentOutput.js';
import { createChatEvents } from '../store/chatEvents.js';
import { chatState } from '../store/chatEvents.fixture.js';
import ChatEntry from './ChatEntry.vue';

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

describe('the segments a block draws', () => {
  const segment = (i) => ({
    type: i % 2 ? 'observation' : 'action',
    content: `step ${i}`,
    createdAt: 0,
    _expanded: false,
  });
  const block = (n, role = 'agent') =>
    reactive({
      id: 7,
      role,
      label: '',
      [role === 'agent' ? 'segments' : 'items']: Array.from({ length: n }, (_, i) => segment(i)),
    });
  const mountBlock = (entry, props = {}) =>
    mount(ChatEntry, { props: { entry, t: (k) => k, helpers, isRunning: true, ...props } });
  const drawnSteps = (wrapper) => wrapper.findAll('.seg-body').map((b) => b.text());

  it.each(['agent', 'history-block'])('of a %s are the newest ones, older ones on request', async (role) => {
    const entry = block(1_000, role);
    const wrapper = mountBlock(entry);
    expect(drawnSteps(wrapper)).toEqual(Array.from({ length: SEGMENT_WINDOW }, (_, i) => `step ${950 + i}`));
    expect(wrapper.find('.show-earlier').text()).toBe('Show earlier steps (950)');
    await wrapper.find('.show-earlier').trigger('click');
    expect(wrapper.findAll('.seg')).toHaveLength(SEGMENT_WINDOW + SEGMENT_STEP);
    expect(drawnSteps(wrapper)[0]).toBe(`step ${1_000 - SEGMENT_WINDOW - SEGMENT_STEP}`);
    expect(wrapper.find('.show-earlier').text()).toBe(
      `Show earlier steps (${1_000 - SEGMENT_WINDOW - SEGMENT_STEP})`,
    );
  });

  it('keep their own index for the live mark and the copy key', async () => {
    const copied = [];
    const entry = block(120);
    const wrapper = mountBlock(entry, {
      helpers: { ...helpers, copyText: (text, key) => copied.push([text, key]) },
    });
    const segs = wrapper.findAll('.seg');
    expect(segs.at(-1).classes()).toContain('seg-live');
    expect(wrapper.findAll('.seg-live')).toHaveLength(1);
    // Every segment keeps its copy button for the keyboard; its icon and the time are drawn while
    // shown: under the pointer, or while the segment holds the focus.
    const shown = () => wrapper.findAll('.seg-actions-shown').length;
    expect(wrapper.findAll('.seg-copy')).toHaveLength(segs.length);
    expect([shown(), wrapper.findAll('.seg-copy svg, .seg-time').length]).toEqual([0, 0]);
    await segs[0].trigger('mouseenter');
    expect([shown(), wrapper.findAll('.seg-copy svg, .seg-time').length]).toEqual([1, 2]);
    await segs[0].trigger('mouseleave');
    await segs[1].find('.seg-copy').trigger('focusin');
    expect(segs[1].find('.seg-actions').classes()).toContain('seg-actions-shown');
    await segs[1].find('.seg-copy').trigger('focusout', { relatedTarget: segs[1].find('.seg-head').element });
    expect(shown()).toBe(1);
    await segs[1].find('.seg-head').trigger('focusout', { relatedTarget: null });
    expect(shown()).toBe(0);
    await segs[0].find('.seg-copy').trigger('click');
    expect(copied).toEqual([['step 70', 'seg-7-70']]);
  });

  it('follow a growing block, but stay drawn while the reader is scrolled up', async () => {
    const entry = block(60);
    const wrapper = mountBlock(entry);
    entry.segments.push(segment(60), segment(61));
    await nextTick();
    expect(drawnSteps(wrapper)[0]).toBe('step 12');
    expect(wrapper.findAll('.seg')).toHaveLength(SEGMENT_WINDOW);
    await wrapper.setProps({ holdDrawn: true });
    for (let i = 62; i < 90; i += 1) entry.segments.push(segment(i));
    await nextTick();
    expect(drawnSteps(wrapper)[0]).toBe('step 12');
    expect(drawnSteps(wrapper).at(-1)).toBe('step 89');
    // A long run goes on: what arrives is drawn up to a bound, the first drawn one stays.
    for (let i = 90; i < 1_000; i += 1) entry.segments.push(segment(i));
    await nextTick();
    expect(drawnSteps(wrapper)[0]).toBe('step 12');
    expect(wrapper.findAll('.seg')).toHaveLength(SEGMENT_WINDOW + SEGMENT_HELD_MORE);
    await wrapper.find('.show-earlier').trigger('click');
    expect(drawnSteps(wrapper)[0]).toBe('step 0');
    // Back at the bottom: the window is the newest again.
    await wrapper.setProps({ holdDrawn: false });
    expect(drawnSteps(wrapper)[0]).toBe(`step ${1_000 - SEGMENT_WINDOW - SEGMENT_STEP}`);
    expect(drawnSteps(wrapper).at(-1)).toBe('step 999');
  });

  it('drawn while the reader is scrolled up start from the newest', () => {
    const wrapper = mountBlock(block(500), { holdDrawn: true });
    expect(drawnSteps(wrapper)[0]).toBe(`step ${500 - SEGMENT_WINDOW}`);
    expect(drawnSteps(wrapper).at(-1)).toBe('step 499');
  });
});

describe('a long text of an entry', () => {
  const long = `${'q'.repeat(TEXT_PIECE - 10)}\n${'r'.repeat(TEXT_PIECE)}`;

  it.each([
    ['user', 'content', '.user-bubble'],
    ['error', 'content', '.error-block'],
    ['system', 'content', '.system-msg'],
    ['agent', 'label', '.agent-label'],
    ['agent', '_toolStatus', '.tool-status'],
  ])('%s %s is drawn a piece at a time', async (role, field, css) => {
    const entry = reactive({ id: 1, role, segments: [], [field]: long });
    const wrapper = mount(ChatEntry, { props: { entry, t: (k) => k, helpers } });
    const box = wrapper.find(css);
    expect(box.findAll('.text-piece').map((p) => p.element.textContent)).toEqual([
      long.slice(0, TEXT_PIECE - 9),
    ]);
    await box.find('.show-more').trigger('click');
    expect(
      box
        .findAll('.text-piece')
        .map((p) => p.element.textContent)
        .join(''),
    ).toBe(long);
  });

  it('short, is drawn as it is', () => {
    const entry = { id: 1, role: 'user', content: 'hello\nthere' };
    const wrapper = mount(ChatEntry, { props: { entry, t: (k) => k, helpers } });
    expect(wrapper.find('.user-bubble').element.textContent).toBe('hello\nthere');
  });
});
