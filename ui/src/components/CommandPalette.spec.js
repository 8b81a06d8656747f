import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import CommandPalette from './CommandPalette.vue';

const t = (key) => key;
const open = () => mount(CommandPalette, { props: { t }, attachTo: document.body });
const labels = (w) => w.findAll('.palette-item').map((i) => i.find('.palette-label').text());
const selected = (w) => w.find('.palette-item.selected').attributes('data-id');

afterEach(() => (document.body.innerHTML = ''));

describe('command palette', () => {
  it('focuses the search, filters, and runs the selected entry with Enter', async () => {
    const w = open();
    const input = w.find('.palette-input');
    expect(document.activeElement).toBe(input.element);
    await input.trigger('keydown', { key: 'ArrowDown' });
    await input.trigger('keydown', { key: 'ArrowDown' });
    expect(selected(w)).toBe('usage');
    await input.setValue('cache');
    expect(labels(w)).toEqual(['Usage & cost']);
    expect(selected(w)).toBe('usage');
    await input.trigger('keydown', { key: 'Enter' });
    expect(w.emitted('run')).toEqual([['usage']]);
  });

  it('returns the selection to the first entry when the list changes; Enter on nothing does nothing', async () => {
    const w = open();
    const input = w.find('.palette-input');
    for (let i = 0; i < 9; i++) await input.trigger('keydown', { key: 'ArrowDown' });
    expect(selected(w)).toBe('help');
    await input.setValue('s');
    expect(selected(w)).toBe('new-session');
    await input.setValue('nothing matches');
    expect(labels(w)).toEqual([]);
    await input.trigger('keydown', { key: 'Enter' });
    expect(w.emitted('run')).toBeUndefined();
  });

  it('selects on hover, runs on click, closes on Escape', async () => {
    const w = open();
    const item = w.find('[data-id="theme"]');
    await item.trigger('mousemove');
    expect(selected(w)).toBe('theme');
    await item.trigger('click');
    await w.find('.palette-input').trigger('keydown', { key: 'Escape' });
    expect(w.emitted('run')).toEqual([['theme']]);
    expect(w.emitted('close')).toHaveLength(1);
  });

  it('is a named combobox whose active option follows the arrows', async () => {
    const w = open();
    const input = w.find('.palette-input');
    const list = w.find('.palette-list');
    expect(w.find('[role="dialog"]').attributes('aria-label')).toBe('Command Palette');
    expect(input.attributes()).toMatchObject({
      role: 'combobox',
      'aria-label': 'Command Palette',
      'aria-expanded': 'true',
      'aria-controls': list.attributes('id'),
    });
    expect(list.attributes()).toMatchObject({ role: 'listbox', 'aria-label': 'Commands' });
    const active = () => document.getElementById(input.attributes('aria-activedescendant'));
    expect(active().dataset.id).toBe('new-session');
    await input.trigger('keydown', { key: 'ArrowDown' });
    expect(active().dataset.id).toBe('settings');
    expect(active().getAttribute('aria-selected')).toBe('true');
    await input.setValue('nothing matches');
    expect(input.attributes('aria-activedescendant')).toBeUndefined();
  });
});
