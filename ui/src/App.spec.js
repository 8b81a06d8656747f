import { flushPromises, mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import App from './App.js';
import { createBridge } from './bridge.js';

// A stand-in for the shell's bridge: answers commands from a table and lets a test emit events.
function fakeBridge(answers = {}) {
  const calls = [];
  const listeners = {};
  const order = [];
  const unlistened = [];
  const bridge = {
    calls,
    order,
    unlistened,
    invoke: vi.fn(async (command, args) => {
      calls.push([command, args]);
      const answer = answers[command];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? answer(args) : (answer ?? null);
    }),
    listen: vi.fn(async (name, handler) => {
      order.push(name);
      listeners[name] = handler;
      return () => unlistened.push(name);
    }),
    emit(name, payload) {
      listeners[name]?.({ event: name, payload });
    },
  };
  return bridge;
}

async function mountApp(bridge) {
  const wrapper = mount(App, { props: { bridge }, attachTo: document.body });
  await flushPromises();
  return wrapper;
}

const commands = (bridge) => bridge.calls.map(([c]) => c);

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  vi.stubGlobal('requestAnimationFrame', (fn) => setTimeout(fn, 0));
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('start-up', () => {
  it('loads config and projects before subscribing, in order, and ends the subscriptions on unmount', async () => {
    const bridge = fakeBridge({
      get_config: { language: 'zh' },
      get_recent_projects: [],
      get_app_version: '1.8.18',
    });
    const wrapper = await mountApp(bridge);
    expect(commands(bridge).slice(0, 2)).toEqual(['get_config', 'get_recent_projects']);
    expect(commands(bridge)).toContain('quick_check_environment');
    expect(bridge.order).toEqual(['install-progress', 'download-progress', 'react-event']);
    expect(wrapper.text()).toContain('欢迎使用 Velmir');
    expect(wrapper.text()).toContain('Velmir 1.8.18');
    expect(commands(bridge)).not.toContain('create_session');
    wrapper.unmount();
    expect(bridge.unlistened).toEqual(['install-progress', 'download-progress', 'react-event']);
  });

  it('starts outside the shell with the stand-bys and shows its defaults', async () => {
    const wrapper = await mountApp(createBridge({}));
    expect(wrapper.text()).toContain('Welcome to Velmir');
    expect(wrapper.find('.app-version').text()).toBe('Velmir');
    wrapper.unmount();
  });

  it('tells the shell when the first frame is painted, when it asks', async () => {
    const pageReady = vi.fn();
    createBridge({ __VELMIR__: { pageReady } }).pageReady();
    expect(pageReady).toHaveBeenCalledTimes(1);
    expect(() => createBridge({}).pageReady()).not.toThrow();
  });

  it.each([
    [null, 'system', null],
    ['dark', 'dark', 'dark'],
    ['light', 'light', 'light'],
    ['purple', 'system', null],
  ])('stored theme %j applies %j', async (stored, mode, attribute) => {
    if (stored) localStorage.setItem('velmir-theme', stored);
    const wrapper = await mountApp(fakeBridge());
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
    const wrapper = await mountApp(fakeBridge());
    expect(wrapper.find('.app').attributes('style')).toContain(`--session-width: ${width}px`);
    wrapper.unmount();
  });

  it('survives failing start-up calls', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const bridge = fakeBridge({
      get_config: new Error('no config'),
      get_recent_projects: new Error('no file'),
    });
    const wrapper = await mountApp(bridge);
    expect(error).toHaveBeenCalledWith('loadConfig:', 'no config');
    expect(error).toHaveBeenCalledWith('loadRecentProjects:', 'no file');
    expect(bridge.order).toHaveLength(3);
    wrapper.unmount();
    error.mockRestore();
  });
});

describe('keyboard', () => {
  it('toggles the palette, opens settings and closes overlays with Escape', async () => {
    const wrapper = await mountApp(fakeBridge());
    const state = wrapper.vm.state;
    const press = (init) => {
      const event = new KeyboardEvent('keydown', { cancelable: true, ...init });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: 'Escape' })).toBe(false);
    expect(press({ key: 'K', metaKey: true })).toBe(true);
    expect(state.showCommandPalette).toBe(true);
    press({ key: 'k', ctrlKey: true });
    expect(state.showCommandPalette).toBe(false);
    expect(press({ key: ',', ctrlKey: true })).toBe(true);
    state.showHelp = true;
    state.showCompactConfirm = true;
    expect(press({ key: 'Escape' })).toBe(true);
    expect(state).toMatchObject({ showSettings: false, showHelp: false, showCompactConfirm: true });
    wrapper.unmount();
    press({ key: 'k', metaKey: true });
    expect(state.showCommandPalette).toBe(false);
  });
});

describe('code-block Copy buttons', () => {
  it('copies the code, says Copied for 1.2 s, and Copy failed when the clipboard refuses', async () => {
    const writeText = vi.fn().mockResolvedValueOnce().mockRejectedValueOnce(new Error('denied'));
    vi.stubGlobal('navigator', { clipboard: { writeText }, platform: 'Linux' });
    const wrapper = await mountApp(fakeBridge());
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
    const bridge = fakeBridge({
      get_config: { model: { apiKey: 'sk-test' } },
      get_recent_projects: [],
      open_project_dialog: '/home/u/proj',
      get_session_list: [],
      create_session: { sessionId: 's1', title: '' },
      run_task: 'started',
    });
    const wrapper = await mountApp(bridge);
    await wrapper.find('.open-project').trigger('click');
    await flushPromises();
    expect(bridge.calls).toContainEqual(['add_recent_project', { path: '/home/u/proj', name: 'proj' }]);
    expect(bridge.calls).toContainEqual(['create_session', { projectPath: '/home/u/proj', task: '' }]);
    expect(wrapper.find('.rail-item').attributes('title')).toBe('/home/u/proj');

    await wrapper.find('.chat-input').setValue('list the files');
    await wrapper.find('.chat-input').trigger('keydown', { key: 'Enter' });
    await flushPromises();
    expect(bridge.calls).toContainEqual([
      'run_task',
      { task: 'list the files', projectPath: '/home/u/proj', sessionId: 's1' },
    ]);
    expect(wrapper.find('.stop-btn').exists()).toBe(true);

    for (const content of ['🔄 Iteration 1/300', 'Thought: I will **list** them', '📋 Observation: a.py']) {
      bridge.emit('react-event', { type: 'output', content, session_id: 's1' });
    }
    await new Promise((r) => setTimeout(r, 5));
    await flushPromises();
    expect(wrapper.find('.iter-label').text()).toBe('🔄 Iteration 1/300');
    expect(wrapper.find('.seg-thought').html()).toContain('<strong>list</strong>');
    expect(wrapper.find('.seg-observation').text()).toContain('📋 Observation: a.py');

    bridge.emit('react-event', { type: 'done', session_id: 's1' });
    bridge.emit('react-event', { type: 'complete', session_id: 's1' });
    await flushPromises();
    expect(wrapper.findAll('.done-info')).toHaveLength(1);
    expect(wrapper.find('.done-info').text()).toMatch(/^✅ Done in \d+\.\ds$/);
    expect(wrapper.find('.send-btn').exists()).toBe(true);
    wrapper.unmount();
  });

  it('refuses to send without an API key', async () => {
    const bridge = fakeBridge({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 'old' }],
    });
    const wrapper = await mountApp(bridge);
    await wrapper.find('.chat-input').setValue('hi');
    await wrapper.find('.send-btn').trigger('click');
    await flushPromises();
    expect(wrapper.find('.error-block').text()).toContain('⚠️ API Key not set.');
    expect(commands(bridge)).not.toContain('run_task');
    wrapper.unmount();
  });
});

describe('the root view around the chat', () => {
  const withProject = (extra = {}) =>
    fakeBridge({
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 's1', title: 'one', cacheHitRate: 0.5, totalCost: 0.25, calls: 3 }],
      get_session_messages: { messages: [] },
      ...extra,
    });

  it('asks before compacting: a press outside closes the question, Escape does not', async () => {
    const bridge = withProject({ run_task: 'started' });
    const wrapper = await mountApp(bridge);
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
    expect(bridge.calls).toContainEqual([
      'run_task',
      { task: '/compact', projectPath: '/p', sessionId: 's1' },
    ]);
    expect(wrapper.find('.system-msg').text()).toBe('📦 Compacting session…');
    wrapper.unmount();
  });

  it('shows the usage bar from the session list, and the jobs strip with its panel', async () => {
    const bridge = withProject();
    const wrapper = await mountApp(bridge);
    expect(wrapper.find('.usage-bar').text()).toContain('50%');
    expect(wrapper.find('.jobs-strip').exists()).toBe(false);
    bridge.emit('react-event', {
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

  it('renders the newest 200 of 450 entries and loads earlier ones by 200', async () => {
    const bridge = withProject();
    const wrapper = await mountApp(bridge);
    const entries = Array.from({ length: 450 }, (_, i) => ({ id: i + 1, role: 'system', content: `n${i}` }));
    wrapper.vm.state.messages.push(...entries);
    await nextTick();
    // The newest entries are drawn first, the rest of the window over the next frames.
    expect(wrapper.findAll('.entry').map((e) => e.text())).toEqual(entries.slice(-10).map((e) => e.content));
    await vi.waitFor(() => expect(wrapper.findAll('.entry')).toHaveLength(200));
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
    const bridge = withProject();
    const wrapper = await mountApp(bridge);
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
    const bridge = withProject({
      quick_check_environment: { python_ok: true, python_version: 'Python 3.11.2' },
      check_environment: {
        python_ok: true,
        velmir_ok: true,
        deps_ok: false,
        python_version: 'Python 3.11.2',
      },
      install_dependencies: () => new Promise((resolve) => (finish = resolve)),
    });
    const wrapper = await mountApp(bridge);
    await flushPromises();
    expect(wrapper.find('.env-dot').classes()).toContain('env-dot-yellow');
    expect(wrapper.find('.env-banner-deps').exists()).toBe(true);
    await wrapper.find('.env-dot').trigger('click');
    await flushPromises();
    await wrapper.find('.env-dot').trigger('click');
    await flushPromises();
    expect(commands(bridge).filter((c) => c === 'install_dependencies')).toHaveLength(1);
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
    const bridge = fakeBridge({
      get_recent_projects: tenProjects.map((p) => ({ ...p })),
      get_session_list: [{ sessionId: 's' }],
      open_project_dialog: picked,
    });
    const wrapper = await mountApp(bridge);
    await wrapper.find('.rail-add').trigger('click');
    await flushPromises();
    const items = wrapper.findAll('.rail-item');
    expect(items).toHaveLength(count);
    expect(items[0].attributes('title')).toBe(first);
    expect(bridge.calls).toContainEqual(['add_recent_project', { path: picked, name }]);
    expect(wrapper.find('.rail-item.active').attributes('title')).toBe(picked);
    wrapper.unmount();
  });

  it('closing the open project selects the first one left, closing the last shows the welcome', async () => {
    const bridge = fakeBridge({
      get_recent_projects: [
        { path: '/a', name: 'a' },
        { path: '/b', name: 'b' },
      ],
      get_session_list: [{ sessionId: 's' }],
    });
    const wrapper = await mountApp(bridge);
    await wrapper.find('.rail-item.active .rail-close').trigger('click');
    await flushPromises();
    expect(wrapper.find('.rail-item.active').attributes('title')).toBe('/b');
    expect(bridge.calls).toContainEqual(['remove_recent_project', { path: '/a' }]);
    await wrapper.find('.rail-item.active .rail-close').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('.rail-item')).toHaveLength(0);
    expect(wrapper.text()).toContain('Welcome to Velmir');
    wrapper.unmount();
  });

  it('drags the panel wider up to 560 px and stores the width on release', async () => {
    const bridge = fakeBridge({
      get_recent_projects: [{ path: '/a', name: 'a' }],
      get_session_list: [{ sessionId: 's' }],
    });
    const wrapper = await mountApp(bridge);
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

describe('keys and focus', () => {
  const withSession = (extra = {}) =>
    fakeBridge({
      get_config: { model: { apiKey: 'sk-test' } },
      get_recent_projects: [{ path: '/p', name: 'p' }],
      get_session_list: [{ sessionId: 's1' }],
      get_session_messages: { messages: [] },
      run_task: 'started',
      ...extra,
    });
  const press = (target, init) => {
    const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(event);
    return event;
  };
  const settle = async () => {
    await flushPromises();
    await nextTick();
    await flushPromises();
  };
  const inside = (css) => Boolean(document.querySelector(css)?.contains(document.activeElement));

  it('a dialog takes the focus and every key but the shortcuts, and gives the focus back', async () => {
    const bridge = withSession();
    const wrapper = await mountApp(bridge);
    await settle();
    const input = document.querySelector('.chat-input');
    expect(document.activeElement).toBe(input);
    await wrapper.find('.chat-input').setValue('my draft');

    press(input, { key: ',', ctrlKey: true });
    await settle();
    expect(inside('.settings-overlay')).toBe(true);
    expect(document.activeElement.matches('input, select, textarea')).toBe(true);
    // Keys aimed at the composer behind it go nowhere: Enter sends nothing.
    expect(press(input, { key: 'Enter' }).defaultPrevented).toBe(true);
    expect(press(input, { key: 'x' }).defaultPrevented).toBe(true);
    await settle();
    expect(commands(bridge)).not.toContain('run_task');
    expect(wrapper.vm.state.inputMessage).toBe('my draft');
    input.focus();
    expect(inside('.settings-overlay')).toBe(true);

    // The model dialog over it: its first field, and Enter confirms.
    wrapper.vm.openAddModel('llm');
    await settle();
    expect(document.activeElement.dataset.field).toBe('name');
    await wrapper.find('.model-dialog [data-field="name"]').setValue('my-model');
    press(document.activeElement, { key: 'Enter' });
    await settle();
    expect(document.querySelector('.model-dialog')).toBeNull();
    expect(wrapper.vm.state.settings.modelList.map((m) => m.name)).toContain('my-model');
    expect(inside('.settings-overlay')).toBe(true);

    press(document.activeElement, { key: 'Escape' });
    await settle();
    expect(document.querySelector('.settings-overlay')).toBeNull();
    expect(document.activeElement).toBe(input);

    // The palette hands over to the dialog it opens; closing that comes back to the composer.
    press(input, { key: 'k', ctrlKey: true });
    await settle();
    expect(inside('.palette-overlay')).toBe(true);
    await wrapper.find('.palette-input').setValue('skills');
    press(document.activeElement, { key: 'Enter' });
    await settle();
    expect(inside('.skills-overlay')).toBe(true);
    press(document.activeElement, { key: 'Escape' });
    await settle();
    expect(document.activeElement).toBe(input);
    wrapper.unmount();
  });

  it('a task that ends gives the composer the focus, unless the user went elsewhere', async () => {
    const bridge = withSession();
    const wrapper = await mountApp(bridge);
    const run = async (elsewhere) => {
      await wrapper.find('.chat-input').setValue('go');
      await wrapper.find('.chat-input').trigger('keydown', { key: 'Enter' });
      await settle();
      expect(wrapper.vm.state.isRunning).toBe(true);
      document.activeElement.blur();
      if (elsewhere) document.querySelector('.session-search').focus();
      bridge.emit('react-event', { type: 'done', session_id: 's1' });
      bridge.emit('react-event', { type: 'complete', session_id: 's1' });
      await settle();
      expect(wrapper.vm.state.isRunning).toBe(false);
    };
    await run(false);
    expect(document.activeElement).toBe(document.querySelector('.chat-input'));
    await run(true);
    expect(document.activeElement).toBe(document.querySelector('.session-search'));
    wrapper.unmount();
  });

  it('Enter twice with no session creates one session and runs the task once', async () => {
    let answer;
    const bridge = withSession({
      create_session: () => new Promise((resolve) => (answer = resolve)),
    });
    const wrapper = await mountApp(bridge);
    wrapper.vm.closeSession({ sessionId: 's1' });
    await settle();
    await wrapper.find('.chat-input').setValue('only once');
    const input = document.querySelector('.chat-input');
    press(input, { key: 'Enter' });
    press(input, { key: 'Enter' });
    await settle();
    answer({ sessionId: 's2', title: 'only once' });
    await settle();
    press(input, { key: 'Enter' });
    await settle();
    expect(commands(bridge).filter((c) => c === 'create_session')).toHaveLength(1);
    expect(commands(bridge).filter((c) => c === 'run_task')).toHaveLength(1);
    expect(wrapper.findAll('.user-bubble')).toHaveLength(1);
    // Once the task has started, the next send is the running session's to refuse.
    expect(wrapper.vm.state.isRunning).toBe(true);
    wrapper.unmount();
  });
});
