import { reactive, toRaw } from 'vue';
import { drawnInPieces } from '../lib/segments.js';
import { failureText } from '../lib/errors.js';
import { newId, wholeId } from './entryIds.js';
import { sessionList } from './sessionLists.js';
import { sessionFailureNotice, sessionIdOf } from './projects.js';
/** @import { AppState, ChatEntry, ChatRole, Project, Segment } from '../types.js' */
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

const MIN_WINDOW = 50;

// The last n entries of the chat. Sliced from the plain list: a slice of the reactive one wraps every
// entry of the chat first, a cost that grew with the session on every drawn frame. An iterator of the
// reactive list, made and not used, makes any change to the list recompute the window.
/** @param {Pick<AppState, 'messages' | 'messageWindow'>} state */
export function visibleMessages(state) {
  const n = Math.max(MIN_WINDOW, state.messageWindow);
  const list = state.messages;
  if (list.length <= n) return list;
  list[Symbol.iterator]();
  return toRaw(list)
    .slice(-n)
    .map((entry) => reactive(entry));
}

/**
 * @param {StoreCore} core
 * @param {{
 *   platform: string,
 *   clipboard: () => Pick<Clipboard, 'writeText'>,
 *   setTimer?: (fn: () => void, ms: number) => unknown,
 *   applyPendingEvents: () => unknown,
 *   closeEventRun: (session: string) => unknown,
 * }} deps the chat events' pacer and run list (chatEvents.js) included
 */
export function createChat(
  core,
  { platform, clipboard, setTimer = (fn, ms) => setTimeout(fn, ms), applyPendingEvents, closeEventRun },
) {
  const store = /** @type {AppStore} */ (core);
  const { state, view } = store;
  const nowMs = () => Date.now();
  const entryId = () => newId(nowMs());

  /**
   * @param {ChatRole} role
   * @param {string} content
   * @param {ChatEntry[]} [list]
   */
  function push(role, content, list = state.messages) {
    /** @type {ChatEntry} */
    const entry = { id: entryId(), role, content };
    list.push(entry);
    return list[list.length - 1];
  }

  const isShown = (/** @type {string} */ s) => state.currentSession?.sessionId === s;
  // A session's own list: the user may open another session while a send or a stop is under way. A
  // hidden session's entries go nowhere.
  const listOf = (/** @type {string} */ s) => sessionList(state, s) ?? [];

  // One send at a time, until it has started its task or failed: a second Enter while the first was
  // still creating its session created another one and ran the task twice.
  let sending = false;
  async function sendMessage() {
    if (sending) return;
    sending = true;
    try {
      await send(() => {
        sending = false;
      });
    } finally {
      sending = false;
    }
  }

  // Installs the Python dependencies first when the full check found them missing; false when that failed.
  /** @param {ChatEntry[]} list */
  async function installMissingDeps(list) {
    if (!state.envFullChecked || state.envStatus?.deps_ok === true || state.installing) return true;
    const notice = push('system', '⚙ Installing Python dependencies...', list);
    state._installMsgId = notice.id;
    view.installNotice = notice;
    store.scrollToBottom();
    await store.doInstallDeps();
    try {
      state.envStatus = await store.invoke('check_environment', {});
      state.envFullChecked = true;
    } catch (error) {
      console.error('check_environment:', error);
    }
    state._installMsgId = null;
    view.installNotice = null;
    if (state.envStatus?.deps_ok !== true) {
      push('error', '⚠ Dependency installation failed. Check your network and try again.', list);
      return false;
    }
    notice.content = '✅ Dependencies installed.';
    if (list === state.messages) store.scrollToBottom();
    return true;
  }

  // The session to send in: the one shown when the user sent, else a new one named after the task;
  // null when that failed or the user left the project meanwhile.
  /**
   * @param {string} text
   * @param {string | undefined} sid0
   * @param {Project} project
   * @param {() => boolean} left
   */
  async function ensureSession(text, sid0, project, left) {
    if (sid0) return sid0;
    try {
      const record = await store.invoke('create_session', { projectPath: project.path, task: text });
      if (left()) return null;
      const id = sessionIdOf(record);
      if (!id) throw new Error('create_session answered no session id');
      store.adoptNewSession(id, record.title || text.slice(0, 30));
      store.loadSessions();
      return id;
    } catch (error) {
      console.error('create session failed:', error);
      if (!left())
        push('system', sessionFailureNotice(error, { platform, envStatus: state.envStatus, t: store.t }));
      return null;
    }
  }

  // The session's run starts: running marks, start time, and no leftovers of its last run.
  /**
   * @param {string} s
   * @param {() => void} startedRun
   */
  function markRunStarted(s, startedRun) {
    const started = nowMs();
    if (isShown(s)) {
      state.isRunning = true;
      state._taskStartTime = started;
      view.currentAgentBlockId = null;
    }
    state.sessionRunning[s] = true;
    view.runOpening = view.projectOpening;
    startedRun();
    state.sessionTaskStartTime[s] = started;
    state.sessionAgentBlockIds[s] = null;
    delete state._sessionCompletionHandled[s];
    delete state._cancelRequested[s];
    closeEventRun(s);
  }

  /** @param {() => void} startedRun */
  async function send(startedRun) {
    const sid0 = state.currentSession?.sessionId;
    const project = state.currentProject;
    if (!project || !state.inputMessage.trim() || (sid0 && state.sessionRunning[sid0])) return;
    if (!String(state.settings.apiKey || '').trim()) {
      push('error', '⚠️ API Key not set. Click Settings in top-right corner to configure.');
      return;
    }
    const text = state.inputMessage.trim();
    // The task runs in the project it was sent in. A project opened or closed before the run starts
    // cancels the send, and the text stays in the composer.
    const asked = view.projectOpening;
    const left = () => view.projectOpening !== asked;
    if (!(await installMissingDeps(state.messages)) || left()) return;
    const s = await ensureSession(text, sid0, project, left);
    if (!s || left()) return;
    if (isShown(s)) view.currentAgentBlockId = null;
    push('user', text, listOf(s));
    if (isShown(s)) store.scrollToBottom();
    state.inputMessage = '';
    store.fitComposer();

    markRunStarted(s, startedRun);
    try {
      await store.invoke('run_task', { task: text, projectPath: project.path, sessionId: s });
      if (state._cancelRequested[s]) {
        delete state._cancelRequested[s];
        store.invoke('cancel_task', { sessionId: s }).catch((error) => console.error('cancelTask:', error));
      }
    } catch (error) {
      push('error', failureText(error), listOf(s));
      if (isShown(s)) state.isRunning = false;
      state.sessionRunning[s] = false;
    }
  }

  async function cancelTask() {
    const s = state.currentSession?.sessionId;
    // Output that arrived before Stop is shown, however far behind the page is; nothing after it.
    applyPendingEvents();
    if (s) {
      state._cancelRequested[s] = true;
      state._sessionCompletionHandled[s] = true;
      closeEventRun(s);
    }
    try {
      await store.invoke('cancel_task', { sessionId: s || null });
    } catch (error) {
      console.error('cancelTask:', error);
    }
    const list = s ? listOf(s) : state.messages;
    if (!s || isShown(s)) {
      state.isRunning = false;
      view.currentAgentBlockId = null;
    }
    if (s) {
      delete state.sessionToolBuilding[s];
      state.sessionRunning[s] = false;
      state._sessionCompletionHandled[s] = true;
      state.sessionAgentBlockIds[s] = null;
    }
    list.push({ id: wholeId(nowMs()), role: 'done-info', content: '⏹ Task stopped' });
    if (list === state.messages) store.scrollToBottom();
  }

  function requestCompact() {
    if (state.currentProject && !state.isRunning && state.currentSession?.sessionId)
      state.showCompactConfirm = true;
  }

  function confirmCompact() {
    state.showCompactConfirm = false;
    return compactSession();
  }

  async function compactSession() {
    if (!state.currentProject || state.isRunning) return;
    const s = state.currentSession?.sessionId;
    if (!s) return;
    state.isRunning = true;
    state.sessionRunning[s] = true;
    push('system', '📦 Compacting session…');
    store.scrollToBottom();
    try {
      await store.invoke('run_task', {
        task: '/compact',
        projectPath: state.currentProject.path,
        sessionId: s,
      });
    } catch (error) {
      push('error', failureText(error), listOf(s));
    } finally {
      if (isShown(s)) state.isRunning = false;
      state.sessionRunning[s] = false;
    }
  }

  /** @param {Segment} seg */
  function toggleSegmentExpand(seg) {
    seg._expanded = !seg._expanded;
    // A long text is drawn in pieces as it is (ChatSegment): rendering it whole froze the window.
    if (
      seg._expanded &&
      seg.content &&
      seg.type !== 'action' &&
      seg.type !== 'meta' &&
      !drawnInPieces(seg.content)
    ) {
      seg._mdHtml = store.renderMd(seg.content);
    }
  }

  /**
   * @param {string} text
   * @param {string} [key]
   */
  async function copyText(text, key) {
    try {
      await clipboard().writeText(text);
      const tag = key ?? text;
      state._copied = tag;
      setTimer(() => {
        if (state._copied === tag) state._copied = null;
      }, 1500);
    } catch (error) {
      console.error('copy failed:', error);
    }
  }

  return {
    sendMessage,
    cancelTask,
    requestCompact,
    confirmCompact,
    compactSession,
    toggleSegmentExpand,
    copyText,
  };
}
