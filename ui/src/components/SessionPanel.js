import { formatTime } from '../lib/format.js';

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
    rows() {
      return this.filteredSessions.filter((s) => !this.hiddenSessions.has(s.sessionId));
    },
  },
  methods: {
    lastActivity(value) {
      if (!value) return '';
      return formatTime(value) || String(value);
    },
  },
  template: `
    <aside class="session-panel">
      <div class="session-head">
        <span>{{ t('Sessions') }}</span>
        <button type="button" class="session-new" @click="$emit('new')">{{ t('New') }}</button>
      </div>
      <input class="session-search" :value="search" :placeholder="t('Search sessions') + '  (⌘K)'"
        @input="$emit('update:search', $event.target.value)">
      <div v-for="s in rows" :key="s.sessionId" class="session-row"
        :class="{ active: currentSession && currentSession.sessionId === s.sessionId, running: runningSessions[s.sessionId] }"
        @click="$emit('select', s)">
        <div class="session-title">{{ s.title || s.sessionId }}</div>
        <div class="session-time">{{ lastActivity(s.lastActivity) }}</div>
        <button type="button" class="session-hide" :title="t('Hide session')" @click.stop="$emit('close', s, $event)">×</button>
      </div>
      <div v-if="!rows.length" class="session-empty">{{ search.trim() ? t('No matching sessions') : t('No sessions yet') }}</div>
    </aside>`,
};
