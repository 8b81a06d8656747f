import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, vi } from 'vitest';
import App from './App.vue';
import { checkedInvoke } from '../tests/checkedInvoke.js';

// A stand-in for the page's access to the core: answers commands from a table and lets a test emit events.
export function fakeCoreApi(answers = {}) {
  const calls = [];
  const listeners = {};
  const order = [];
  const unlistened = [];
  const coreApi = {
    calls,
    order,
    unlistened,
    invoke: checkedInvoke(async (command, args) => {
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
  return coreApi;
}

export async function mountApp(coreApi) {
  const wrapper = mount(App, { props: { coreApi }, attachTo: document.body });
  await settleLoads();
  return wrapper;
}

// Waits for the page's pending work, the dialogs and the Markdown renderer it loads on first use
// included (a module of its own takes a while here; from the app's scheme it is at once).
export async function settleLoads() {
  await flushPromises();
  await vi.dynamicImportSettled();
  await flushPromises();
}

export const commands = (coreApi) => coreApi.calls.map(([c]) => c);
// A clean page for every test of the file that calls this: no stored settings or theme, animation
// frames as timers, real timers and an empty body after.
export function useCleanPage() {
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
}
