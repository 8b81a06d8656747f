import { SHORTCUT_PALETTE } from '../lib/texts.js';

const sessionIdOf = (s) => s?.sessionId || s?.session_id || '';
const two = (n) => String(n).padStart(2, '0');

// month-day hours:minutes:seconds in local time; a value the date parser refuses is shown as it is.
export function lastActivityText(value) {
  if (value == null || value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return String(value);
  return `${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(
    date.getMinutes(),
  )}:${two(date.getSeconds())}`;
}

export function sessionMetaText(record) {
  const cache = Number(record?.cacheHitRate) || 0;
  const cost = Number(record?.totalCost) || 0;
  let text = '';
  if (cache) text += `cache ${Math.round(cache * 100)}%`;
  if (cost) text += ` · ${cost.toFixed(2)}`;
  return text;
}

// @vue/component
export default {
  name: 'SessionPanel',
  props: {
    sessions: { type: Array, required: true },
    filteredSessions: { type: Array, required: true },
    currentSession: { type: Object, default: null },
    hiddenSessions: { type: Set, required: true },
    runningSessions: { type: Object, required: true },
    search: { type: String, default: '' },
    t: { type: Function, required: true },
  },
  emits: ['update:search', 'new', 'select', 'close'],
  computed: {
    paletteKey: () => SHORTCUT_PALETTE,
    rows() {
      return this.filteredSessions.filter((s) => !this.hiddenSessions.has(sessionIdOf(s)));
    },
    currentId() {
      return sessionIdOf(this.currentSession);
    },
  },
  methods: { sessionIdOf, lastActivityText, sessionMetaText },
  template: `
    <aside class="session-panel">
      <div class="session-head">
        <span class="session-head-title">{{ t('Sessions') }}</span>
        <button type="button" class="session-new" @click="$emit('new')">{{ t('New') }}</button>
      </div>
      <input class="session-search" type="search" :value="search" :placeholder="t('Search sessions') + '  (' + paletteKey + ')'"
        @input="$emit('update:search', $event.target.value)">
      <div class="session-list">
        <div v-for="s in rows" :key="sessionIdOf(s)" class="session-row" :data-session="sessionIdOf(s)"
          :class="{ active: currentId === sessionIdOf(s), running: runningSessions[sessionIdOf(s)] }"
          @click="$emit('select', s)">
          <div class="session-title">{{ s.title || sessionIdOf(s) }}</div>
          <div class="session-time">{{ lastActivityText(s.lastActivity) }}</div>
          <div v-if="sessionMetaText(s)" class="session-meta">{{ sessionMetaText(s) }}</div>
          <button type="button" class="session-hide" :title="t('Hide session')" :aria-label="t('Hide session')"
            @click.stop="$emit('close', s, $event)">×</button>
        </div>
        <div v-if="!rows.length" class="session-empty">{{ search.trim() ? t('No matching sessions') : t('No sessions yet') }}</div>
      </div>
    </aside>`,
};
