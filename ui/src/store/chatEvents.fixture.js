import { afterEach, beforeEach, vi } from 'vitest';
import { reactive } from 'vue';
import { createLiveMarkdown } from './agentOutput.js';
import { createChatEvents } from './chatEvents.js';
import { showSession } from './projects.js';

// Fixtures of the chat event tests. For tests only.

// The state the chat event handlers touch, with plain objects for the per-session maps so a test can
// compare them whole.
export function chatState(fields) {
  return reactive({
    messages: [],
    hiddenSessions: new Set(),
    sessionMessages: {},
    sessionRunning: {},
    sessionAgentBlockIds: {},
    sessionTaskStartTime: {},
    sessionToolBuilding: {},
    usageBySession: {},
    jobsBySession: {},
    _sessionCompletionHandled: {},
    _cancelRequested: {},
    ...fields,
  });
}

export const renderMd = (text) => `<md>${text}</md>`;

// The chat events on a state whose current session (if any) runs since startedAt; frames wait for
// frame(), the clock for setClock.
export function harness({ current = 's1', startedAt = 1_000 } = {}) {
  let clock = 10_000;
  const frames = [];
  const state = chatState({
    currentSession: current ? { sessionId: current, session_id: current, title: current } : null,
    isRunning: Boolean(current),
    _taskStartTime: startedAt,
  });
  if (current) {
    state.sessionMessages[current] = state.messages;
    state.sessionRunning[current] = true;
    state.sessionTaskStartTime[current] = startedAt;
  }
  const view = { currentAgentBlockId: null };
  const log = { info: vi.fn(), warn: vi.fn() };
  const store = { state, view, renderMd, loadSessions: vi.fn(), follow: vi.fn() };
  store.selectSession = (record) => showSession(store, record);
  Object.assign(
    store,
    createChatEvents(store, {
      requestFrame: (fn) => frames.push(fn),
      now: () => clock,
      log,
      liveMarkdown: createLiveMarkdown({ renderMd }),
    }),
  );
  const send = (...events) => events.forEach((e) => store.applyAgentEvent(e));
  const frame = () => frames.splice(0).forEach((fn) => fn());
  const setClock = (t) => (clock = t);
  return { state, view, store, send, frame, frames, log, setClock };
}

export const out = (content, session_id) => ({ type: 'output', content, ...(session_id && { session_id }) });
export const roles = (list) => list.map((m) => m.role);

// Fake timers around every test of the file that calls this.
export function useFakeTimers() {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
}
