import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MessageList from './MessageList.js';

const ENTRY_PX = 50;

// jsdom lays nothing out: the list is as high as its entries at ENTRY_PX each, its box viewPx.
function withLayout(viewPx) {
  // No frame comes: what is drawn is the first frame's.
  vi.stubGlobal('requestAnimationFrame', () => 1);
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function height() {
    return this.classList.contains('message-list') ? this.querySelectorAll('.entry').length * ENTRY_PX : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function height() {
    return this.firstElementChild?.classList.contains('message-list') ? viewPx : 0;
  });
}

function mountList(count) {
  const messages = Array.from({ length: count }, (_, i) => ({ id: i + 1, role: 'system', content: `m${i}` }));
  const wrapper = mount(MessageList, {
    props: { messages, t: (s) => s, helpers: {} },
    attachTo: document.body,
  });
  return { wrapper, texts: () => wrapper.findAll('.entry').map((e) => e.text()), messages };
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  document.body.innerHTML = '';
});

describe('the first frame of a long list', () => {
  // The later frames draw the rest of the window as before.
  it.each([
    ['a few entries fill the view', 240, 5],
    ['short entries: more are drawn until the view is full', 600, 15],
    ['a view taller than the list', 10_000, 100],
  ])('%s', async (_name, viewPx, drawn) => {
    withLayout(viewPx);
    const { wrapper, texts, messages } = mountList(100);
    await flushPromises();
    expect(texts()).toEqual(messages.slice(-drawn).map((m) => m.content));
    wrapper.unmount();
  });
});
