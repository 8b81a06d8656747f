import { flushPromises } from '@vue/test-utils';
import { nextTick } from 'vue';
import { describe, expect, it } from 'vitest';
import { commands, fakeCoreApi, mountApp, settleLoads, useCleanPage } from './App.fixture.js';

useCleanPage();

describe('keyboard', () => {
  it('toggles the palette, opens settings and closes overlays with Escape', async () => {
    const wrapper = await mountApp(fakeCoreApi());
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

describe('keys and focus', () => {
  const withSession = (extra = {}) =>
    fakeCoreApi({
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
    await settleLoads();
    await nextTick();
    await flushPromises();
  };
  const inside = (css) => Boolean(document.querySelector(css)?.contains(document.activeElement));

  it('a dialog takes the focus and every key but the shortcuts, and gives the focus back', async () => {
    const coreApi = withSession();
    const wrapper = await mountApp(coreApi);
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
    expect(commands(coreApi)).not.toContain('run_task');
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
    const coreApi = withSession();
    const wrapper = await mountApp(coreApi);
    const run = async (elsewhere) => {
      await wrapper.find('.chat-input').setValue('go');
      await wrapper.find('.chat-input').trigger('keydown', { key: 'Enter' });
      await settle();
      expect(wrapper.vm.state.isRunning).toBe(true);
      document.activeElement.blur();
      if (elsewhere) document.querySelector('.session-search').focus();
      coreApi.emit('react-event', { type: 'done', session_id: 's1' });
      coreApi.emit('react-event', { type: 'complete', session_id: 's1' });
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
    const coreApi = withSession({
      create_session: () => new Promise((resolve) => (answer = resolve)),
    });
    const wrapper = await mountApp(coreApi);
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
    expect(commands(coreApi).filter((c) => c === 'create_session')).toHaveLength(1);
    expect(commands(coreApi).filter((c) => c === 'run_task')).toHaveLength(1);
    expect(wrapper.findAll('.user-bubble')).toHaveLength(1);
    // Once the task has started, the next send is the running session's to refuse.
    expect(wrapper.vm.state.isRunning).toBe(true);
    wrapper.unmount();
  });
});

describe('page keys scroll the chat', () => {
  // A chat of 3,000 px in a 500 px box, at its end; jsdom lays nothing out.
  const layOut = (box) => {
    let top = 2500;
    Object.defineProperties(box, {
      clientHeight: { configurable: true, get: () => 500 },
      scrollHeight: { configurable: true, get: () => 3000 },
      scrollTop: {
        configurable: true,
        get: () => top,
        set: (v) => {
          top = Math.max(0, Math.min(v, 2500));
        },
      },
    });
  };
  const settle = async () => {
    await settleLoads();
    await nextTick();
  };
  const focusOn = {
    page: () => document.activeElement?.blur(),
    'empty composer': () => document.querySelector('.chat-input').focus(),
    'composer with a draft': () => {
      const input = document.querySelector('.chat-input');
      input.value = 'draft';
      input.focus();
    },
    'session search': () => document.querySelector('.session-search').focus(),
    'chat list': () => document.querySelector('.chat-messages').focus(),
    // A button, not a field: the dialog keeps its keys.
    'Settings dialog': () => document.querySelector('.settings-overlay button').focus(),
  };

  it.each([
    ['page', 'PageUp', {}, 2040],
    ['page', 'Home', {}, 0],
    ['page', 'ArrowUp', {}, null],
    ['page', 'PageUp', { shiftKey: true }, null],
    ['empty composer', 'PageUp', {}, 2040],
    ['composer with a draft', 'PageUp', {}, null],
    ['session search', 'Home', {}, null],
    ['chat list', 'ArrowUp', {}, 2460],
    ['chat list', 'PageUp', {}, 2040],
    ['Settings dialog', 'PageUp', {}, null],
  ])('from the %s, %s %o moves the chat to %s (null: not at all)', async (where, key, mods, to) => {
    const wrapper = await mountApp(
      fakeCoreApi({
        get_config: { model: { apiKey: 'sk-test' } },
        get_recent_projects: [{ path: '/p', name: 'p' }],
        get_session_list: [{ sessionId: 's1' }],
        get_session_messages: { messages: [{ role: 'user', content: 'hi' }] },
      }),
    );
    await settle();
    // Opening the session scrolls to its end once more two frames later.
    await new Promise((resolve) => setTimeout(resolve, 100));
    const box = document.querySelector('.chat-messages');
    expect(box.tabIndex).toBe(0);
    layOut(box);
    if (where === 'Settings dialog') {
      wrapper.vm.state.showSettings = true;
      await settle();
      await settle();
    }
    focusOn[where]();
    const target = document.activeElement ?? document.body;
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
    target.dispatchEvent(event);
    await settle();
    expect(box.scrollTop).toBe(to ?? 2500);
    expect(event.defaultPrevented).toBe(to != null);
    // A key of the user's that moves the view up stops the following at once, however far it moved.
    box.dispatchEvent(new Event('scroll'));
    expect(wrapper.vm.state.userScrolledUp).toBe(to != null && to < 2500);
    if (to != null) {
      target.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true, cancelable: true }));
      expect(box.scrollTop).toBe(2500);
      expect(wrapper.vm.state.userScrolledUp).toBe(false);
    }
    wrapper.unmount();
  });
});
