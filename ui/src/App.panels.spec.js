import { flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { describe, expect, it, vi } from 'vitest';
import { commands, fakeCoreApi, mountApp, useCleanPage } from './App.fixture.js';

useCleanPage();

describe('the root view around the chat', () => {
  const withProject = (extra = {}) =>
    fakeCoreApi({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 's1', title: 'one', cacheHitRate: 0.5, totalCost: 0.25, calls: 3 }],
      get_session_messages: { messages: [] },
      ...extra,
    });

  it('asks before compacting: a press outside closes the question, Escape does not', async () => {
    const coreApi = withProject({ run_task: 'started' });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.chat-header [data-action="compact"]').trigger('click');
    expect(wrapper.find('.compact-modal').text()).toContain('Compact session?');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(wrapper.find('.compact-modal').exists()).toBe(true);
    await wrapper.find('.compact-overlay').trigger('mousedown');
    expect(wrapper.find('.compact-modal').exists()).toBe(false);

    await wrapper.find('.chat-header [data-action="compact"]').trigger('click');
    await wrapper.find('[data-action="confirm-compact"]').trigger('click');
    await flushPromises();
    expect(coreApi.calls).toContainEqual([
      'run_task',
      { task: '/compact', projectPath: '/p', sessionId: 's1' },
    ]);
    expect(wrapper.find('.system-msg').text()).toBe('📦 Compacting session…');
    wrapper.unmount();
  });

  it('shows the usage bar from the session list, and the jobs strip with its panel', async () => {
    const coreApi = withProject();
    const wrapper = await mountApp(coreApi);
    expect(wrapper.find('.usage-bar').text()).toContain('50%');
    expect(wrapper.find('.jobs-strip').exists()).toBe(false);
    coreApi.emit('react-event', {
      type: 'tool_result',
      session_id: 's1',
      content: JSON.stringify({ jobs: [{ job_id: 'job_1', status: 'running', command: 'sleep 9' }] }),
    });
    await flushPromises();
    await wrapper.find('.jobs-toggle').trigger('click');
    expect(wrapper.find('.jobs-panel').text()).toContain('sleep 9');
    await wrapper.find('[data-action="close-jobs"]').trigger('click');
    expect(wrapper.find('.jobs-panel').exists()).toBe(false);
    wrapper.unmount();
  });

  // The core takes a job id as text only; a tool's record may name it as a number.
  it('kills, reads and dismisses a job that a tool result names by a number', async () => {
    const coreApi = withProject({ read_job_log: 'the log' });
    const wrapper = await mountApp(coreApi);
    coreApi.emit('react-event', {
      type: 'tool_result',
      session_id: 's1',
      content: JSON.stringify({
        jobs: [
          { job_id: 7, status: 'running', command: 'sleep 9' },
          { job_id: 8, status: 'interrupted', command: 'make' },
        ],
      }),
    });
    await flushPromises();
    await wrapper.find('.jobs-toggle').trigger('click');
    const row = (id) => wrapper.find(`.job-row[data-job="${id}"]`);
    await row(7).find('[data-action="job-kill"]').trigger('click');
    await row(7).find('[data-action="job-log"]').trigger('click');
    await flushPromises();
    expect(coreApi.calls).toContainEqual(['kill_job', { projectPath: '/p', jobId: '7' }]);
    expect(coreApi.calls).toContainEqual(['read_job_log', { projectPath: '/p', jobId: '7' }]);
    expect(row(7).find('.job-log').text()).toBe('the log');

    await row(8).find('[data-action="job-dismiss"]').trigger('click');
    await flushPromises();
    expect(row(8).exists()).toBe(false);
    // A later listing that still holds it does not bring it back.
    coreApi.invoke.mockImplementation(async (command, args) => {
      coreApi.calls.push([command, args]);
      return command === 'list_jobs' ? [{ job_id: '8', status: 'interrupted' }] : null;
    });
    await wrapper.find('[data-action="refresh-jobs"]').trigger('click');
    await flushPromises();
    expect(row(8).exists()).toBe(false);
    expect(row(7).exists()).toBe(true);
    wrapper.unmount();
  });

  it('renders the newest 200 of 450 entries and loads earlier ones by 200', async () => {
    const coreApi = withProject();
    const wrapper = await mountApp(coreApi);
    const entries = Array.from({ length: 450 }, (_, i) => ({ id: i + 1, role: 'system', content: `n${i}` }));
    wrapper.vm.state.messages.push(...entries);
    await nextTick();
    // The newest entries are drawn first, the rest of the window over the next frames.
    expect(wrapper.findAll('.entry').map((e) => e.text())).toEqual(entries.slice(-10).map((e) => e.content));
    await vi.waitFor(() => expect(wrapper.findAll('.entry')).toHaveLength(200), { timeout: 10_000 });
    expect(wrapper.find('.entry').text()).toBe('n250');
    expect(wrapper.find('.load-earlier').text()).toBe('Load earlier messages (250 hidden)');
    await wrapper.find('.load-earlier').trigger('click');
    expect(wrapper.find('.load-earlier').text()).toBe('Load earlier messages (50 hidden)');
    await wrapper.find('.load-earlier').trigger('click');
    expect(wrapper.find('.load-earlier').exists()).toBe(false);
    expect(wrapper.findAll('.entry')).toHaveLength(450);
    wrapper.unmount();
  });

  it('draws a burst of new entries from the newest up, and a few at once', async () => {
    const coreApi = withProject();
    const wrapper = await mountApp(coreApi);
    const texts = () => wrapper.findAll('.entry').map((e) => e.text());
    const add = (from, n) => {
      const added = Array.from({ length: n }, (_, i) => ({
        id: from + i,
        role: 'system',
        content: `m${from + i}`,
      }));
      // A short chat is the store's own array, pushed to in place, as a running task does.
      wrapper.vm.state.messages.push(...added);
      return added.map((e) => e.content);
    };
    const first = add(1, 5);
    await nextTick();
    expect(texts()).toEqual(first);
    const burst = add(6, 60);
    await nextTick();
    expect(texts()).toEqual(burst.slice(-10));
    await vi.waitFor(() => expect(wrapper.findAll('.entry')).toHaveLength(65));
    const few = add(66, 3);
    await nextTick();
    expect(texts()).toEqual([...first, ...burst, ...few]);
    // A reader who scrolled up keeps every entry they may be reading; the burst is drawn below them.
    wrapper.vm.state.userScrolledUp = true;
    const below = add(69, 30);
    await nextTick();
    expect(texts()).toEqual([...first, ...burst, ...few, ...below]);
    wrapper.unmount();
  });

  it('starts the install from a yellow dot only, and never a second one', async () => {
    let finish;
    const coreApi = withProject({
      quick_check_environment: { python_ok: true, python_version: 'Python 3.11.2' },
      check_environment: {
        python_ok: true,
        velmir_ok: true,
        deps_ok: false,
        python_version: 'Python 3.11.2',
      },
      install_dependencies: () => new Promise((resolve) => (finish = resolve)),
    });
    const wrapper = await mountApp(coreApi);
    await flushPromises();
    expect(wrapper.find('.env-dot').classes()).toContain('env-dot-yellow');
    expect(wrapper.find('.env-banner-deps').exists()).toBe(true);
    await wrapper.find('.env-dot').trigger('click');
    await flushPromises();
    await wrapper.find('.env-dot').trigger('click');
    await flushPromises();
    expect(commands(coreApi).filter((c) => c === 'install_dependencies')).toHaveLength(1);
    finish(null);
    await flushPromises();
    wrapper.unmount();
  });
});

describe('the rail and the session panel', () => {
  const tenProjects = Array.from({ length: 10 }, (_, i) => ({ path: `/p${i}`, name: `p${i}` }));

  it.each([
    ['/Users/a/proj', 'proj', 10, '/Users/a/proj'],
    ['/', 'Project', 10, '/'],
    ['/p3', 'p3', 10, '/p0'],
  ])('opening %j names it %j, keeps %i items and puts %j first', async (picked, name, count, first) => {
    const coreApi = fakeCoreApi({
      get_recent_projects: tenProjects.map((p) => ({ ...p })),
      get_session_list: [{ sessionId: 's' }],
      open_project_dialog: picked,
    });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.rail-add').trigger('click');
    await flushPromises();
    const items = wrapper.findAll('.rail-item');
    expect(items).toHaveLength(count);
    expect(items[0].attributes('title')).toBe(first);
    expect(coreApi.calls).toContainEqual(['add_recent_project', { path: picked, name }]);
    expect(wrapper.find('.rail-item.active').attributes('title')).toBe(picked);
    wrapper.unmount();
  });

  it('closing the open project selects the first one left, closing the last shows the welcome', async () => {
    const coreApi = fakeCoreApi({
      get_recent_projects: [
        { path: '/a', name: 'a' },
        { path: '/b', name: 'b' },
      ],
      get_session_list: [{ sessionId: 's' }],
    });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.rail-item.active .rail-close').trigger('click');
    await flushPromises();
    expect(wrapper.find('.rail-item.active').attributes('title')).toBe('/b');
    expect(coreApi.calls).toContainEqual(['remove_recent_project', { path: '/a' }]);
    await wrapper.find('.rail-item.active .rail-close').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('.rail-item')).toHaveLength(0);
    expect(wrapper.text()).toContain('Welcome to Velmir');
    wrapper.unmount();
  });

  it('drags the panel wider up to 560 px and stores the width on release', async () => {
    const coreApi = fakeCoreApi({
      get_recent_projects: [{ path: '/a', name: 'a' }],
      get_session_list: [{ sessionId: 's' }],
    });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.session-resize').trigger('mousedown', { clientX: 300 });
    expect(document.body.style.cursor).toBe('col-resize');
    document.dispatchEvent(new MouseEvent('mousemove', { clientX: 800 }));
    await flushPromises();
    expect(wrapper.find('.app').attributes('style')).toContain('--session-width: 560px');
    expect(localStorage.getItem('velmir-session-width')).toBeNull();
    document.dispatchEvent(new MouseEvent('mouseup'));
    expect(localStorage.getItem('velmir-session-width')).toBe('560');
    expect(document.body.style.cursor).toBe('');
    wrapper.unmount();
  });
});
