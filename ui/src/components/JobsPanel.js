import { isKillable, jobId } from '../lib/jobs.js';
import VisibleText from './VisibleText.js';

// @vue/component
export default {
  name: 'JobsPanel',
  components: { VisibleText },
  props: {
    jobs: { type: Array, required: true },
    // job id → loaded log text; a Map or a plain object
    logs: { type: Object, default: () => ({}) },
    t: { type: Function, default: (key) => key },
  },
  emits: ['refresh', 'close', 'log', 'copy', 'kill', 'dismiss'],
  methods: {
    jobId,
    isKillable,
    // Every row has its own Log, Copy and Kill: each names its job for a screen reader and a tooltip.
    nameFor(action, job) {
      return this.t(action) + ' ' + jobId(job);
    },
    logOf(job) {
      const id = jobId(job);
      if (this.logs instanceof Map) return this.logs.get(id);
      // Ids come from job records: "constructor" or "__proto__" must not find Object's own members.
      return this.logs && Object.hasOwn(this.logs, id) ? this.logs[id] : undefined;
    },
  },
  template: `
    <div class="jobs-panel">
      <div class="jobs-head">
        <span class="jobs-title">Background jobs</span>
        <button type="button" class="btn btn-xs" data-action="refresh-jobs" @click="$emit('refresh')">Refresh</button>
        <button type="button" class="icon-btn" :aria-label="t('Close')" :title="t('Close')" data-action="close-jobs" @click="$emit('close')">×</button>
      </div>
      <div v-for="job in jobs" :key="jobId(job)" class="job-row" :data-job="jobId(job)" :data-status="job.status">
        <div class="job-line">
          <span class="job-status" :data-status="job.status">{{ job.status }}</span>
          <span class="job-id mono">{{ jobId(job) }}</span>
          <VisibleText class="job-command mono" :text="job.command || ''" />
          <span class="job-buttons">
            <button type="button" class="btn btn-xs" data-action="job-log" :title="nameFor('Show log of job', job)"
              :aria-label="nameFor('Show log of job', job)" @click="$emit('log', job)">Log</button>
            <button v-if="job.command" type="button" class="btn btn-xs" data-action="job-copy"
              :title="nameFor('Copy command of job', job)" :aria-label="nameFor('Copy command of job', job)" @click="$emit('copy', job)">Copy</button>
            <button v-if="isKillable(job)" type="button" class="btn btn-xs btn-kill" data-action="job-kill"
              :title="nameFor('Kill job', job)" :aria-label="nameFor('Kill job', job)" @click="$emit('kill', job)">Kill</button>
            <button v-if="job.status === 'interrupted'" type="button" class="btn btn-xs" data-action="job-dismiss"
              :title="nameFor('Dismiss job', job)" :aria-label="nameFor('Dismiss job', job)" @click="$emit('dismiss', job)">Dismiss</button>
          </span>
        </div>
        <div v-if="job.log_path" class="job-log-path mono"><VisibleText :text="job.log_path" /></div>
        <div v-if="job.status === 'interrupted'" class="job-note">Interrupted by app/process stop; review and rerun if safe.</div>
        <pre v-if="logOf(job) !== undefined" class="job-log">{{ logOf(job) }}</pre>
      </div>
    </div>`,
};
