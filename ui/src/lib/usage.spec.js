import { describe, expect, it } from 'vitest';
import {
  compactionLine,
  contextRingDash,
  formatUsageCost,
  formatUsageTokens,
  usageCachePercent,
  usageContextPercent,
  usageContextWholePercent,
  usageDetailRows,
  usageTaskTotal,
} from './usage.js';

const t = (key) => key;

describe('token counts', () => {
  it.each([
    [2_000_000, '2M'],
    [1_250_000, '1.25M'],
    [1_234_567, '1.23M'],
    [45_000, '45.0k'],
    [128_000, '128.0k'],
    [1000, '1.0k'],
    [999, '999'],
    [0, '0'],
    [undefined, '0'],
    [null, '0'],
  ])('%s shows %s', (n, text) => {
    expect(formatUsageTokens(n)).toBe(text);
  });
});

describe('costs', () => {
  it.each([
    [0.004, 'cny', '¥0.0040'],
    [0.004, 'RMB', '¥0.0040'],
    [2, '¥', '¥2.00'],
    [1.5, undefined, '$1.50'],
    [1.5, 'usd', '$1.50'],
    [0.01, undefined, '$0.01'],
    [0, undefined, '$0.0000'],
    [undefined, 'cny', '—'],
    [null, undefined, '—'],
  ])('%s %s shows %s', (cost, currency, text) => {
    expect(formatUsageCost(cost, currency)).toBe(text);
  });
});

describe('derived figures', () => {
  it('fills the context to one decimal in the bar and a whole number in the dialog', () => {
    const usage = { context_tokens: 45_000, context_window: 128_000 };
    expect(usageContextPercent(usage)).toBe(35.2);
    expect(usageContextWholePercent(usage)).toBe(35);
    expect(usageContextPercent({ context_tokens: 300, context_window: 100 })).toBe(100);
    expect(usageContextPercent({ context_tokens: 300 })).toBeNull();
    expect(contextRingDash(50)).toBe('18.85 37.7');
  });

  it.each([
    [
      'session split wins over the last call',
      { cache_hit_rate: 0.9, total: { cache_read: 300, uncached_input: 700 } },
      30,
    ],
    [
      'an empty split falls back to the last call',
      { cache_hit_rate: 0.456, total: { cache_read: 0, uncached_input: 0 } },
      45.6,
    ],
    ['no totals: last call', { cache_hit_rate: 0.1234 }, 12.3],
    ['no rate at all', { cache_hit_rate: null, total: { calls: 2 } }, null],
  ])('cache rate: %s', (_name, usage, rate) => {
    expect(usageCachePercent(usage)).toBe(rate);
  });

  it('adds prompt and output for the session total only when the totals carry one', () => {
    expect(usageTaskTotal({ total: { prompt_total: 1000, output: 200 } })).toBe(1200);
    expect(usageTaskTotal({ total: { output: 5 } })).toBe(5);
    expect(usageTaskTotal({ total: { calls: 3 } })).toBeNull();
    expect(usageTaskTotal({})).toBeNull();
  });
});

describe('dialog rows', () => {
  it('lists every present total in order, the calls always', () => {
    const usage = {
      cache_hit_rate: 0.5,
      total: { prompt_total: 10_000, output: 500, cache_read: 4000, uncached_input: 6000, calls: 3 },
    };
    expect(usageDetailRows(usage, t)).toEqual([
      ['Session total', '10.5k'],
      ['Prompt total', '10.0k'],
      ['Cached input', '4.0k'],
      ['Uncached input', '6.0k'],
      ['Output', '500'],
      ['Calls', '3'],
      ['Session cache', '40%'],
      ['Last call cache', '50%'],
    ]);
  });

  it('shows only the calls for a seeded historical record', () => {
    expect(usageDetailRows({ historical: true, total: { calls: 4 } }, t)).toEqual([['Calls', '4']]);
    expect(usageDetailRows({ cost: 1 }, t)).toEqual([]);
  });

  it('writes the compaction line', () => {
    expect(compactionLine({ compaction: { cutoff_index: 7, summary: 'x' } }, t)).toBe(
      'cutoff 7 · pruned 0 · summary',
    );
    expect(compactionLine({ compaction: { cutoff_index: 2, pruned: 5, summary: '' } }, t)).toBe(
      'cutoff 2 · pruned 5 · retrieval only',
    );
    expect(compactionLine({}, t)).toBeNull();
  });
});
