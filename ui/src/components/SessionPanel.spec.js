import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import SessionPanel, { lastActivityText, sessionMetaText } from './SessionPanel.js';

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
