import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { firstLine } from '../lib/format.js';
import { renderCode } from '../lib/markdown.js';
import ChatSegment from './ChatSegment.js';

const helpers = {
  toggleSegmentExpand: () => {},
  segLines: (t) => t.split('\n').length,
  normalizeForMarkdown: (t) => t,
  renderCode,
  firstLine,
  renderMeta: (t) => t,
  renderMd: (t) => t,
  copyText: () => {},
  formatTime: () => '',
};

function shown(seg) {
  const wrapper = mount(ChatSegment, {
    props: { seg: { createdAt: 0, _rendered: true, ...seg }, copyKey: 'k', t: (s) => s, helpers },
  });
  return wrapper.find('.seg-body').text();
}

describe('the one line of a collapsed segment', () => {
  const long = 'y'.repeat(1_000_000);

  it.each([
    ['observation', long, 2_000],
    ['action', `${long}\nmore`, 2_000],
    // a pair of surrogates is not cut in two
    ['observation', `${'y'.repeat(1_999)}😀${long}`, 1_999],
    ['observation', `short line\n${long}`, 10],
  ])('of a %s is at most what a window can show', (type, content, length) => {
    const text = shown({ type, content, _expanded: false });
    expect(text.length).toBe(length);
    expect(content.startsWith(text)).toBe(true);
  });

  it('is whole once the segment is expanded', () => {
    expect(shown({ type: 'observation', content: long, _expanded: true })).toBe(long);
  });
});
