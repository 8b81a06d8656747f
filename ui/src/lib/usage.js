// Number formats and derived figures of a session's usage record, shared by the usage bar and dialog.
/** @import { UsageRecord, UsageTotals } from '../types.js' */

/** @param {unknown} value */
function num(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** @param {unknown} value */
function present(value) {
  return value !== undefined && value !== null;
}

/** @param {unknown} value */
export function formatUsageTokens(value) {
  const n = num(value);
  if (n >= 1_000_000) {
    const m = n / 1_000_000;
    return (Number.isInteger(m) ? String(m) : m.toFixed(2)) + 'M';
  }
  if (n >= 1000) return (n / 1000).toFixed(1) + 'k';
  return String(n);
}

/**
 * @param {unknown} cost
 * @param {unknown} currency
 */
export function formatUsageCost(cost, currency) {
  if (!present(cost)) return '—';
  const n = num(cost);
  const code = typeof currency === 'string' ? currency.toUpperCase() : '';
  const sign = code === 'CNY' || code === 'RMB' || currency === '¥' ? '¥' : '$';
  return sign + (n < 0.01 ? n.toFixed(4) : n.toFixed(2));
}

// Tenths of a per cent, written as a plain number: 30, 35.2.
/** @param {number} value */
export function formatPercent(value) {
  return String(Math.round(value * 10) / 10);
}

// Context fill in per cent (capped at 100), unrounded; null without a window.
/** @param {UsageRecord | null | undefined} usage */
function contextFillRaw(usage) {
  const window = num(usage?.context_window);
  if (!window) return null;
  return Math.min(100, (num(usage?.context_tokens) / window) * 100);
}

// One decimal for the bar.
/** @param {UsageRecord | null | undefined} usage */
export function usageContextPercent(usage) {
  const fill = contextFillRaw(usage);
  return fill === null ? null : Math.round(fill * 10) / 10;
}

// A whole number for the dialog.
/** @param {UsageRecord | null | undefined} usage */
export function usageContextWholePercent(usage) {
  const fill = contextFillRaw(usage);
  return fill === null ? null : Math.round(fill);
}

/** @param {UsageRecord | null | undefined} usage */
export function lastCallCachePercent(usage) {
  if (!present(usage?.cache_hit_rate)) return null;
  return Math.round(num(usage?.cache_hit_rate) * 100 * 10) / 10;
}

// The session's own cache rate when its totals carry the split, else the last call's rate.
/** @param {UsageRecord | null | undefined} usage */
export function usageCachePercent(usage) {
  const total = usage?.total;
  if (total && (present(total.cache_read) || present(total.uncached_input))) {
    const read = num(total.cache_read);
    const sum = read + num(total.uncached_input);
    if (sum > 0) return Math.round((read / sum) * 100 * 10) / 10;
  }
  return lastCallCachePercent(usage);
}

// Prompt plus output of the session; null when the totals carry neither.
/** @param {UsageRecord | null | undefined} usage */
export function usageTaskTotal(usage) {
  const total = usage?.total;
  if (!total || !(present(total.prompt_total) || present(total.output))) return null;
  return num(total.prompt_total) + num(total.output);
}

// The dash pattern of the context ring: its circumference is 37.7 (radius 6).
/** @param {unknown} fill */
export function contextRingDash(fill) {
  return `${num(fill) * 0.377} 37.7`;
}

// Detail rows of the usage dialog, [label key, value text], in display order.
/**
 * @param {UsageRecord | null | undefined} usage
 * @param {(key: string) => string} t
 * @returns {[string, string][]}
 */
export function usageDetailRows(usage, t) {
  const total = usage?.total;
  if (!total) return [];
  /** @type {[string, string][]} */
  const rows = [];
  const has = (/** @type {keyof UsageTotals} */ key) => present(total[key]);
  const rate = (/** @type {number | null} */ value) => (value === null ? '—' : formatPercent(value) + '%');
  if (has('prompt_total')) {
    rows.push([t('Session total'), formatUsageTokens(usageTaskTotal(usage) ?? 0)]);
    rows.push([t('Prompt total'), formatUsageTokens(total.prompt_total)]);
  }
  if (has('cache_read')) rows.push([t('Cached input'), formatUsageTokens(total.cache_read)]);
  if (has('uncached_input')) rows.push([t('Uncached input'), formatUsageTokens(total.uncached_input)]);
  if (has('output')) rows.push([t('Output'), formatUsageTokens(total.output)]);
  rows.push([t('Calls'), String(num(total.calls))]);
  if (has('prompt_total')) {
    rows.push([t('Session cache'), rate(usageCachePercent(usage))]);
    rows.push([t('Last call cache'), rate(lastCallCachePercent(usage))]);
  }
  return rows;
}

// The compaction line of the dialog, or null when the record has none.
/**
 * @param {UsageRecord | null | undefined} usage
 * @param {(key: string) => string} t
 */
export function compactionLine(usage, t) {
  const c = usage?.compaction;
  if (!c) return null;
  const kind = c.summary ? t('summary') : t('retrieval only');
  return `cutoff ${c.cutoff_index} · pruned ${num(c.pruned)} · ${kind}`;
}
