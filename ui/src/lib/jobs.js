// How the jobs panel and strip name and judge a job record.
/** @import { JobRecord } from '../types.js' */
const KILLABLE = new Set(['running', 'backgrounded']);
export const JOB_CHIP_LIMIT = 6;

/**
 * @param {JobRecord | null | undefined} job
 * @returns {string | number}
 */
export function jobId(job) {
  return job?.job_id || job?.process_id || '';
}

/** @param {JobRecord | null | undefined} job */
export function isKillable(job) {
  return KILLABLE.has(job?.status ?? '');
}
