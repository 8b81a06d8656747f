import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { translate } from '../lib/texts.js';
import ProjectRail from './ProjectRail.vue';

const projects = [
  { path: '/w/alpha', name: 'alpha' },
  { path: '/w/beta', name: 'beta' },
  { path: '/w/gamma', name: 'gamma' },
];

const rail = (language = 'en') =>
  mount(ProjectRail, {
    attachTo: document.body,
    props: { projects, currentPath: '/w/beta', envKnown: false, t: (k) => translate(language, k) },
  });

describe('ProjectRail', () => {
  it('is one list with a tab stop on the open project, moved with the arrow keys and opened with Enter or Space', async () => {
    const wrapper = rail();
    const items = () => wrapper.findAll('.rail-item');
    expect(wrapper.find('[role="listbox"]').exists()).toBe(true);
    expect(items().map((i) => [i.attributes('tabindex'), i.attributes('aria-selected')])).toEqual([
      ['-1', 'false'],
      ['0', 'true'],
      ['-1', 'false'],
    ]);
    items()[1].element.focus();
    const press = async (key) => {
      await wrapper.find('.rail-item:focus').trigger('keydown', { key });
    };
    await press('ArrowDown');
    expect(document.activeElement.dataset.path).toBe('/w/gamma');
    await press('ArrowDown');
    expect(document.activeElement.dataset.path).toBe('/w/gamma');
    await press('Home');
    expect(document.activeElement.dataset.path).toBe('/w/alpha');
    expect(items()[0].attributes('tabindex')).toBe('0');
    await press('Enter');
    await press('ArrowDown');
    await press(' ');
    expect(wrapper.emitted('select')).toEqual([[projects[0]], [projects[1]]]);
    expect(wrapper.emitted('close')).toBeUndefined();

    // a project opened later is put first: the keys follow the list, not the order items were drawn in
    await wrapper.setProps({ projects: [{ path: '/w/new', name: 'new' }, ...projects] });
    wrapper.find('[data-path="/w/new"]').element.focus();
    await press('ArrowDown');
    expect(document.activeElement.dataset.path).toBe('/w/alpha');
    wrapper.unmount();
  });

  it.each([
    ['en', ['Close /w/alpha', 'Open Project Folder', 'Help & Documentation', 'Settings']],
    ['zh', ['关闭 /w/alpha', '打开项目文件夹', '帮助与文档', '设置']],
  ])('names its icon buttons in %s', (language, names) => {
    const wrapper = rail(language);
    const buttons = ['.rail-close', '.rail-add', '[data-action="help"]', '[data-action="settings"]'].map(
      (css) => wrapper.find(css),
    );
    expect(buttons.map((b) => b.attributes('aria-label'))).toEqual(names);
    expect(buttons.map((b) => b.attributes('title'))).toEqual(names);
    wrapper.unmount();
  });
});
