// @vue/component
export default {
  name: 'MessageList',
  props: {
    messages: { type: Array, required: true },
    isRunning: { type: Boolean, default: false },
    currentToolBuilding: { type: Object, default: null },
    now: { type: Number, default: 0 },
    taskStartedAt: { type: Number, default: null },
    copied: { type: String, default: null },
    t: { type: Function, required: true },
    helpers: { type: Object, required: true },
  },
  methods: {
    elapsed(start) {
      if (start == null || this.now < start) return '';
      return `${Math.floor((this.now - start) / 1000)}s`;
    },
    label(seg, history) {
      if (seg.type === 'observation' || seg.type === 'action') {
        const n = this.helpers.segLines(seg.content);
        const name = this.t(seg.type === 'action' ? 'Action' : 'Observation');
        return n > 4 ? `${name} ${n} ${this.t('lines')}` : name;
      }
      if (seg.type === 'thinking') return this.t('Thinking');
      if (history && seg.type === 'done') return this.t('Done');
      return seg.type;
    },
    segClass(seg, entry, i) {
      const live = entry.role === 'agent' && this.isRunning && i === entry.segments.length - 1;
      return ['seg', `seg-${seg.type}`, { 'seg-collapsed': !seg._expanded, 'seg-live': live }];
    },
    body(seg, history) {
      const h = this.helpers;
      switch (seg.type) {
        case 'thought':
          if (history) return { html: seg._mdHtml || h.renderMd(seg.content) };
          return seg._expanded && seg._rendered && seg._mdHtml
            ? { html: seg._mdHtml }
            : { text: h.normalizeForMarkdown(seg.content) };
        case 'thinking':
        case 'observation':
        case 'done':
          if (history)
            return seg._expanded && seg._mdHtml ? { html: seg._mdHtml } : { text: h.firstLine(seg.content) };
          return seg._expanded && seg._rendered && seg._mdHtml
            ? { html: seg._mdHtml }
            : { text: seg._expanded ? seg.content : h.firstLine(seg.content) };
        case 'action':
          return { html: h.renderCode(seg._expanded ? seg.content : h.firstLine(seg.content)) };
        default:
          return { html: h.renderMeta(seg._expanded ? seg.content : h.firstLine(seg.content)) };
      }
    },
  },
  template: `
    <div class="message-list">
      <div v-for="entry in messages" :key="entry.id" class="entry" :class="'entry-' + entry.role">
        <div v-if="entry.role === 'user'" class="user-bubble">{{ entry.content }}</div>
        <div v-else-if="entry.role === 'agent' || entry.role === 'history-block'" class="agent-block"
          :class="{ 'agent-live': entry.role === 'agent' && isRunning }">
          <div v-if="entry.label" class="agent-label iter-label">{{ entry.label }}</div>
          <div v-for="(seg, i) in (entry.role === 'agent' ? entry.segments : entry.items)" :key="i"
            :class="segClass(seg, entry, i)">
            <div v-if="seg.type !== 'thought'" class="seg-head"
              :title="seg._expanded ? 'Click to collapse' : 'Click to expand'" @click="helpers.toggleSegmentExpand(seg)">
              <span class="seg-chevron">▶</span> {{ label(seg, entry.role === 'history-block') }}
            </div>
            <template v-for="b in [body(seg, entry.role === 'history-block')]" :key="'b'">
              <div v-if="b.html !== undefined" class="seg-body agent-md" :class="{ 'agent-obs': seg.type === 'observation' }" v-html="b.html"></div>
              <pre v-else class="seg-body seg-text">{{ b.text }}</pre>
            </template>
            <div v-if="seg.type !== 'done'" class="seg-actions">
              <button type="button" class="seg-copy" title="Copy" aria-label="Copy" @click="helpers.copyText(seg.content, 'seg-' + entry.id + '-' + i)">
                <template v-if="copied === 'seg-' + entry.id + '-' + i">Copied!</template>
                <svg v-else viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round"
                  stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2" /><path
                  d="M5 15H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1" /></svg>
              </button>
              <span class="seg-time">{{ helpers.formatTime(seg.createdAt) }}</span>
            </div>
          </div>
          <div v-if="entry._toolStatus" class="tool-status">{{ entry._toolStatus }}</div>
        </div>
        <div v-else-if="entry.role === 'done-info'" class="done-info">{{ entry.content }}</div>
        <div v-else-if="entry.role === 'system'" class="system-msg">{{ entry.content }}</div>
        <div v-else-if="entry.role === 'error'" class="error-block">
          <div class="error-label">{{ t('Error') }}</div>
          <pre class="agent-pre">{{ entry.content }}</pre>
        </div>
      </div>
      <div v-if="currentToolBuilding" class="tool-building">
        <span class="spinner"></span> ⏳ Building
        <span class="shimmer-text tool-building-name">{{ currentToolBuilding.name }}</span>
        {{ elapsed(currentToolBuilding.startedAt) }}
        <span v-if="currentToolBuilding.chars > 0">({{ currentToolBuilding.chars }} chars)</span>
      </div>
      <div v-else-if="isRunning" class="running-line"><span class="spinner"></span> {{ t('Working') }} {{ elapsed(taskStartedAt) }}</div>
    </div>`,
};
