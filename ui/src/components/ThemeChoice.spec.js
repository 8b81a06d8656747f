import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import ThemeChoice from './ThemeChoice.vue';

afterEach(() => (document.body.innerHTML = ''));

describe('the theme choice', () => {
  it('is one tab stop, the checked radio, and the arrows check and focus the next one', async () => {
    const w = mount(ThemeChoice, { props: { mode: 'light', t: (k) => k }, attachTo: document.body });
    const radios = () => w.findAll('[role="radio"]');
    expect(radios().map((r) => r.attributes('tabindex'))).toEqual(['-1', '0', '-1']);
    const steps = [
      ['ArrowRight', 'dark'],
      ['ArrowDown', 'system'],
      ['ArrowLeft', 'dark'],
    ];
    for (const [key, mode] of steps) {
      await w.find('[tabindex="0"]').trigger('keydown', { key });
      expect(w.emitted('change').at(-1)).toEqual([mode]);
      await w.setProps({ mode });
      expect(document.activeElement).toBe(w.find(`[data-theme-value="${mode}"]`).element);
      expect(w.find('[tabindex="0"]').attributes('aria-checked')).toBe('true');
    }
  });
});
