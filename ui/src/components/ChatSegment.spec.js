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

describe('the kind of a segment, which the agent names', () => {
  const classesOf = (type) => {
    const wrapper = mount(ChatSegment, {
      props: {
        seg: { type, content: '<b>bold</b> **md**\nsecond', _expanded: true, _rendered: true, createdAt: 0 },
        copyKey: 'k',
        t: (s) => s,
        helpers: { ...helpers, renderMeta: (t) => `<i>${t}</i>` },
      },
    });
    return { classes: wrapper.classes(), wrapper };
  };

  it.each([
    'x modal-overlay',
    'y update-toast',
    'meta modal-overlay',
    'observation ',
    '__proto__',
    'constructor',
    'toString',
    '',
    'other',
  ])('%j chooses no class of the page and is drawn as plain text', (type) => {
    const { classes, wrapper } = classesOf(type);
    expect(classes.sort()).toEqual(['seg', 'seg-other']);
    expect(wrapper.find('.seg-text').text()).toBe('<b>bold</b> **md**\nsecond');
    expect(wrapper.find('b').exists()).toBe(false);
    expect(wrapper.find('i').exists()).toBe(false);
  });

  it.each(['thought', 'thinking', 'action', 'observation', 'meta'])('%s keeps its own class', (type) => {
    expect(classesOf(type).classes).toContain(`seg-${type}`);
  });
});
