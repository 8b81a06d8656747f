// How the jobs panel and strip name and judge a job record.
const KILLABLE = new Set(['running', 'backgrounded']);
export const JOB_CHIP_LIMIT = 6;

export function jobId(job) {
  return job?.job_id || job?.process_id || '';
}

export function isKillable(job) {
  return KILLABLE.has(job?.status);
}
