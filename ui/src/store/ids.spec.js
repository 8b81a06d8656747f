import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computed, nextTick } from 'vue';
import { createAppStore } from './index.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// Session and job ids come from files in the project and from the agent; these name members every
// plain object inherits, and the flags Vue reads on the objects it meets.
const IDS = [
  '__proto__',
  'constructor',
  'toString',
  'hasOwnProperty',
  'valueOf',
  '__v_isRef',
  '__v_skip',
  'value',
];

function store() {
  const coreApi = {
    invoke: checkedInvoke(async (command, args) => {
      if (command === 'get_session_list') return IDS.map((id) => ({ sessionId: id, title: `t-${id}` }));
      if (command === 'get_session_messages') {
        return { messages: [{ role: 'assistant', content: `answer of ${args.sessionId}` }] };
      }
      if (command === 'list_jobs') return IDS.map((id) => ({ job_id: id, status: 'running', command: id }));
      if (command === 'read_job_log') return `log of ${args.jobId}`;
      return null;
    }),
    listen: async () => () => {},
  };
  const win = { document, navigator, localStorage, requestAnimationFrame: (fn) => setTimeout(fn, 0) };
  return createAppStore({ coreApi, win });
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ids named after Object.prototype members', () => {
  it.each(IDS)('session %s opens with its own history, running state and tool', async (id) => {
    const s = store();
    await s.selectProject({ path: '/p', name: 'p' });
    await s.selectSession({ session_id: id });
    expect(JSON.stringify(s.state.messages)).toContain(`answer of ${id}`);
    expect(s.state.messages).toHaveLength(1);
    expect(s.state.isRunning).toBe(false);
    expect(s.currentToolBuilding).toBeNull();
    expect(s.currentUsage).toBeNull();

    const running = computed(() => Boolean(s.state.sessionRunning[id]));
    expect(running.value).toBe(false);
    s.state.sessionRunning[id] = true;
    expect(running.value).toBe(true);
    expect(s.state.sessionMessages[id]).toBe(s.state.messages);

    s.handleAgentEvent({ type: 'tool_progress', state: 'building', name: 'write', chars: 3, session_id: id });
    await nextTick();
    expect(s.currentToolBuilding).toMatchObject({ name: 'write', chars: 3 });
  });

  it('keeps every job and its log whatever the id', async () => {
    const s = store();
    await s.selectProject({ path: '/p', name: 'p' });
    await s.selectSession({ session_id: 'constructor' });
    await s.pollJobs();
    expect(s.currentJobs.map((j) => j.job_id)).toEqual(IDS);
    for (const job of s.currentJobs) await s.showJobLog(job);
    expect(IDS.map((id) => s.state.jobLogs.get(id))).toEqual(IDS.map((id) => `log of ${id}`));
    s.dismissJob(s.currentJobs[0]);
    await s.pollJobs();
    expect(s.currentJobs.map((j) => j.job_id)).toEqual(IDS.slice(1));
  });
});

describe('events of a session named after Object.prototype members', () => {
  it.each(IDS)(
    '%s: its output, errors and results go to its own list, shown with its history',
    async (id) => {
      const s = store();
      await s.selectProject({ path: '/p', name: 'p' });
      const shown = s.state.currentSession.sessionId === id ? 'toString' : s.state.currentSession.sessionId;
      await s.selectSession({ session_id: shown });
      s.state.sessionRunning[id] = true;
      for (const event of [
        { type: 'output', content: 'Thought: working' },
        { type: 'seg_content', seg: id, content: `kind ${id}` },
        { type: 'output', content: 'more' },
        { type: 'compact_done', result: { status: 'skipped' } },
        { type: 'tool_result', content: JSON.stringify({ jobs: [{ job_id: id, status: 'running' }] }) },
        { type: 'error', message: 'boom' },
      ]) {
        s.applyAgentEvent({ ...event, session_id: id });
      }
      expect(s.state.currentSession.sessionId).toBe(shown);
      expect(JSON.stringify(s.state.messages)).not.toMatch(/working|boom|skipped/);

      await s.selectSession({ session_id: id });
      await vi.runAllTimersAsync();
      const list = s.state.messages;
      expect(list.map((e) => e.role)).toEqual(['history-block', 'agent', 'system', 'error']);
      expect(JSON.stringify(list[0])).toContain(`answer of ${id}`);
      expect(list[1].segments.map((g) => [g.type, g.content])).toEqual([
        ['thought', 'working'],
        [id, `kind ${id}more`],
      ]);
      expect(list[3].content).toBe('boom');
      expect(s.state.sessionRunning[id]).toBe(false);
      expect(s.currentJobs).toEqual([{ job_id: id, status: 'running' }]);
    },
  );
});
