import { flushPromises } from '@vue/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { createCoreApi } from './coreApi.js';
import { commands, fakeCoreApi, mountApp, useCleanPage } from './App.fixture.js';
import { takeProblems } from '../tests/checkedInvoke.js';

useCleanPage();

describe('start-up', () => {
  it('loads config and projects before subscribing, in order, and ends the subscriptions on unmount', async () => {
    const coreApi = fakeCoreApi({
      get_config: { language: 'zh' },
      get_recent_projects: [],
      get_app_version: '1.8.18',
    });
    const wrapper = await mountApp(coreApi);
    expect(commands(coreApi).slice(0, 2)).toEqual(['get_config', 'get_recent_projects']);
    expect(commands(coreApi)).toContain('quick_check_environment');
    expect(coreApi.order).toEqual(['install-progress', 'download-progress', 'react-event']);
    expect(wrapper.text()).toContain('欢迎使用 Velmir');
    expect(wrapper.find('.app').attributes('lang')).toBe('zh');
    expect(wrapper.text()).toContain('Velmir 1.8.18');
    expect(commands(coreApi)).not.toContain('create_session');
    wrapper.unmount();
    expect(coreApi.unlistened).toEqual(['install-progress', 'download-progress', 'react-event']);
  });

  it('starts outside the shell with the stand-bys and shows its defaults', async () => {
    const wrapper = await mountApp(createCoreApi({}));
    expect(wrapper.text()).toContain('Welcome to Velmir');
    expect(wrapper.find('.app').attributes('lang')).toBe('en');
    expect(wrapper.find('.app-version').text()).toBe('Velmir');
    // The stand-bys answer {} to every command, which no command of the core does: the page copes.
    expect(takeProblems()).toContain('the answer is not Project[]: {}');
    wrapper.unmount();
  });

  it('tells the shell when the first frame is painted, when it asks', async () => {
    const pageReady = vi.fn();
    createCoreApi({ __VELMIR__: { pageReady } }).pageReady();
    expect(pageReady).toHaveBeenCalledTimes(1);
    expect(() => createCoreApi({}).pageReady()).not.toThrow();
  });

  it.each([
    [null, 'system', null],
    ['dark', 'dark', 'dark'],
    ['light', 'light', 'light'],
    ['purple', 'system', null],
  ])('stored theme %j applies %j', async (stored, mode, attribute) => {
    if (stored) localStorage.setItem('velmir-theme', stored);
    const wrapper = await mountApp(fakeCoreApi());
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
    expect(localStorage.getItem('velmir-theme')).toBe(mode);
    wrapper.unmount();
  });

  it.each([
    ['100', 240],
    ['600', 240],
    ['160', 160],
    ['560', 560],
    ['abc', 240],
  ])('stored session width %j gives %i', async (stored, width) => {
    localStorage.setItem('velmir-session-width', stored);
    const wrapper = await mountApp(fakeCoreApi());
    expect(wrapper.find('.app').attributes('style')).toContain(`--session-width: ${width}px`);
    wrapper.unmount();
  });

  it('survives failing start-up calls', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const coreApi = fakeCoreApi({
      get_config: new Error('no config'),
      get_recent_projects: new Error('no file'),
    });
    const wrapper = await mountApp(coreApi);
    expect(error).toHaveBeenCalledWith('loadConfig:', 'no config');
    expect(error).toHaveBeenCalledWith('loadRecentProjects:', 'no file');
    expect(coreApi.order).toHaveLength(3);
    wrapper.unmount();
    error.mockRestore();
  });
});

describe('code-block Copy buttons', () => {
  it('copies the code, says Copied for 1.2 s, and Copy failed when the clipboard refuses', async () => {
    const writeText = vi.fn().mockResolvedValueOnce().mockRejectedValueOnce(new Error('denied'));
    vi.stubGlobal('navigator', { clipboard: { writeText }, platform: 'Linux' });
    const wrapper = await mountApp(fakeCoreApi());
    await wrapper.vm.loadMarkdown();
    vi.useFakeTimers();
    document.body.insertAdjacentHTML(
      'beforeend',
      wrapper.vm.renderMd('```\n  <b> & "x"\n```') + wrapper.vm.renderMd('```\ny\n```'),
    );
    const [first, second] = document.querySelectorAll('.code-copy');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    first.dispatchEvent(click);
    await vi.advanceTimersByTimeAsync(0);
    expect(click.defaultPrevented).toBe(true);
    expect(writeText).toHaveBeenCalledWith('  <b> & "x"\n');
    expect(first.textContent).toBe('Copied');
    await vi.advanceTimersByTimeAsync(1200);
    expect(first.textContent).toBe('Copy');
    second.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(5000);
    expect(second.textContent).toBe('Copy failed');
    wrapper.unmount();
  });
});

describe('a task from opening a project to its end', () => {
  it('opens a project, creates a session, sends a task and shows the streamed blocks', async () => {
    const coreApi = fakeCoreApi({
      get_config: { model: { apiKey: 'sk-test' } },
      get_recent_projects: [],
      open_project_dialog: '/home/u/proj',
      get_session_list: [],
      create_session: { sessionId: 's1', title: '' },
      run_task: 'started',
    });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.open-project').trigger('click');
    await flushPromises();
    expect(coreApi.calls).toContainEqual(['add_recent_project', { path: '/home/u/proj', name: 'proj' }]);
    expect(coreApi.calls).toContainEqual(['create_session', { projectPath: '/home/u/proj', task: '' }]);
    expect(wrapper.find('.rail-item').attributes('title')).toBe('/home/u/proj');

    await wrapper.find('.chat-input').setValue('list the files');
    await wrapper.find('.chat-input').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(coreApi.calls).toContainEqual([
      'run_task',
      { task: 'list the files', projectPath: '/home/u/proj', sessionId: 's1' },
    ]);
    expect(wrapper.find('.stop-btn').exists()).toBe(true);

    for (const content of ['🔄 Iteration 1/300', 'Thought: I will **list** them', '📋 Observation: a.py']) {
      coreApi.emit('react-event', { type: 'output', content, session_id: 's1' });
    }
    await new Promise((r) => setTimeout(r, 5));
    await flushPromises();
    expect(wrapper.find('.iter-label').text()).toBe('🔄 Iteration 1/300');
    expect(wrapper.find('.seg-thought').html()).toContain('<strong>list</strong>');
    expect(wrapper.find('.seg-observation').text()).toContain('📋 Observation: a.py');

    coreApi.emit('react-event', { type: 'done', session_id: 's1' });
    coreApi.emit('react-event', { type: 'complete', session_id: 's1' });
    await flushPromises();
    expect(wrapper.findAll('.done-info')).toHaveLength(1);
    expect(wrapper.find('.done-info').text()).toMatch(/^✅ Done in \d+\.\ds$/);
    expect(wrapper.find('.send-btn').exists()).toBe(true);
    wrapper.unmount();
  });

  it('refuses to send without an API key', async () => {
    const coreApi = fakeCoreApi({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 'old' }],
    });
    const wrapper = await mountApp(coreApi);
    await wrapper.find('.chat-input').setValue('hi');
    await wrapper.find('.send-btn').trigger('click');
    await flushPromises();
    expect(wrapper.find('.error-block').text()).toContain('⚠️ API Key not set.');
    expect(commands(coreApi)).not.toContain('run_task');
    wrapper.unmount();
  });
});
