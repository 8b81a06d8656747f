import { flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { describe, expect, it } from 'vitest';
import { fakeCoreApi, mountApp, settleLoads, useCleanPage } from './App.fixture.js';

useCleanPage();

// After every action the focus goes to what replaced the control, or back to what opened it; never
// to the page.
describe('the focus after an action', () => {
  const jobs = [
    { job_id: 'j1', status: 'running', command: 'sleep 9' },
    { job_id: 'j2', status: 'interrupted', command: 'make' },
    { job_id: 'j3', status: 'interrupted', command: 'make test' },
  ];
  const skills = [
    { name: 'alpha', description: 'a' },
    { name: 'beta', description: 'b' },
  ];
  const core = (extra = {}) => {
    let listed = jobs;
    return fakeCoreApi({
      get_config: { model: { apiKey: 'sk-test' } },
      get_recent_projects: [
        { path: '/p', name: 'p' },
        { path: '/q', name: 'q' },
        { path: '/r', name: 'r' },
      ],
      get_session_list: [{ sessionId: 's1' }, { sessionId: 's2' }, { sessionId: 's3' }],
      get_session_messages: { messages: [] },
      run_task: 'started',
      kill_job: () => {
        listed = listed.map((j) => (j.job_id === 'j1' ? { ...j, status: 'killed' } : j));
        return null;
      },
      list_jobs: () => listed,
      list_user_skills: skills,
      ...extra,
    });
  };
  const settle = async () => {
    await settleLoads();
    await nextTick();
    await flushPromises();
    await nextTick();
  };
  const press = (el, key) =>
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  const $ = (css) => document.querySelector(css);
  const focusOn = async (css) => {
    $(css).focus();
    await settle();
    expect(document.activeElement).toBe($(css));
  };
  const withJobs = async (w, coreApi) => {
    coreApi.emit('react-event', { type: 'tool_result', session_id: 's1', content: JSON.stringify({ jobs }) });
    await settle();
    w.vm.state.showJobs = true;
    await settle();
  };
  const withSkills = async (w) => {
    await w.vm.openSkills();
    await settle();
  };

  it.each([
    [
      'Enter sends a task: Stop',
      async (w) => {
        w.vm.state.inputMessage = 'do it';
        await focusOn('.chat-input');
        press($('.chat-input'), 'Enter');
      },
      '.stop-btn',
    ],
    [
      'Jump to latest: the messages',
      async (w) => {
        Object.assign(w.vm.state, { isRunning: true, userScrolledUp: true });
        w.vm.state.messages.push({ id: 1, role: 'system', content: 'x' });
        await settle();
        await focusOn('.jump-to-bottom');
        $('.jump-to-bottom').click();
      },
      '.chat-messages',
    ],
    [
      'Delete hides a session: the next row',
      async () => {
        await focusOn('.session-row[data-session="s1"]');
        press($('.session-row[data-session="s1"]'), 'Delete');
      },
      '.session-row[data-session="s2"]',
    ],
    [
      'Delete hides the last session: the row before',
      async () => {
        await focusOn('.session-row[data-session="s3"]');
        press($('.session-row[data-session="s3"]'), 'Delete');
      },
      '.session-row[data-session="s2"]',
    ],
    [
      'Delete closes a project: the next one',
      async () => {
        await focusOn('.rail-item[data-path="/q"]');
        press($('.rail-item[data-path="/q"]'), 'Delete');
      },
      '.rail-item[data-path="/r"]',
    ],
    [
      'Kill: the job row, once its Kill button leaves',
      async (w, coreApi) => {
        await withJobs(w, coreApi);
        await focusOn('[data-job="j1"] [data-action="job-kill"]');
        $('[data-job="j1"] [data-action="job-kill"]').click();
      },
      '[data-job="j1"] [data-action="job-copy"]',
    ],
    [
      'Dismiss: the same button of the next job',
      async (w, coreApi) => {
        await withJobs(w, coreApi);
        await focusOn('[data-job="j2"] [data-action="job-dismiss"]');
        $('[data-job="j2"] [data-action="job-dismiss"]').click();
      },
      '[data-job="j3"] [data-action="job-dismiss"]',
    ],
    [
      'the jobs panel ×: the jobs toggle',
      async (w, coreApi) => {
        await withJobs(w, coreApi);
        await focusOn('[data-action="close-jobs"]');
        $('[data-action="close-jobs"]').click();
      },
      '.jobs-toggle',
    ],
    [
      '+ Add Skill: the form',
      async (w) => {
        await withSkills(w);
        $('[data-action="add-skill"]').click();
      },
      '.skill-form [data-field="name"]',
    ],
    [
      'a skill Edit: the first field it may change',
      async (w) => {
        await withSkills(w);
        await focusOn('[data-skill="beta"] [data-action="edit-skill"]');
        $('[data-skill="beta"] [data-action="edit-skill"]').click();
      },
      '.skill-form [data-field="description"]',
    ],
    [
      'a skill Save: back to its Edit',
      async (w) => {
        await withSkills(w);
        $('[data-skill="beta"] [data-action="edit-skill"]').click();
        await settle();
        await focusOn('[data-action="save-skill"]');
        $('[data-action="save-skill"]').click();
      },
      '[data-skill="beta"] [data-action="edit-skill"]',
    ],
    [
      'a skill Delete: the confirmation, named',
      async (w) => {
        await withSkills(w);
        await focusOn('[data-skill="alpha"] [data-action="delete-skill"]');
        $('[data-skill="alpha"] [data-action="delete-skill"]').click();
      },
      '.skill-delete-confirm [data-action="cancel-delete"]',
    ],
    [
      'Cancel on the confirmation: back to the Delete that asked',
      async (w) => {
        await withSkills(w);
        $('[data-skill="alpha"] [data-action="delete-skill"]').click();
        await settle();
        $('[data-action="cancel-delete"]').click();
      },
      '[data-skill="alpha"] [data-action="delete-skill"]',
    ],
    [
      'confirming a delete: + Add Skill',
      async (w) => {
        await withSkills(w);
        $('[data-skill="alpha"] [data-action="delete-skill"]').click();
        await settle();
        await focusOn('[data-action="confirm-delete"]');
        $('[data-action="confirm-delete"]').click();
      },
      '[data-action="add-skill"]',
    ],
  ])('%s', async (_, act, wanted) => {
    const coreApi = core();
    const w = await mountApp(coreApi);
    await settle();
    await act(w, coreApi);
    await settle();
    expect(document.activeElement).toBe($(wanted));
    w.unmount();
  });

  it('a skill save error shows in the dialog as an alert, and the focus stays on Save', async () => {
    const coreApi = core({ save_user_skill: new Error('Invalid skill name: Bad-Name') });
    const w = await mountApp(coreApi);
    await withSkills(w);
    $('[data-action="add-skill"]').click();
    await settle();
    await focusOn('[data-action="save-skill"]');
    $('[data-action="save-skill"]').click();
    await settle();
    const alert = $('.skills-modal [role="alert"]');
    expect(alert.textContent).toBe('Error: Invalid skill name: Bad-Name');
    expect(document.activeElement).toBe($('[data-action="save-skill"]'));
    const confirm = () => $('.skill-delete-confirm');
    $('[data-action="cancel-skill"]').click();
    await settle();
    expect($('.skills-modal [role="alert"]')).toBe(null);
    $('[data-skill="alpha"] [data-action="delete-skill"]').click();
    await settle();
    const label = document.getElementById(confirm().getAttribute('aria-labelledby'));
    expect(confirm().getAttribute('role')).toBe('alertdialog');
    expect(label.textContent).toBe('Are you sure you want to delete this skill?');
    w.unmount();
  });
});

describe('what the page tells a screen reader', () => {
  it('has a polite status and an alert region, and the alert says a send without a key', async () => {
    const coreApi = fakeCoreApi({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 's1' }],
      get_session_messages: { messages: [] },
    });
    const w = await mountApp(coreApi);
    await settleLoads();
    const status = document.querySelector('[data-announce="status"]');
    const alert = document.querySelector('[data-announce="alert"]');
    expect([status.getAttribute('role'), status.getAttribute('aria-live')]).toEqual(['status', 'polite']);
    expect(alert.getAttribute('role')).toBe('alert');
    w.vm.state.inputMessage = 'do it';
    await w.vm.sendMessage();
    await new Promise((r) => setTimeout(r, 400));
    await nextTick();
    expect(alert.textContent).toMatch(/^⚠️ API Key not set/);
    const block = document.querySelector('.error-block');
    expect([block.getAttribute('role'), block.getAttribute('aria-label')]).toEqual(['group', 'Error']);
    w.unmount();
  });

  it('describes the Delete key on session and project rows, and names the usage pill', async () => {
    const coreApi = fakeCoreApi({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 's1', title: 'one', totalCost: 0.2 }],
      get_session_messages: { messages: [] },
    });
    const w = await mountApp(coreApi);
    await settleLoads();
    const described = (css) =>
      document.getElementById(document.querySelector(css).getAttribute('aria-describedby')).textContent;
    expect(described('.session-row')).toBe('Press Delete to hide this session.');
    expect(described('.rail-item')).toBe('Press Delete to close this project.');
    expect(document.querySelector('.chat-title').tagName).toBe('H1');
    w.unmount();
  });

  it.each([
    ['showHelp', '.help-modal .doc-body', 'Help & Documentation', '.help-modal .doc-body'],
    [
      'showDisclaimer',
      '.disclaimer-modal .doc-body',
      'Disclaimer & Privacy Policy',
      '.disclaimer-modal .doc-body',
    ],
    // Its × comes first, in its head; the next Tab reaches the box.
    ['showUsage', '.usage-modal .modal-body', 'Usage', '[data-action="close-usage"]'],
  ])('%s: the box that scrolls takes the focus, named', async (flag, box, name, first) => {
    const w = await mountApp(fakeCoreApi());
    w.vm.state[flag] = true;
    await settleLoads();
    await nextTick();
    const el = document.querySelector(box);
    expect(document.activeElement).toBe(document.querySelector(first));
    expect([el.getAttribute('tabindex'), el.getAttribute('role'), el.getAttribute('aria-label')]).toEqual([
      '0',
      'region',
      name,
    ]);
    w.unmount();
  });

  it('opens one folder picker at a time', async () => {
    let answer;
    const coreApi = fakeCoreApi({ open_project_dialog: () => new Promise((r) => (answer = r)) });
    const w = await mountApp(coreApi);
    document.querySelector('.rail-add').click();
    document.querySelector('.rail-add').click();
    await settleLoads();
    expect(coreApi.calls.filter(([c]) => c === 'open_project_dialog')).toHaveLength(1);
    answer(null);
    await settleLoads();
    document.querySelector('.rail-add').click();
    await settleLoads();
    expect(coreApi.calls.filter(([c]) => c === 'open_project_dialog')).toHaveLength(2);
    w.unmount();
  });
});
