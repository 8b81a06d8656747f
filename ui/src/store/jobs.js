// Background jobs of the agent: the current session's job map, polling, and the panel's actions.
import { jobId } from '../lib/jobs.js';
import { failureText } from '../lib/errors.js';
import { newId } from './entryIds.js';
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */
/** @import { AppState, JobRecord } from '../types.js' */

// The current session's jobs in the order their ids were first added: a session's jobs live in a Map,
// where a plain object would put digit-only ids ("7", "10") first in numeric order.
/**
 * @param {Pick<AppState, 'currentSession' | 'jobsBySession'>} state
 * @returns {JobRecord[]}
 */
export function currentJobs(state) {
  const sid = state.currentSession?.sessionId;
  return sid ? [...(state.jobsBySession[sid]?.values() ?? [])] : [];
}

/** @type {ReadonlySet<string | undefined>} */
const FINISHED = new Set(['completed', 'failed', 'cancelled', 'interrupted']);
const IDLE_POLL_MS = 30_000;

// deps: { clipboard } (a function giving the clipboard)
/**
 * @param {StoreCore} core
 * @param {{ clipboard?: () => Pick<Clipboard, 'writeText'> }} [deps]
 */
export function createJobs(core, { clipboard = () => navigator.clipboard } = {}) {
  const store = /** @type {AppStore} */ (core);
  const { state, view } = store;
  const currentSessionId = () => state.currentSession?.sessionId || '';

  // Gives the session whose job map it refreshed, or '' when it could not. A listing answered after the
  // user left the project is dropped: its job ids may name other jobs in the project opened since.
  async function refreshJobs() {
    const project = state.currentProject;
    // Taken before the call: the answer belongs to this session even if the user opens another.
    const sid = currentSessionId();
    if (!project || !sid) return '';
    const asked = view.projectOpening;
    try {
      const list = await store.invoke('list_jobs', { projectPath: project.path });
      if (view.projectOpening !== asked) return '';
      const map = new Map(state.jobsBySession[sid]);
      for (const job of Array.isArray(list) ? list : []) {
        // Records may name the id as a number; the map and the event handler key it as text.
        const id = jobId(job);
        if (!id || state._dismissedJobs.get(id)) continue;
        map.set(id, { ...map.get(id), ...job, job_id: id });
      }
      state.jobsBySession[sid] = map;
      return sid;
    } catch (e) {
      console.error('refreshJobs:', failureText(e));
      return '';
    }
  }

  // Whether a poll is in flight. A listing slower than the 5 s tick (a project holding thousands of
  // records marked running, each probed with its own `kill -0`) stacked polls until they held every worker.
  let polling = false;

  // One tick of the 5 s poll: refresh, then announce jobs that have just finished. A tick that finds the
  // previous poll still waiting is skipped.
  // The news goes to the chat of the session polled for, which the user may have left meanwhile.
  async function pollJobs() {
    if (!state.currentProject || polling) return;
    polling = true;
    let sid = '';
    try {
      sid = await refreshJobs();
    } finally {
      polling = false;
    }
    if (!sid) return;
    const chat = state.sessionMessages[sid];
    const previous = state._jobStatuses;
    /** @type {Map<string, string | undefined>} */
    const fresh = new Map();
    for (const job of state.jobsBySession[sid]?.values() ?? []) {
      const id = jobId(job);
      if (!id) continue;
      fresh.set(id, job.status);
      if (previous.has(id) && previous.get(id) !== job.status && FINISHED.has(job.status)) {
        chat?.push({ id: newId(), role: 'system', content: `Job ${id}: ${job.status}` });
      }
    }
    state._jobStatuses = fresh;
  }

  // The 5 s tick polls only while something may change: a run shown (its agent may start jobs) or a
  // listed job not yet finished. Otherwise a poll every 30 s still finds jobs started elsewhere, and the
  // window at rest is not woken every few seconds for a listing that cannot have changed.
  // A project just opened (or opened again) is listed at the next tick, whatever the last one polled.
  let lastPoll = Number.NEGATIVE_INFINITY;
  /** @type {number | undefined} */
  let lastOpening;
  /** @param {number} now */
  function pollJobsIfDue(now) {
    if (!state.currentProject) return undefined;
    // A job whose new status is not yet announced (a Kill's own listing sees it first) counts too.
    const unannounced = (/** @type {JobRecord} */ job) =>
      state._jobStatuses.has(jobId(job)) && state._jobStatuses.get(jobId(job)) !== job.status;
    const live =
      state.isRunning || currentJobs(state).some((job) => !FINISHED.has(job.status) || unannounced(job));
    if (!live && view.projectOpening === lastOpening && now - lastPoll < IDLE_POLL_MS) return undefined;
    lastPoll = now;
    lastOpening = view.projectOpening;
    return pollJobs();
  }

  // A process the core cannot prove is the run's is killed only after the user has seen what it is:
  // the first call answers what to confirm, shown in the panel; confirming sends its token back.
  /**
   * @param {JobRecord | null | undefined} job
   * @param {string} [confirmed] the token of a confirmation the user accepted
   */
  async function killJob(job, confirmed) {
    const project = state.currentProject;
    const id = jobId(job);
    if (!project || !id) return;
    state.jobKillConfirm = null;
    try {
      /** @type {Record<string, string>} */
      const args = { projectPath: project.path, jobId: id };
      if (confirmed) args.confirmed = confirmed;
      const answer = await store.invoke('kill_job', args);
      const ask = answer && typeof answer === 'object' ? answer.confirm : null;
      if (ask && typeof ask === 'object' && typeof ask.token === 'string') {
        state.jobKillConfirm = { ...ask, jobId: id, projectPath: project.path };
        return;
      }
    } catch (e) {
      // A refused kill says why (the pid is not the job's, the job is over): the user clicked, so it shows.
      console.error('killJob:', failureText(e));
      state.messages.push({
        id: newId(),
        role: 'error',
        content: `Kill ${id}: ${failureText(e)}`,
      });
    }
    await refreshJobs();
  }

  // Kills the process the pending confirmation shows, and only that one, in the project it was asked in.
  async function confirmJobKill() {
    const ask = state.jobKillConfirm;
    if (!ask) return;
    if (ask.projectPath !== state.currentProject?.path) {
      state.jobKillConfirm = null;
      return;
    }
    await killJob({ job_id: ask.jobId }, ask.token);
  }

  function cancelJobKill() {
    state.jobKillConfirm = null;
  }

  /** @param {JobRecord | null | undefined} job */
  async function showJobLog(job) {
    const project = state.currentProject;
    const id = jobId(job);
    if (!project || !id) return;
    try {
      const text = await store.invoke('read_job_log', { projectPath: project.path, jobId: id });
      const logs = new Map(state.jobLogs);
      logs.set(id, typeof text === 'string' ? text : JSON.stringify(text));
      state.jobLogs = logs;
    } catch (e) {
      console.error('showJobLog:', failureText(e));
    }
  }

  /** @param {JobRecord | null | undefined} job */
  async function copyJobCommand(job) {
    try {
      await clipboard().writeText(job?.command ?? '');
    } catch (e) {
      console.error('copyJobCommand:', failureText(e));
    }
  }

  /** @param {JobRecord | null | undefined} job */
  function dismissJob(job) {
    const sid = currentSessionId();
    const id = jobId(job);
    if (!sid || !id) return;
    state._dismissedJobs.set(id, true);
    const map = new Map(state.jobsBySession[sid]);
    map.delete(id);
    state.jobsBySession[sid] = map;
    if (state.jobLogs.has(id)) {
      const logs = new Map(state.jobLogs);
      logs.delete(id);
      state.jobLogs = logs;
    }
  }

  return {
    refreshJobs,
    pollJobs,
    pollJobsIfDue,
    killJob,
    confirmJobKill,
    cancelJobKill,
    showJobLog,
    copyJobCommand,
    dismissJob,
  };
}
