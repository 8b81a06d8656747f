import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import MessageList from './MessageList.js';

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
