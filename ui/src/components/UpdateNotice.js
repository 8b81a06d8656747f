import { MAKER_SITE_URL } from '../lib/settings.js';

const SITE_LABEL = MAKER_SITE_URL.replace(/^https?:\/\//, '').replace(/\/$/, '');
// The version comes from the update index: a long one is cut, not allowed to run off the window.
const VERSION_LIMIT = 40;

function shownVersion(version) {
  const chars = Array.from(String(version ?? ''));
  return chars.length > VERSION_LIMIT ? chars.slice(0, VERSION_LIMIT - 1).join('') + '…' : chars.join('');
}

// The floating notice of a new client version; the root shows it while the store says so.
// @vue/component
export default {
  name: 'UpdateNotice',
  props: {
    info: { type: Object, required: true },
    downloading: { type: Boolean, default: false },
    progress: { type: Object, default: () => ({ percent: 0, downloaded: 0, total: 0 }) },
    downloadedPath: { type: String, default: null },
    downloadError: { type: String, default: null },
  },
  emits: ['download', 'install', 'folder', 'dismiss', 'website'],
  data() {
    return { siteLabel: SITE_LABEL };
  },
  computed: {
    phase() {
      if (this.downloadError) return 'error';
      if (this.downloadedPath) return 'done';
      if (this.downloading) return 'downloading';
      return 'idle';
    },
    percent() {
      const p = Number(this.progress?.percent) || 0;
      return Math.round(p);
    },
    version() {
      return shownVersion(this.info.version);
    },
    barWidth() {
      return Math.max(0, Math.min(100, this.percent)) + '%';
    },
  },
  template: `
    <div class="update-toast" role="status" :data-phase="phase">
      <span class="update-icon" aria-hidden="true">📦</span>
      <div class="update-main">
        <div class="update-title">{{ phase === 'error' ? 'Download failed' : 'Velmir ' + version + ' available' }}</div>
        <div v-if="phase === 'idle'" class="update-sub">or <a href="#" class="update-link" @click.prevent="$emit('website')">{{ siteLabel }}</a></div>
        <div v-else-if="phase === 'downloading'" class="update-progress">
          <div class="update-bar"><div class="update-bar-fill" :style="{ width: barWidth }"></div></div>
          <span class="update-percent mono">{{ percent }}%</span>
        </div>
      </div>
      <div class="update-actions">
        <button v-if="phase === 'idle'" type="button" class="btn btn-xs btn-primary" data-action="download" @click="$emit('download')">Download</button>
        <template v-if="phase === 'done'">
          <button type="button" class="btn btn-xs btn-primary" data-action="install" @click="$emit('install')">Open</button>
          <button type="button" class="btn btn-xs" data-action="folder" @click="$emit('folder')">Folder</button>
        </template>
        <button v-if="phase === 'error'" type="button" class="btn btn-xs btn-primary" data-action="retry" @click="$emit('download')">Retry</button>
        <button type="button" class="icon-btn update-close" data-action="dismiss" aria-label="Dismiss" @click="$emit('dismiss')">×</button>
      </div>
    </div>`,
};
