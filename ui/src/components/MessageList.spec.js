import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import MessageList from './MessageList.vue';

describe('the line of a tool being built', () => {
  it.each([
    ['a name of any size is cut to what a line shows', 'w'.repeat(1_000_000), 'w'.repeat(2_000)],
    ['a short name is whole', 'write_file', 'write_file'],
    ['a name that is not text shows nothing', { big: true }, ''],
  ])('%s', (_, name, shown) => {
    const wrapper = mount(MessageList, {
      props: {
        messages: [],
        currentToolBuilding: { name, chars: 3, startedAt: 0 },
        t: (k) => k,
        helpers: {},
      },
    });
    expect(wrapper.find('.tool-building-name').text()).toBe(shown);
  });
});

describe('what the list renders again', () => {
  const helpers = {
    segLines: () => 1,
    firstLine: (t) => t,
    renderMd: (t) => t,
    renderMeta: (t) => t,
    renderCode: (t) => t,
    normalizeForMarkdown: (t) => t,
    formatTime: () => '',
  };
  const seg = (content) => ({ type: 'thought', content, createdAt: 0, _expanded: true, _rendered: true });
  // Every kind of entry, an agent block between each.
  const entries = () =>
    reactive([
      { id: 1, role: 'user', content: 'task' },
      { id: 2, role: 'agent', label: '', segments: [seg('a'), seg('b')] },
      { id: 3, role: 'history-block', items: [seg('stored')] },
      { id: 4, role: 'agent', label: '', segments: [seg('c')] },
      { id: 5, role: 'system', content: 'note' },
      { id: 6, role: 'error', content: 'failed' },
      { id: 7, role: 'done-info', content: '✅ 3s' },
    ]);
  // The ids of the entries rendered again (not first drawn) while change() runs.
  async function renderedAgain(props, change) {
    const ids = [];
    const wrapper = mount(MessageList, {
      props: { t: (k) => k, helpers, ...props },
      global: {
        mixins: [
          {
            beforeUpdate() {
              if (this.$options.name === 'ChatEntry') ids.push(this.entry.id);
            },
          },
        ],
      },
    });
    ids.length = 0;
    await change(wrapper);
    return ids.sort();
  }

  it.each([
    ['the end of a run: the agent blocks, which show it', { isRunning: true }, { isRunning: false }, [2, 4]],
    ['a copy: the entry holding the copied segment', { copied: null }, { copied: 'seg-4-0' }, [4]],
    ['the copy mark going: that entry', { copied: 'seg-4-0' }, { copied: null }, [4]],
    ['a copy outside the chat: none', { copied: null }, { copied: 'pip install velmir' }, []],
  ])('%s', async (_, before, after, ids) => {
    const messages = entries();
    expect(await renderedAgain({ messages, ...before }, (w) => w.setProps(after))).toEqual(ids);
  });

  it('shows the copy mark and the live block as before', async () => {
    const wrapper = mount(MessageList, {
      props: { messages: entries(), isRunning: true, t: (k) => k, helpers },
    });
    expect(wrapper.findAll('.agent-live')).toHaveLength(2);
    expect(wrapper.findAll('.seg-live')).toHaveLength(2);
    await wrapper.setProps({ copied: 'seg-2-1', isRunning: false });
    expect(wrapper.findAll('.agent-live')).toHaveLength(0);
    expect(wrapper.findAll('.seg-copy').map((b) => b.text())).toContain('Copied!');
  });
});

describe('drawing a long list in steps', () => {
  afterEach(() => vi.restoreAllMocks());

  // The entries drawn after each frame, entries costing costMs each to draw.
  async function stepsOf(costMs) {
    let clock = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    const frames = [];
    vi.stubGlobal('requestAnimationFrame', (fn) => frames.push(fn));
    const messages = Array.from({ length: 200 }, (_, id) => ({ id, role: 'system', content: `m${id}` }));
    const wrapper = mount(MessageList, {
      props: { messages, t: (k) => k, helpers: {} },
      global: {
        mixins: [
          {
            mounted() {
              if (this.$options.name === 'ChatEntry') clock += costMs;
            },
          },
        ],
      },
      attachTo: document.body,
    });
    const drawn = [];
    while (frames.length) {
      frames.splice(0).forEach((fn) => fn());
      await nextTick();
      await nextTick();
      drawn.push(wrapper.findAll('.entry').length);
    }
    vi.unstubAllGlobals();
    wrapper.unmount();
    return drawn;
  }
  const stepSizes = (drawn) =>
    drawn
      .slice(1)
      .map((n, i) => n - drawn[i])
      .filter((n) => n > 0);

  it('draws all entries, in steps sized to what drawing them costs', async () => {
    const cheap = await stepsOf(0.1);
    expect(cheap.at(-1)).toBe(200);
    expect(Math.max(...stepSizes(cheap))).toBe(40);
    const costly = await stepsOf(10);
    expect(costly.at(-1)).toBe(200);
    // 30 ms a step: three entries of 10 ms, after the first step found the cost.
    expect(stepSizes(costly).slice(1)).toEqual(expect.arrayContaining([3]));
    expect(Math.max(...stepSizes(costly).slice(1))).toBe(3);
  });
});
