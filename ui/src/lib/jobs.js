// How the jobs panel and strip name and judge a job record.
/** @import { JobRecord } from '../types.js' */
const KILLABLE = new Set(['running', 'backgrounded']);
export const JOB_CHIP_LIMIT = 6;

// A job's id as text: records and tool results may name it as a number, and the core takes and the
// page keys ids only as text.
/**
 * @param {JobRecord | null | undefined} job
 * @returns {string}
 */
export function jobId(job) {
  return String(job?.job_id || job?.process_id || '');
}

/** @param {JobRecord | null | undefined} job */
export function isKillable(job) {
  return KILLABLE.has(job?.status ?? '');
}
