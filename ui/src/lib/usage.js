// Number formats and derived figures of a session's usage record, shared by the usage bar and dialog.

function num(value) {
  const n = Number(value);
  return Number.isFinite(n) ? n : 0;
}

function present(value) {
  return value !== undefined && value !== null;
}

export function formatUsageTokens(value) {
  const n = num(value);
  if (n >= 1_000_000) {
    const m = n / 1_000_000;
    return (Number.isInteger(m) ? String(m) : m.toFixed(2)) + 'M';
  }
  if (n >= 1000) return (n / 1000).toFixed(1) + 'k';
  return String(n);
}

export function formatUsageCost(cost, currency) {
  if (!present(cost)) return '—';
  const n = num(cost);
  const code = typeof currency === 'string' ? currency.toUpperCase() : '';
  const sign = code === 'CNY' || code === 'RMB' || currency === '¥' ? '¥' : '$';
  return sign + (n < 0.01 ? n.toFixed(4) : n.toFixed(2));
}

// Tenths of a per cent, written as a plain number: 30, 35.2.
export function formatPercent(value) {
  return String(Math.round(value * 10) / 10);
}

// Context fill in per cent (capped at 100), unrounded; null without a window.
function contextFillRaw(usage) {
  const window = num(usage?.context_window);
  if (!window) return null;
  return Math.min(100, (num(usage.context_tokens) / window) * 100);
}

// One decimal for the bar.
export function usageContextPercent(usage) {
  const fill = contextFillRaw(usage);
  return fill === null ? null : Math.round(fill * 10) / 10;
}

// A whole number for the dialog.
export function usageContextWholePercent(usage) {
  const fill = contextFillRaw(usage);
  return fill === null ? null : Math.round(fill);
}

export function lastCallCachePercent(usage) {
  if (!present(usage?.cache_hit_rate)) return null;
  return Math.round(num(usage.cache_hit_rate) * 100 * 10) / 10;
}

// The session's own cache rate when its totals carry the split, else the last call's rate.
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
export function usageTaskTotal(usage) {
  const total = usage?.total;
  if (!total || !(present(total.prompt_total) || present(total.output))) return null;
  return num(total.prompt_total) + num(total.output);
}

// The dash pattern of the context ring: its circumference is 37.7 (radius 6).
export function contextRingDash(fill) {
  return `${num(fill) * 0.377} 37.7`;
}

// Detail rows of the usage dialog, [label key, value text], in display order.
export function usageDetailRows(usage, t) {
  const total = usage?.total;
  if (!total) return [];
  const rows = [];
  const has = (key) => present(total[key]);
  const rate = (value) => (value === null ? '—' : formatPercent(value) + '%');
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
export function compactionLine(usage, t) {
  const c = usage?.compaction;
  if (!c) return null;
  const kind = c.summary ? t('summary') : t('retrieval only');
  return `cutoff ${c.cutoff_index} · pruned ${num(c.pruned)} · ${kind}`;
}
