import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import UsageBar from './UsageBar.vue';
import UsageModal from './UsageModal.vue';

const t = (key) => key;
const pill = (w, name) => w.find(`[data-pill="${name}"]`);
// The pill's parts, as the eye reads them (the gaps between them are styled, not typed).
const pillText = (w, name) =>
  pill(w, name)
    .findAll('span')
    .map((s) => s.text())
    .join(' ');

describe('usage bar', () => {
  it('shows context, cache, session and cost, and opens the palette from the last pill', async () => {
    const usage = {
      context_tokens: 45000,
      context_window: 128000,
      cache_hit_rate: 0.9,
      cost: 0.004,
      currency: 'cny',
      total: { cache_read: 300, uncached_input: 700, prompt_total: 1000, output: 250, calls: 4 },
    };
    const w = mount(UsageBar, { props: { usage, t } });
    expect(pillText(w, 'context')).toBe('Context 45.0k/128.0k 35.2%');
    expect(pill(w, 'context').find('.ctx-ring-arc').attributes('stroke-dasharray')).toBe(
      `${35.2 * 0.377} 37.7`,
    );
    expect(pillText(w, 'cache')).toBe('Cache 30%');
    expect(pillText(w, 'session')).toBe('Session 1.3k 4 calls');
    expect(pillText(w, 'cost')).toBe('cost ¥0.0040');
    await pill(w, 'cache').trigger('click');
    await pill(w, 'palette').trigger('click');
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(['open', 'palette']));
    expect(w.emitted('open')).toHaveLength(1);
  });

  it('leaves out what a seeded record lacks', () => {
    const w = mount(UsageBar, { props: { usage: { cost: 1.5, historical: true, total: { calls: 2 } }, t } });
    expect(pillText(w, 'context')).toBe('Context 0');
    expect(pillText(w, 'cache')).toBe('Cache —');
    expect(pill(w, 'session').exists()).toBe(false);
    expect(pillText(w, 'cost')).toBe('cost $1.50');
  });
});

describe('usage dialog', () => {
  it('shows the cards and the detail rows', () => {
    const usage = {
      context_tokens: 45000,
      context_window: 128000,
      cache_hit_rate: 0.25,
      cost: 1.5,
      usage: { prompt_total: 2000, output: 300 },
      total: { prompt_total: 5000, output: 800, calls: 3 },
      compaction: { cutoff_index: 12, pruned: 2, summary: 'text' },
    };
    const w = mount(UsageModal, { props: { usage, t } });
    const card = (name) => w.find(`[data-card="${name}"]`).text();
    expect(card('context')).toBe('Context window45.0k35% of 128.0k');
    expect(card('cache')).toBe('Session cache25%last call 25%');
    expect(card('call')).toBe('This call↑2.0k ↓300uncached 0');
    expect(card('cost')).toBe('Estimated cost$1.50this call');
    const rows = w.findAll('.usage-rows tr').map((r) => [r.find('th').text(), r.find('td').text()]);
    expect(rows).toEqual([
      ['Session total', '5.8k'],
      ['Prompt total', '5.0k'],
      ['Output', '800'],
      ['Calls', '3'],
      ['Session cache', '25%'],
      ['Last call cache', '25%'],
      ['Compaction', 'cutoff 12 · pruned 2 · summary'],
    ]);
  });

  it("shows a session loaded from history as the session's total, not as a call", () => {
    const usage = {
      cost: 2.5,
      cache_hit_rate: 0.4,
      context_tokens: 0,
      historical: true,
      total: { calls: 7 },
    };
    const w = mount(UsageModal, { props: { usage, t } });
    const card = (name) => w.find(`[data-card="${name}"]`).text();
    expect(card('call')).toBe('This call—');
    expect(card('cost')).toBe('Estimated cost$2.50session total');
  });

  it('says so without a record, and closes on the background or ×', async () => {
    const w = mount(UsageModal, { props: { usage: null, t } });
    expect(w.text()).toContain('No usage data for this session yet');
    await w.find('.usage-modal').trigger('mousedown');
    expect(w.emitted('close')).toBeUndefined();
    await w.find('.usage-overlay').trigger('mousedown');
    await w.find('[data-action="close-usage"]').trigger('click');
    expect(w.emitted('close')).toHaveLength(2);
  });
});

describe('shortcut hints', () => {
  it.each(['en', 'zh'])('name the Ctrl key in %s', async (language) => {
    const { translate } = await import('../lib/texts.js');
    const { default: SessionPanel } = await import('./SessionPanel.vue');
    const { default: CommandPalette } = await import('./CommandPalette.vue');
    const tr = (key) => translate(language, key);
    const bar = mount(UsageBar, { props: { usage: { total: {} }, t: tr } });
    expect(pill(bar, 'palette').text()).toBe('Ctrl+K');
    // Named with what it does, after the shortcut it shows.
    const name = `Ctrl+K ${tr('Command Palette')}`;
    expect(pill(bar, 'palette').attributes()).toMatchObject({ title: name, 'aria-label': name });
    const panel = mount(SessionPanel, {
      props: {
        sessions: [],
        filteredSessions: [],
        hiddenSessions: new Set(),
        runningSessions: {},
        search: '',
        t: tr,
      },
    });
    expect(panel.find('.session-search').attributes('placeholder')).toMatch(/ \(Ctrl\+K\)$/);
    const palette = mount(CommandPalette, { props: { t: tr } });
    expect(palette.text()).toContain('Ctrl+,');
    for (const w of [bar, panel, palette]) expect(w.html()).not.toContain('⌘');
  });
});
