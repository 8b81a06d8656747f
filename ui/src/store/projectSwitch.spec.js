import { describe, expect, it } from 'vitest';
import { flushPromises } from '@vue/test-utils';
import { createAppStore } from './index.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// A core that answers at once, except for the calls `hold` picks: those wait until the test lets them
// go, so an answer can arrive after the user has moved on.
function heldCore({ sessions, hold = () => false, jobs = () => [] }) {
  const calls = [];
  const held = [];
  const answer = (command, args) => {
    if (command === 'get_session_list')
      return (sessions[args.projectPath] ?? []).map((id) => ({ sessionId: id }));
    if (command === 'create_session') {
      const id = `${args.projectPath.slice(1)}-new`;
      (sessions[args.projectPath] ??= []).unshift(id);
      return { sessionId: id, title: '' };
    }
    if (command === 'get_session_messages') return { limit: 0, messages: [], offset: 0, total: 0 };
    if (command === 'list_jobs') return jobs(args);
    return null;
  };
  const coreApi = {
    invoke: checkedInvoke((command, args) => {
      calls.push([command, args]);
      if (!hold(command, args)) return Promise.resolve(answer(command, args));
      return new Promise((resolve) => held.push(() => resolve(answer(command, args))));
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => setTimeout(fn, 0) };
  const release = async () => {
    held.splice(0).forEach((go) => go());
    await flushPromises();
  };
  return { store: createAppStore({ coreApi, win }), calls, release };
}

const A = { path: '/a', name: 'a' };
const B = { path: '/b', name: 'b' };
const shown = (store) => store.state.currentSession?.sessionId ?? null;
const listed = (store) => store.state.sessions.map((s) => s.sessionId);

describe('answers for a project the user has left', () => {
  // Start-up opens the latest project, whose first session is still being made, and the user opens
  // another at once: the late answers of the first must not take over the second.
  it.each([
    ['its new session', { '/b': ['b1'] }, (c) => c === 'create_session', 'b1', ['b1']],
    [
      'its session list',
      { '/a': ['a1'], '/b': ['b1'] },
      (c, a) => c === 'get_session_list' && a.projectPath === '/a',
      'b1',
      ['b1'],
    ],
    [
      'its recent-project record',
      { '/a': ['a1'], '/b': ['b1'] },
      (c, a) => c === 'add_recent_project' && a.path === '/a',
      'b1',
      ['b1'],
    ],
    // The second project makes its own first session although the first one's is still on its way.
    [
      'its new session, the next project having none',
      {},
      (c, a) => c === 'create_session' && a.projectPath === '/a',
      'b-new',
      ['b-new'],
    ],
  ])('%s is dropped', async (_, sessions, hold, session, list) => {
    const { store, calls, release } = heldCore({ sessions, hold });
    const first = store.selectProject(A);
    await flushPromises();
    await store.selectProject(B);
    await release();
    await first;
    expect([shown(store), listed(store), store.state.currentProject.path]).toEqual([session, list, '/b']);
    expect(store.state.creatingSession).toBe(false);
    // Nothing more was asked for the project left behind.
    const afterB = calls.findIndex(([c, a]) => c === 'add_recent_project' && a.path === '/b');
    expect(calls.slice(afterB).filter(([, a]) => a.projectPath === '/a' || a.path === '/a')).toEqual([]);
  });

  it('does not run a task sent in a project left before its session was made', async () => {
    let holding = false;
    const { store, calls, release } = heldCore({
      sessions: { '/a': ['a1'], '/b': ['b1'] },
      hold: (c) => holding && c === 'create_session',
    });
    await store.selectProject(A);
    store.closeSession({ session_id: 'a1' });
    store.state.settings.apiKey = 'k';
    store.state.inputMessage = 'delete the build folder';
    holding = true;
    const sending = store.sendMessage();
    await flushPromises();
    await store.selectProject(B);
    await release();
    await sending;
    expect(calls.filter(([c]) => c === 'run_task')).toEqual([]);
    expect(shown(store)).toBe('b1');
    expect(store.state.inputMessage).toBe('delete the build folder');
  });

  it('tells of a finished job in the chat it was polled for, not the one opened meanwhile', async () => {
    let status = 'running';
    let holding = false;
    const { store, release } = heldCore({
      sessions: { '/a': ['a1', 'a2'] },
      hold: (c) => holding && c === 'list_jobs',
      jobs: () => [{ job_id: 'j1', status }],
    });
    await store.selectProject(A);
    await store.pollJobs();
    status = 'completed';
    holding = true;
    const polling = store.pollJobs();
    await store.selectSession({ session_id: 'a2' });
    await release();
    await polling;
    const news = (id) => store.state.sessionMessages[id].filter((m) => m.content === 'Job j1: completed');
    expect([news('a1').length, news('a2').length]).toEqual([1, 0]);
  });

  it('drops a job listing answered after the user opened another project', async () => {
    let holding = false;
    const { store, release } = heldCore({
      sessions: { '/a': ['a1'], '/b': ['b1'] },
      hold: (c) => holding && c === 'list_jobs',
      // Both projects have a job "j1": the first's is running, the second's has finished.
      jobs: ({ projectPath }) => [{ job_id: 'j1', status: projectPath === '/a' ? 'running' : 'completed' }],
    });
    await store.selectProject(B);
    await store.selectProject(A);
    await store.pollJobs();
    holding = true;
    const polling = store.pollJobs();
    await store.selectProject(B);
    holding = false;
    await release();
    await polling;
    await store.pollJobs();
    // The second project's finished job was never seen running there: nothing to tell.
    expect(store.state.sessionMessages.b1.filter((m) => m.role === 'system')).toEqual([]);
  });
});
