import { JOB_CHIP_LIMIT, jobId } from '../lib/jobs.js';

// @vue/component
export default {
  name: 'JobsStrip',
  props: {
    jobs: { type: Array, required: true },
    open: { type: Boolean, default: false },
  },
  emits: ['toggle'],
  computed: {
    chips() {
      return this.jobs.slice(0, JOB_CHIP_LIMIT);
    },
  },
  methods: {
    jobId,
    // The chip's font is monospaced: the status with its " · " takes this many characters.
    statusWidth(job) {
      return String(job.status ?? '').length + 3;
    },
  },
  template: `
    <div class="jobs-strip">
      <button type="button" class="jobs-toggle" :class="{ active: open }" :aria-expanded="open" data-action="toggle-jobs"
        @click="$emit('toggle')">Jobs {{ jobs.length }}</button>
      <span v-for="job in chips" :key="jobId(job)" class="job-chip" :data-status="job.status"
        :title="jobId(job) + ' · ' + job.status" :style="{ minWidth: 'calc(16px + ' + (statusWidth(job) + 2) + 'ch)' }"><span
        class="job-chip-id" :style="{ maxWidth: 'calc(100% - ' + statusWidth(job) + 'ch)' }">{{ jobId(job) }}</span><span
        class="job-chip-status"> · {{ job.status }}</span></span>
    </div>`,
};
