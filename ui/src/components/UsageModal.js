import {
  compactionLine,
  formatPercent,
  formatUsageCost,
  formatUsageTokens,
  lastCallCachePercent,
  usageCachePercent,
  usageContextWholePercent,
  usageDetailRows,
} from '../lib/usage.js';

// @vue/component
export default {
  name: 'UsageModal',
  props: {
    usage: { type: Object, default: null },
    t: { type: Function, required: true },
  },
  emits: ['close'],
  computed: {
    contextTokens() {
      return formatUsageTokens(this.usage?.context_tokens);
    },
    contextLine() {
      const fill = usageContextWholePercent(this.usage);
      if (fill === null) return '—';
      return `${fill}% of ${formatUsageTokens(this.usage.context_window)}`;
    },
    sessionCache() {
      const rate = usageCachePercent(this.usage);
      return rate === null ? '—' : formatPercent(rate) + '%';
    },
    lastCall() {
      const rate = lastCallCachePercent(this.usage);
      return rate === null ? '—' : formatPercent(rate) + '%';
    },
    // A record seeded from the session list holds the session's totals and no call of this run.
    sessionOnly() {
      return Boolean(this.usage?.historical);
    },
    call() {
      if (this.sessionOnly && !this.usage.usage) return { io: '—', uncached: '' };
      const u = this.usage?.usage ?? {};
      return {
        io: `↑${formatUsageTokens(u.prompt_total)} ↓${formatUsageTokens(u.output)}`,
        uncached: `uncached ${formatUsageTokens(u.uncached_input)}`,
      };
    },
    cost() {
      return formatUsageCost(this.usage?.cost, this.usage?.currency);
    },
    rows() {
      return usageDetailRows(this.usage, this.t);
    },
    compaction() {
      return compactionLine(this.usage, this.t);
    },
  },
  template: `
    <div class="modal-overlay usage-overlay" @mousedown.self="$emit('close')">
      <div class="modal usage-modal" role="dialog" aria-modal="true">
        <div class="modal-head">
          <h2 class="modal-title">{{ t('Usage') }}</h2>
          <button type="button" class="icon-btn" aria-label="Close" data-action="close-usage" @click="$emit('close')">×</button>
        </div>
        <div class="modal-body">
          <p v-if="!usage" class="usage-empty">{{ t('No usage data for this session yet') }}</p>
          <template v-else>
            <div class="usage-cards">
              <div class="usage-card" data-card="context">
                <div class="usage-card-label">{{ t('Context window') }}</div>
                <div class="usage-card-value">{{ contextTokens }}</div>
                <div class="usage-card-sub">{{ contextLine }}</div>
              </div>
              <div class="usage-card" data-card="cache">
                <div class="usage-card-label">{{ t('Session cache') }}</div>
                <div class="usage-card-value">{{ sessionCache }}</div>
                <div class="usage-card-sub">{{ t('last call') }} {{ lastCall }}</div>
              </div>
              <div class="usage-card" data-card="call">
                <div class="usage-card-label">{{ t('This call') }}</div>
                <div class="usage-card-value">{{ call.io }}</div>
                <div class="usage-card-sub">{{ call.uncached }}</div>
              </div>
              <div class="usage-card" data-card="cost">
                <div class="usage-card-label">{{ t('Estimated cost') }}</div>
                <div class="usage-card-value pill-cost">{{ cost }}</div>
                <div class="usage-card-sub">{{ sessionOnly ? t('session total') : t('this call') }}</div>
              </div>
            </div>
            <table v-if="rows.length || compaction" class="usage-rows">
              <tbody>
                <tr v-for="row in rows" :key="row[0]"><th>{{ row[0] }}</th><td class="mono">{{ row[1] }}</td></tr>
                <tr v-if="compaction"><th>{{ t('Compaction') }}</th><td class="mono">{{ compaction }}</td></tr>
              </tbody>
            </table>
          </template>
          <p class="form-hint usage-tip">{{ t('Tip: a low cache hit rate usually means the prompt prefix changed (system prompt, tools, or compaction).') }}</p>
        </div>
      </div>
    </div>`,
};
