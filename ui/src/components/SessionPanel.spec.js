import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import SessionPanel, { lastActivityText, sessionMetaText } from './SessionPanel.vue';

const t = (key) => key;

describe('session rows', () => {
  it.each([
    ['2025-01-02T03:04:05', '01-02 03:04:05'],
    ['yesterday', 'yesterday'],
    ['', ''],
    [null, ''],
  ])('last activity %j shows %j', (value, shown) => {
    expect(lastActivityText(value)).toBe(shown);
  });

  it.each([
    [{ cacheHitRate: 0.456, totalCost: 0 }, 'cache 46%'],
    [{ cacheHitRate: 0.5, totalCost: 1.234 }, 'cache 50% · 1.23'],
    [{ cacheHitRate: 0, totalCost: 2 }, ' · 2.00'],
    [{ cacheHitRate: 0, totalCost: 0 }, ''],
  ])('usage line of %j is %j', (record, text) => {
    expect(sessionMetaText(record)).toBe(text);
  });
});

describe('SessionPanel', () => {
  const sessions = [
    { sessionId: 'a', title: 'First', lastActivity: '' },
    { session_id: 'b', title: '', lastActivity: '' },
    { sessionId: 'c', title: 'Third', lastActivity: '' },
  ];
  const panel = (props = {}) =>
    mount(SessionPanel, {
      props: {
        sessions,
        filteredSessions: sessions,
        currentSession: { sessionId: 'b' },
        hiddenSessions: new Set(['c']),
        runningSessions: { a: true },
        t,
        ...props,
      },
    });

  it('lists the visible sessions, marks the current and the running one, and keys rows by either id', () => {
    const rows = panel().findAll('.session-row');
    expect(rows.map((r) => r.find('.session-title').text())).toEqual(['First', 'b']);
    expect(rows[0].classes()).toContain('running');
    expect(rows[1].classes()).toContain('active');
  });

  it('reports select, and hide without select', async () => {
    const wrapper = panel();
    await wrapper.findAll('.session-hide')[0].trigger('click');
    expect(wrapper.emitted('close')[0][0]).toBe(sessions[0]);
    expect(wrapper.emitted('select')).toBeUndefined();
    await wrapper.findAll('.session-row')[1].trigger('click');
    expect(wrapper.emitted('select')[0][0]).toBe(sessions[1]);
  });

  it.each([
    ['', 'No sessions yet'],
    ['zzz', 'No matching sessions'],
  ])('with nothing to show and search %j it says %j', (search, text) => {
    const wrapper = panel({ filteredSessions: [], search });
    expect(wrapper.find('.session-empty').text()).toBe(text);
  });
});

describe('SessionPanel with a long list', () => {
  const many = Array.from({ length: 100000 }, (_, i) => ({
    sessionId: `s${i}`,
    title: `Session ${i}`,
    lastActivity: '',
    totalCost: i % 3 ? 0 : 1,
  }));
  const mountLong = (props = {}) =>
    mount(SessionPanel, {
      attachTo: document.body,
      props: {
        sessions: many,
        filteredSessions: many,
        currentSession: { sessionId: 's5' },
        hiddenSessions: new Set(),
        runningSessions: {},
        t,
        ...props,
      },
    });
  const focused = () => document.activeElement?.dataset?.session;
  const key = async (wrapper, name) => {
    await wrapper.find(`[data-session="${focused()}"]`).trigger('keydown', { key: name });
    await wrapper.vm.$nextTick();
  };

  it('draws only the rows in view, as options of one list with a single tab stop on the current one', () => {
    const wrapper = mountLong();
    const rows = wrapper.findAll('.session-row');
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThan(60);
    expect(wrapper.find('[role="listbox"]').exists()).toBe(true);
    expect(rows.every((r) => r.attributes('role') === 'option')).toBe(true);
    expect(
      rows.filter((r) => r.attributes('tabindex') === '0').map((r) => r.attributes('data-session')),
    ).toEqual(['s5']);
    expect(wrapper.find('[data-session="s5"]').attributes('aria-selected')).toBe('true');
    expect(wrapper.find('[data-session="s5"]').attributes('aria-setsize')).toBe('100000');
    wrapper.unmount();
  });

  it('moves the focus over the whole list with the keys, and opens or hides the focused row', async () => {
    const wrapper = mountLong();
    wrapper.find('[data-session="s5"]').element.focus();
    await key(wrapper, 'ArrowDown');
    expect(focused()).toBe('s6');
    await key(wrapper, 'End');
    expect(focused()).toBe('s99999');
    await key(wrapper, 'ArrowUp');
    expect(focused()).toBe('s99998');
    await key(wrapper, 'Enter');
    expect(wrapper.emitted('select').at(-1)[0]).toBe(many[99998]);
    await key(wrapper, ' ');
    expect(wrapper.emitted('select')).toHaveLength(2);
    await key(wrapper, 'Delete');
    expect(wrapper.emitted('close').at(-1)[0]).toBe(many[99998]);
    await key(wrapper, 'Home');
    expect(focused()).toBe('s0');
    await key(wrapper, 'ArrowUp');
    expect(focused()).toBe('s0');
    expect(wrapper.findAll('.session-row').length).toBeLessThan(60);
    wrapper.unmount();
  });

  it('opens the first match on Enter in the search, and moves into the list on ArrowDown', async () => {
    const matches = [many[42], many[4200]];
    const wrapper = mountLong({ filteredSessions: matches, search: '42' });
    const search = wrapper.find('.session-search');
    await search.trigger('keydown', { key: 'Enter' });
    expect(wrapper.emitted('select')).toEqual([[many[42]]]);
    await search.trigger('keydown', { key: 'ArrowDown' });
    await wrapper.vm.$nextTick();
    expect(focused()).toBe('s42');

    await wrapper.setProps({ filteredSessions: [] });
    await search.trigger('keydown', { key: 'Enter' });
    expect(wrapper.emitted('select')).toHaveLength(1);
    wrapper.unmount();
  });
});
