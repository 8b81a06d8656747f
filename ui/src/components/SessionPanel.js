import { SHORTCUT_PALETTE } from '../lib/texts.js';
import { rowOffsets, rowsInView } from '../lib/windowedRows.js';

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

const hasMeta = (record) => Boolean(Number(record?.cacheHitRate) || Number(record?.totalCost));

// Row heights before the probe rows are measured (and where nothing is laid out, as in tests).
const FALLBACK_HEIGHTS = { plain: 46, meta: 61 };
// Rows drawn above and below the visible ones, so a wheel click never shows a gap.
const OVERSCAN = 6;

// The panel draws only the rows in view: a project can hold a hundred thousand sessions. Keyboard focus
// moves over the whole list (a roving tab stop on the list's options); the focused row is always drawn.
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
  data() {
    return { scrollTop: 0, viewHeight: 0, heights: { ...FALLBACK_HEIGHTS }, focusIndex: -1 };
  },
  computed: {
    paletteKey: () => SHORTCUT_PALETTE,
    rows() {
      const hidden = this.hiddenSessions;
      if (!hidden.size) return this.filteredSessions;
      return this.filteredSessions.filter((s) => !hidden.has(sessionIdOf(s)));
    },
    currentId() {
      return sessionIdOf(this.currentSession);
    },
    currentIndex() {
      const id = this.currentId;
      return id ? this.rows.findIndex((s) => sessionIdOf(s) === id) : -1;
    },
    offsets() {
      const { plain, meta } = this.heights;
      return rowOffsets(this.rows, (s) => (hasMeta(s) ? meta : plain));
    },
    // The row that takes Tab: the one last focused, else the current session, else the first.
    tabIndexRow() {
      if (this.focusIndex >= 0 && this.focusIndex < this.rows.length) return this.focusIndex;
      return this.currentIndex >= 0 ? this.currentIndex : 0;
    },
    drawn() {
      const view = this.viewHeight || 800;
      const [first, last] = rowsInView(this.offsets, this.scrollTop, view, OVERSCAN);
      const indexes = [];
      const tabRow = this.tabIndexRow;
      if (this.rows.length && tabRow < first) indexes.push(tabRow);
      for (let i = first; i < last; i += 1) indexes.push(i);
      if (this.rows.length && tabRow >= last) indexes.push(tabRow);
      return indexes.map((index) => ({ index, record: this.rows[index], id: sessionIdOf(this.rows[index]) }));
    },
    totalHeight() {
      return this.offsets[this.offsets.length - 1] || 0;
    },
  },
  watch: {
    rows() {
      this.focusIndex = -1;
    },
  },
  mounted() {
    this.measure();
    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.measure()) : null;
    this.observer?.observe(this.$refs.list);
  },
  beforeUnmount() {
    this.observer?.disconnect();
  },
  methods: {
    sessionIdOf,
    lastActivityText,
    sessionMetaText,
    // Heights of a row without and with the usage line, as the current text scale draws them.
    measure() {
      const list = this.$refs.list;
      this.viewHeight = list?.clientHeight || 0;
      const plain = this.$refs.probePlain?.offsetHeight;
      const meta = this.$refs.probeMeta?.offsetHeight;
      if (plain > 0 && meta > 0 && (plain !== this.heights.plain || meta !== this.heights.meta)) {
        this.heights = { plain, meta };
      }
    },
    onScroll() {
      this.scrollTop = this.$refs.list.scrollTop;
    },
    openFirst() {
      if (this.rows.length) this.$emit('select', this.rows[0]);
    },
    // Moves the keyboard focus to a row, scrolling it into view first so that it is drawn.
    focusRow(index) {
      if (!this.rows.length) return;
      const to = Math.max(0, Math.min(this.rows.length - 1, index));
      this.focusIndex = to;
      const list = this.$refs.list;
      const top = this.offsets[to];
      const bottom = this.offsets[to + 1];
      const view = list.clientHeight;
      if (top < list.scrollTop) list.scrollTop = top;
      else if (view && bottom > list.scrollTop + view) list.scrollTop = bottom - view;
      this.scrollTop = list.scrollTop;
      this.$nextTick(() => list.querySelector(`[data-index="${to}"]`)?.focus());
    },
    rowsPerPage() {
      const view = this.$refs.list?.clientHeight || 0;
      return Math.max(1, Math.floor(view / this.heights.plain) - 1);
    },
    onRowKey(event, index) {
      const record = this.rows[index];
      const moves = {
        ArrowDown: index + 1,
        ArrowUp: index - 1,
        Home: 0,
        End: this.rows.length - 1,
        PageDown: index + this.rowsPerPage(),
        PageUp: index - this.rowsPerPage(),
      };
      if (event.key in moves) {
        event.preventDefault();
        this.focusRow(moves[event.key]);
      } else if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        this.$emit('select', record);
      } else if (event.key === 'Delete') {
        event.preventDefault();
        this.$emit('close', record, event);
      }
    },
    onSearchKey(event) {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.openFirst();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        this.focusRow(this.tabIndexRow);
      }
    },
    onRowFocus(index) {
      this.focusIndex = index;
    },
    rowStyle(index) {
      return { transform: `translateY(${this.offsets[index]}px)` };
    },
  },
  template: `
    <aside class="session-panel">
      <div class="session-head">
        <span class="session-head-title" id="session-head-title">{{ t('Sessions') }}</span>
        <button type="button" class="session-new" @click="$emit('new')">{{ t('New') }}</button>
      </div>
      <input class="session-search" type="search" :value="search" :placeholder="t('Search sessions') + '  (' + paletteKey + ')'"
        :aria-label="t('Search sessions')" @input="$emit('update:search', $event.target.value)" @keydown="onSearchKey">
      <div ref="list" class="session-list" @scroll="onScroll">
        <div class="session-probe" aria-hidden="true">
          <div ref="probePlain"><div class="session-title">M</div><div class="session-time">0</div></div>
          <div ref="probeMeta"><div class="session-title">M</div><div class="session-time">0</div><div
            class="session-meta">0</div></div>
        </div>
        <div v-if="rows.length" class="session-window" role="listbox" aria-labelledby="session-head-title"
          :style="{ height: totalHeight + 'px' }">
          <div v-for="row in drawn" :key="row.id" class="session-row" role="option" :data-session="row.id"
            :data-index="row.index" :tabindex="row.index === tabIndexRow ? 0 : -1" :aria-selected="currentId === row.id"
            :aria-setsize="rows.length" :aria-posinset="row.index + 1" :style="rowStyle(row.index)"
            :class="{ active: currentId === row.id, running: runningSessions[row.id] }"
            @click="$emit('select', row.record)" @keydown="onRowKey($event, row.index)" @focus="onRowFocus(row.index)">
            <div class="session-title">{{ row.record.title || row.id }}</div>
            <div class="session-time">{{ lastActivityText(row.record.lastActivity) }}</div>
            <div v-if="sessionMetaText(row.record)" class="session-meta">{{ sessionMetaText(row.record) }}</div>
            <button type="button" class="session-hide" tabindex="-1" :title="t('Hide session')" :aria-label="t('Hide session')"
              @click.stop="$emit('close', row.record, $event)">×</button>
          </div>
        </div>
        <div v-else class="session-empty">{{ search.trim() ? t('No matching sessions') : t('No sessions yet') }}</div>
      </div>
    </aside>`,
};
