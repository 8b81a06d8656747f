import { describe, expect, it, vi } from 'vitest';
import { createJobs, currentJobs } from './jobs.js';
import { createState } from './state.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// The app's own state with the project /p open on session s1, whose chat is the shown list and whose
// jobs are the records given, in that order.
function makeState({ jobs = [], ...overrides } = {}) {
  const state = createState();
  state.currentProject = { path: '/p', name: 'p' };
  state.currentSession = { sessionId: 's1' };
  state.sessionMessages.s1 = state.messages;
  if (jobs.length) state.jobsBySession.s1 = new Map(jobs.map((job) => [job.job_id, job]));
  return Object.assign(state, overrides);
}

// The jobs area on a state and a command call, bound as the app store binds it.
function jobsStore(state, invoke) {
  const store = { state, view: {}, invoke };
  return Object.assign(store, createJobs(store));
}

// A command call that answers list_jobs from a queue of job lists.
function jobsCore(...answers) {
  const calls = [];
  const invoke = checkedInvoke(async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'list_jobs') return answers.length > 1 ? answers.shift() : answers[0];
    if (cmd === 'read_job_log') return `log of ${args.jobId}`;
    return null;
  });
  return { invoke, calls };
}

describe('refreshing', () => {
  it('keeps the jobs in the order of first addition whatever order the polls answer in', async () => {
    // an event added "7" first; the records name ids as numbers or digit strings
    const state = makeState({ jobs: [{ job_id: '7', status: 'running' }] });
    const { invoke } = jobsCore(
      [{ job_id: '10' }, { job_id: 9 }, { job_id: 7 }],
      [{ job_id: 9 }, { job_id: '7' }, { job_id: 'b' }, { job_id: '10' }],
      [{ job_id: 'b' }, { job_id: 10 }, { job_id: '9' }, { job_id: 'a' }],
    );
    const jobs = jobsStore(state, invoke);
    const order = () => currentJobs(state).map((j) => j.job_id);
    await jobs.pollJobs();
    expect(order()).toEqual(['7', '10', '9']);
    await jobs.pollJobs();
    await jobs.pollJobs();
    expect(order()).toEqual(['7', '10', '9', 'b', 'a']);
  });

  it('merges returned jobs over stored ones and never removes any', async () => {
    const state = makeState({
      jobs: [{ job_id: 'a', status: 'running', extra: 1 }, { job_id: 'old' }],
    });
    const { invoke } = jobsCore([
      { job_id: 'a', status: 'completed' },
      { process_id: 'p9', status: 'running' },
      { status: 'x' },
    ]);
    const jobs = jobsStore(state, invoke);
    await jobs.refreshJobs();
    expect(currentJobs(state)).toEqual([
      { job_id: 'a', status: 'completed', extra: 1 },
      { job_id: 'old' },
      { job_id: 'p9', process_id: 'p9', status: 'running' },
    ]);
    expect(invoke).toHaveBeenCalledWith('list_jobs', { projectPath: '/p' });
  });

  it('does nothing without a session, and logs a failure', async () => {
    const { invoke } = jobsCore([]);
    await jobsStore(makeState({ currentSession: null }), invoke).refreshJobs();
    expect(invoke).not.toHaveBeenCalled();
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = makeState();
    const jobs = jobsStore(state, async () => Promise.reject('boom'));
    await jobs.refreshJobs();
    expect(err).toHaveBeenCalledWith('refreshJobs:', 'boom');
    expect(currentJobs(state)).toEqual([]);
    err.mockRestore();
  });
});

describe('polling', () => {
  it('skips a tick while the previous listing has not answered', async () => {
    const state = makeState();
    let answer;
    const invoke = checkedInvoke(() => new Promise((resolve) => (answer = resolve)));
    const jobs = jobsStore(state, invoke);
    const first = jobs.pollJobs();
    const skipped = [jobs.pollJobs(), jobs.pollJobs()];
    expect(invoke).toHaveBeenCalledTimes(1);
    await Promise.all(skipped);
    answer([{ job_id: 'j1', status: 'running' }]);
    await first;
    expect(currentJobs(state)).toEqual([{ job_id: 'j1', status: 'running' }]);
    const next = jobs.pollJobs();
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
    const jobs = jobsStore(state, invoke);
    await jobs.pollJobs();
    expect(state.messages).toEqual([]);
    // the chat event handler copies a session's jobs with new Map(...)
    expect(state.jobsBySession.s1).toBeInstanceOf(Map);
    await jobs.pollJobs();
    await jobs.pollJobs();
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
    const jobs = jobsStore(state, invoke);
    await jobs.pollJobs();
    await jobs.pollJobs();
    expect(state.messages).toEqual([]);
    expect(Object.fromEntries(state._jobStatuses)).toEqual({ j1: 'failed', j2: 'backgrounded' });
  });
});

describe('the poll at rest', () => {
  it('lists every tick while a run is shown or a job is live, else every 30 s', async () => {
    const state = makeState({ isRunning: false });
    let status = 'running';
    const { invoke, calls } = jobsCore([]);
    invoke.mockImplementation(async (cmd) => {
      calls.push([cmd]);
      return cmd === 'list_jobs' ? [{ job_id: '1', status }] : null;
    });
    const jobs = jobsStore(state, invoke);
    const listings = () => calls.filter(([cmd]) => cmd === 'list_jobs').length;
    const tick = async (now) => {
      await jobs.pollJobsIfDue(now);
    };

    await tick(0); // the first tick lists: job 1 is running
    await tick(5_000);
    expect(listings()).toBe(2);
    status = 'completed';
    await tick(10_000); // this listing sees it finish
    await tick(15_000);
    await tick(35_000);
    expect(listings()).toBe(3);
    await tick(40_000); // 30 s after the last listing
    expect(listings()).toBe(4);
    state.isRunning = true;
    await tick(45_000);
    await tick(50_000);
    expect(listings()).toBe(6);
    state.isRunning = false;
    await tick(55_000);
    expect(listings()).toBe(6);
    jobs.view.projectOpening = 1;
    await tick(60_000); // a project opened (again): listed at the next tick
    expect(listings()).toBe(7);
    state.currentProject = null;
    await tick(100_000);
    expect(listings()).toBe(7);
  });

  it("announces a killed job at the next tick, though the kill's own listing saw it end", async () => {
    const state = makeState({ isRunning: false });
    let status = 'running';
    const { invoke } = jobsCore([]);
    invoke.mockImplementation(async (cmd) =>
      cmd === 'list_jobs' ? [{ job_id: 'j1', status }] : cmd === 'kill_job' ? 'killed' : null,
    );
    const jobs = jobsStore(state, invoke);
    await jobs.pollJobsIfDue(0);
    status = 'interrupted';
    await jobs.killJob({ job_id: 'j1' });
    await jobs.pollJobsIfDue(5_000);
    expect(state.messages.map((m) => m.content)).toEqual(['Job j1: interrupted']);
  });
});

describe('panel actions', () => {
  it('kills a job and refreshes; stores a fetched log in a new map', async () => {
    const state = makeState({ jobs: [{ job_id: 'j1', status: 'running' }] });
    const { invoke, calls } = jobsCore([{ job_id: 'j1', status: 'cancelled' }]);
    const jobs = jobsStore(state, invoke);
    await jobs.killJob({ job_id: 'j1' });
    expect(calls.map((c) => c[0])).toEqual(['kill_job', 'list_jobs']);
    expect(calls[0][1]).toEqual({ projectPath: '/p', jobId: 'j1' });
    expect(currentJobs(state)[0].status).toBe('cancelled');

    const before = state.jobLogs;
    await jobs.showJobLog({ job_id: 'j1' });
    expect(state.jobLogs).not.toBe(before);
    expect(state.jobLogs.get('j1')).toBe('log of j1');
  });

  it('shows why a kill was refused and refreshes the list, which shows the job ended', async () => {
    const state = makeState({ jobs: [{ job_id: 'j1', status: 'running' }] });
    const refusal = "pid 7 is not job j1's process: it did not start when the job did";
    const invoke = checkedInvoke(async (cmd) => {
      if (cmd === 'kill_job') throw refusal;
      return [{ job_id: 'j1', status: 'interrupted' }];
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const jobs = jobsStore(state, invoke);
    await jobs.killJob({ job_id: 'j1' });
    expect(state.messages.map((m) => [m.role, m.content])).toEqual([['error', `Kill j1: ${refusal}`]]);
    expect(currentJobs(state)[0].status).toBe('interrupted');
  });

  it('asks before killing a process the core cannot tie to a run, and kills only the one confirmed', async () => {
    const state = makeState({ jobs: [{ job_id: 'j1', status: 'running' }] });
    const ask = { jobId: 'j1', pid: 42, command: 'sleep 600', user: 'me', startedAt: 1, token: '42:99' };
    const calls = [];
    const invoke = checkedInvoke(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'kill_job') return args.confirmed ? 'killed j1 (pid 42)' : { confirm: ask };
      return [{ job_id: 'j1', status: 'running' }];
    });
    const jobs = jobsStore(state, invoke);
    await jobs.killJob({ job_id: 'j1' });
    expect(calls).toEqual([['kill_job', { projectPath: '/p', jobId: 'j1' }]]);
    expect(state.jobKillConfirm).toEqual({ ...ask, projectPath: '/p' });
    jobs.cancelJobKill();
    expect(state.jobKillConfirm).toBe(null);

    await jobs.killJob({ job_id: 'j1' });
    await jobs.confirmJobKill();
    expect(calls.slice(2)).toEqual([
      ['kill_job', { projectPath: '/p', jobId: 'j1', confirmed: '42:99' }],
      ['list_jobs', { projectPath: '/p' }],
    ]);
    expect(state.jobKillConfirm).toBe(null);
    expect(state.messages).toEqual([]);

    // Asked in one project, confirmed after opening another: nothing is sent.
    await jobs.killJob({ job_id: 'j1' });
    state.currentProject = { path: '/q', name: 'q' };
    await jobs.confirmJobKill();
    expect(calls.filter((c) => c[1].confirmed)).toHaveLength(1);
    expect(state.jobKillConfirm).toBe(null);
  });

  it('keeps a dismissed job away from later refreshes', async () => {
    const state = makeState({
      jobs: [{ job_id: 'j1', status: 'interrupted' }],
      jobLogs: new Map([['j1', 'text']]),
    });
    const jobs = jobsStore(state, jobsCore([{ job_id: 'j1', status: 'interrupted' }]).invoke);
    jobs.dismissJob({ job_id: 'j1' });
    expect(currentJobs(state)).toEqual([]);
    expect(state.jobLogs.size).toBe(0);
    await jobs.refreshJobs();
    expect(currentJobs(state)).toEqual([]);
  });
});
