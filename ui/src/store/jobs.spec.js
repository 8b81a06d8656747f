import { describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { currentJobs, dismissJob, killJob, pollJobs, refreshJobs, showJobLog } from './jobs.js';

function makeState(overrides = {}) {
  return reactive({
    currentProject: { path: '/p', name: 'p' },
    currentSession: { sessionId: 's1' },
    messages: [],
    jobsBySession: {},
    jobLogs: {},
    _jobStatuses: {},
    _dismissedJobs: {},
    ...overrides,
  });
}

// A command call that answers list_jobs from a queue of job lists.
function jobsCore(...answers) {
  const calls = [];
  const invoke = vi.fn(async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'list_jobs') return answers.length > 1 ? answers.shift() : answers[0];
    if (cmd === 'read_job_log') return `log of ${args.jobId}`;
    return null;
  });
  return { invoke, calls };
}

describe('refreshing', () => {
  it('merges returned jobs over stored ones and never removes any', async () => {
    const state = makeState({
      jobsBySession: {
        s1: new Map([
          ['a', { job_id: 'a', status: 'running', extra: 1 }],
          ['old', { job_id: 'old' }],
        ]),
      },
    });
    const { invoke } = jobsCore([
      { job_id: 'a', status: 'completed' },
      { process_id: 'p9', status: 'running' },
      { status: 'x' },
    ]);
    await refreshJobs(state, invoke);
    expect(currentJobs(state)).toEqual([
      { job_id: 'a', status: 'completed', extra: 1 },
      { job_id: 'old' },
      { job_id: 'p9', process_id: 'p9', status: 'running' },
    ]);
    expect(invoke).toHaveBeenCalledWith('list_jobs', { projectPath: '/p' });
  });

  it('does nothing without a session, and logs a failure', async () => {
    const { invoke } = jobsCore([]);
    await refreshJobs(makeState({ currentSession: null }), invoke);
    expect(invoke).not.toHaveBeenCalled();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = makeState();
    await refreshJobs(state, async () => Promise.reject('boom'));
    expect(err).toHaveBeenCalledWith('refreshJobs:', 'boom');
    expect(currentJobs(state)).toEqual([]);
    err.mockRestore();
  });
});

describe('polling', () => {
  it('skips a tick while the previous listing has not answered', async () => {
    const state = makeState();
    let answer;
    const invoke = vi.fn(() => new Promise((resolve) => (answer = resolve)));
    const first = pollJobs(state, invoke);
    const skipped = [pollJobs(state, invoke), pollJobs(state, invoke)];
    expect(invoke).toHaveBeenCalledTimes(1);
    await Promise.all(skipped);
    answer([{ job_id: 'j1', status: 'running' }]);
    await first;
    expect(currentJobs(state)).toEqual([{ job_id: 'j1', status: 'running' }]);
    const next = pollJobs(state, invoke);
    expect(invoke).toHaveBeenCalledTimes(2);
    answer([]);
    await next;
  });

  it('announces a job that went from running to completed, once', async () => {
    const state = makeState();
    const { invoke } = jobsCore(
      [{ job_id: 'j1', status: 'running' }],
      [{ job_id: 'j1', status: 'completed' }],
      [{ job_id: 'j1', status: 'completed' }],
    );
    await pollJobs(state, invoke);
    expect(state.messages).toEqual([]);
    // the chat event handler copies a session's jobs with new Map(...)
    expect(state.jobsBySession.s1).toBeInstanceOf(Map);
    await pollJobs(state, invoke);
    await pollJobs(state, invoke);
    expect(state.messages.map((m) => [m.role, m.content])).toEqual([['system', 'Job j1: completed']]);
  });

  it('stays silent for a job first seen finished, and for a change to a live status', async () => {
    const state = makeState();
    const { invoke } = jobsCore(
      [
        { job_id: 'j1', status: 'failed' },
        { job_id: 'j2', status: 'running' },
      ],
      [
        { job_id: 'j1', status: 'failed' },
        { job_id: 'j2', status: 'backgrounded' },
      ],
    );
    await pollJobs(state, invoke);
    await pollJobs(state, invoke);
    expect(state.messages).toEqual([]);
    expect(state._jobStatuses).toEqual({ j1: 'failed', j2: 'backgrounded' });
  });
});

describe('panel actions', () => {
  it('kills a job and refreshes; stores a fetched log in a new map', async () => {
    const state = makeState({ jobsBySession: { s1: { j1: { job_id: 'j1', status: 'running' } } } });
    const { invoke, calls } = jobsCore([{ job_id: 'j1', status: 'cancelled' }]);
    await killJob(state, invoke, { job_id: 'j1' });
    expect(calls.map((c) => c[0])).toEqual(['kill_job', 'list_jobs']);
    expect(calls[0][1]).toEqual({ projectPath: '/p', jobId: 'j1' });
    expect(currentJobs(state)[0].status).toBe('cancelled');

    const before = state.jobLogs;
    await showJobLog(state, invoke, { job_id: 'j1' });
    expect(state.jobLogs).not.toBe(before);
    expect(state.jobLogs.j1).toBe('log of j1');
  });

  it('keeps a dismissed job away from later refreshes', async () => {
    const state = makeState({
      jobsBySession: { s1: { j1: { job_id: 'j1', status: 'interrupted' } } },
      jobLogs: { j1: 'text' },
    });
    dismissJob(state, { job_id: 'j1' });
    expect(currentJobs(state)).toEqual([]);
    expect(state.jobLogs).toEqual({});
    await refreshJobs(state, jobsCore([{ job_id: 'j1', status: 'interrupted' }]).invoke);
    expect(currentJobs(state)).toEqual([]);
  });

  it('works the same on Map-based state', async () => {
    const state = makeState({ jobsBySession: new Map(), _jobStatuses: new Map(), _dismissedJobs: new Map() });
    const { invoke } = jobsCore([{ job_id: 'j1', status: 'running' }], [{ job_id: 'j1', status: 'failed' }]);
    await pollJobs(state, invoke);
    await pollJobs(state, invoke);
    expect(state.messages.map((m) => m.content)).toEqual(['Job j1: failed']);
    dismissJob(state, { job_id: 'j1' });
    expect(currentJobs(state)).toEqual([]);
  });
});
