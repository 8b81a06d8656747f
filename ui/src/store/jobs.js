// Background jobs of the agent: the current session's job map, polling, and the panel's actions.
// Functions take the app state and the command call, so the app store can bind them.

// The per-session and per-job maps may be plain objects or Maps; both are read and written alike.
function mapGet(map, key) {
  if (!map) return undefined;
  return map instanceof Map ? map.get(key) : map[key];
}
function mapHas(map, key) {
  if (!map) return false;
  return map instanceof Map ? map.has(key) : Object.prototype.hasOwnProperty.call(map, key);
}
function mapSet(map, key, value) {
  if (map instanceof Map) map.set(key, value);
  else map[key] = value;
}
function mapDelete(map, key) {
  if (map instanceof Map) map.delete(key);
  else delete map[key];
}
function mapValues(map) {
  if (!map) return [];
  return map instanceof Map ? [...map.values()] : Object.values(map);
}
// A session without jobs yet gets a Map, as the event handler makes them.
function copyMap(map) {
  if (map instanceof Map) return new Map(map);
  return map ? Object.assign(Object.create(null), map) : new Map();
}

const FINISHED = new Set(['completed', 'failed', 'cancelled', 'interrupted']);
const KILLABLE = new Set(['running', 'backgrounded']);
export const JOB_CHIP_LIMIT = 6;

export function jobId(job) {
  return job?.job_id || job?.process_id || '';
}

export function isKillable(job) {
  return KILLABLE.has(job?.status);
}

function currentSessionId(state) {
  return state.currentSession?.sessionId || '';
}

function errorText(e) {
  if (typeof e === 'string') return e;
  return e?.message ?? JSON.stringify(e);
}

// The current session's jobs in the order their ids were first added.
export function currentJobs(state) {
  const sid = currentSessionId(state);
  if (!sid) return [];
  return mapValues(mapGet(state.jobsBySession, sid));
}

export async function refreshJobs(state, invoke) {
  const project = state.currentProject;
  // Taken before the call: the answer belongs to this project and session even if the user moves on.
  const sid = currentSessionId(state);
  if (!project || !sid) return;
  try {
    const list = await invoke('list_jobs', { projectPath: project.path });
    const map = copyMap(mapGet(state.jobsBySession, sid));
    for (const job of Array.isArray(list) ? list : []) {
      const id = jobId(job);
      if (!id || mapGet(state._dismissedJobs, id)) continue;
      mapSet(map, id, { ...mapGet(map, id), ...job, job_id: id });
    }
    mapSet(state.jobsBySession, sid, map);
  } catch (e) {
    console.error('refreshJobs:', errorText(e));
  }
}

function chatEntryId() {
  return Date.now() + Math.random();
}

// States with a poll in flight. A listing slower than the 5 s tick (a project holding thousands of
// records marked running, each probed with its own `kill -0`) stacked polls until they held every worker.
const polling = new WeakSet();

// One tick of the 5 s poll: refresh, then announce jobs that have just finished. A tick that finds the
// previous poll still waiting is skipped.
export async function pollJobs(state, invoke) {
  if (!state.currentProject || polling.has(state)) return;
  polling.add(state);
  try {
    await refreshJobs(state, invoke);
  } finally {
    polling.delete(state);
  }
  const previous = state._jobStatuses;
  const fresh = previous instanceof Map ? new Map() : Object.create(null);
  for (const job of currentJobs(state)) {
    const id = jobId(job);
    if (!id) continue;
    mapSet(fresh, id, job.status);
    if (mapHas(previous, id) && mapGet(previous, id) !== job.status && FINISHED.has(job.status)) {
      state.messages.push({ id: chatEntryId(), role: 'system', content: `Job ${id}: ${job.status}` });
    }
  }
  state._jobStatuses = fresh;
}

export async function killJob(state, invoke, job) {
  const project = state.currentProject;
  if (!project || !job?.job_id) return;
  try {
    await invoke('kill_job', { projectPath: project.path, jobId: job.job_id });
    await refreshJobs(state, invoke);
  } catch (e) {
    console.error('killJob:', errorText(e));
  }
}

export async function showJobLog(state, invoke, job) {
  const project = state.currentProject;
  const id = jobId(job);
  if (!project || !id) return;
  try {
    const text = await invoke('read_job_log', { projectPath: project.path, jobId: id });
    const logs = copyMap(state.jobLogs);
    mapSet(logs, id, typeof text === 'string' ? text : JSON.stringify(text));
    state.jobLogs = logs;
  } catch (e) {
    console.error('showJobLog:', errorText(e));
  }
}

export async function copyJobCommand(job) {
  try {
    await navigator.clipboard.writeText(job?.command ?? '');
  } catch (e) {
    console.error('copyJobCommand:', errorText(e));
  }
}

export function dismissJob(state, job) {
  const sid = currentSessionId(state);
  const id = job?.job_id;
  if (!sid || !id) return;
  mapSet(state._dismissedJobs, id, true);
  const map = copyMap(mapGet(state.jobsBySession, sid));
  mapDelete(map, id);
  mapSet(state.jobsBySession, sid, map);
  if (mapHas(state.jobLogs, id)) {
    const logs = copyMap(state.jobLogs);
    mapDelete(logs, id);
    state.jobLogs = logs;
  }
}

export function jobLog(state, job) {
  return mapGet(state.jobLogs, jobId(job));
}

// The app store's job keys, bound to the state and the command call.
export function jobActions(state, invoke) {
  return {
    currentJobs: () => currentJobs(state),
    refreshJobs: () => refreshJobs(state, invoke),
    pollJobs: () => pollJobs(state, invoke),
    killJob: (job) => killJob(state, invoke, job),
    showJobLog: (job) => showJobLog(state, invoke, job),
    copyJobCommand: (job) => copyJobCommand(job),
    dismissJob: (job) => dismissJob(state, job),
  };
}
