import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import UpdateNotice from './UpdateNotice.vue';

const info = { version: '1.9.0', download_url: 'x', notes: '', pub_date: '' };
const buttons = (w) => w.findAll('.update-actions button').map((b) => b.text());

describe('update notice', () => {
  it.each([
    ['idle', {}, 'Velmir 1.9.0 available', ['Download', '×']],
    ['downloading', { downloading: true, progress: { percent: 42.6 } }, 'Velmir 1.9.0 available', ['×']],
    ['done', { downloadedPath: '/d/V.dmg' }, 'Velmir 1.9.0 available', ['Open', 'Folder', '×']],
    ['error', { downloadError: 'HTTP 404' }, 'Download failed', ['Retry', '×']],
  ])('%s', (phase, props, title, expected) => {
    const w = mount(UpdateNotice, { props: { info, ...props } });
    expect(w.attributes('data-phase')).toBe(phase);
    expect(w.find('.update-title').text()).toBe(title);
    expect(buttons(w)).toEqual(expected);
  });

  it.each([
    ['1.9.0', '1.9.0'],
    ['9'.repeat(40), '9'.repeat(40)],
    ['9'.repeat(4000), '9'.repeat(39) + '…'],
    ['😀'.repeat(41), '😀'.repeat(39) + '…'],
  ])('bounds the version it shows (%#)', (version, shown) => {
    const w = mount(UpdateNotice, { props: { info: { ...info, version } } });
    expect(w.find('.update-title').text()).toBe(`Velmir ${shown} available`);
  });

  it('shows the rounded percentage and the website line while idle', async () => {
    const busy = mount(UpdateNotice, { props: { info, downloading: true, progress: { percent: 42.6 } } });
    expect(busy.find('.update-percent').text()).toBe('43%');
    expect(busy.find('.update-bar-fill').attributes('style')).toContain('width: 43%');
    const idle = mount(UpdateNotice, { props: { info } });
    expect(idle.find('.update-sub').text()).toMatch(/^or \S+/);
    await idle.find('.update-link').trigger('click');
    await idle.find('[data-action="download"]').trigger('click');
    expect(idle.emitted('website')).toHaveLength(1);
    expect(idle.emitted('download')).toHaveLength(1);
  });
});
