import {
  contextRingDash,
  formatPercent,
  formatUsageCost,
  formatUsageTokens,
  usageCachePercent,
  usageContextPercent,
  usageTaskTotal,
} from '../lib/usage.js';
import { SHORTCUT_PALETTE } from '../lib/texts.js';

// @vue/component
export default {
  name: 'UsageBar',
  props: {
    usage: { type: Object, required: true },
    t: { type: Function, required: true },
  },
  emits: ['open', 'palette'],
  computed: {
    paletteKey: () => SHORTCUT_PALETTE,
    fill() {
      return usageContextPercent(this.usage);
    },
    dash() {
      return contextRingDash(this.fill ?? 0);
    },
    tokens() {
      return formatUsageTokens(this.usage.context_tokens);
    },
    windowText() {
      return this.usage.context_window ? formatUsageTokens(this.usage.context_window) : '';
    },
    cache() {
      const rate = usageCachePercent(this.usage);
      return rate === null ? null : formatPercent(rate) + '%';
    },
    sessionTokens() {
      return usageTaskTotal(this.usage);
    },
    calls() {
      return Number(this.usage.total?.calls) || 0;
    },
    cost() {
      return formatUsageCost(this.usage.cost, this.usage.currency);
    },
  },
  methods: {
    formatUsageTokens,
    formatPercent,
  },
  template: `
    <div class="usage-bar">
      <button type="button" class="usage-pill" data-pill="context" :title="t('Context window usage')" @click="$emit('open')">
        <svg class="ctx-ring" width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
          <circle class="ctx-ring-track" cx="8" cy="8" r="6" />
          <circle class="ctx-ring-arc" cx="8" cy="8" r="6" :stroke-dasharray="dash" transform="rotate(-90 8 8)" />
        </svg>
        <span class="pill-label">{{ t('Context') }}</span>
        <span class="pill-value">{{ tokens }}<template v-if="windowText">/{{ windowText }}</template></span>
        <span v-if="fill !== null" class="pill-value pill-strong">{{ formatPercent(fill) }}%</span>
      </button>
      <button type="button" class="usage-pill" data-pill="cache" :title="t('Session cache hit rate')" @click="$emit('open')">
        <span class="pill-label">{{ t('Cache') }}</span>
        <span v-if="cache" class="pill-value">{{ cache }}</span>
        <span v-else class="pill-value muted">—</span>
      </button>
      <button v-if="sessionTokens" type="button" class="usage-pill" data-pill="session" :title="t('Session cumulative tokens')" @click="$emit('open')">
        <span class="pill-label">{{ t('Session') }}</span>
        <span class="pill-value">{{ formatUsageTokens(sessionTokens) }}</span>
        <span class="pill-value muted">{{ calls }} {{ t('calls') }}</span>
      </button>
      <button type="button" class="usage-pill" data-pill="cost" :title="t('Estimated cost')" @click="$emit('open')">
        <span class="pill-label">{{ t('cost') }}</span>
        <span class="pill-value pill-cost">{{ cost }}</span>
      </button>
      <span class="usage-spacer"></span>
      <button type="button" class="usage-pill usage-pill-shortcut" data-pill="palette" :title="paletteKey" @click="$emit('palette')">{{ paletteKey }}</button>
    </div>`,
};
