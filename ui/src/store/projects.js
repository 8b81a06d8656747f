import { markRaw, toRaw } from 'vue';
import { fillCutTexts, TEXT_LIMIT } from '../lib/cutTexts.js';
import { keepShownEntries, rebuildHistory } from '../lib/history.js';
import { newId } from './entryIds.js';
import { sessionIdOf } from '../lib/sessionRef.js';
import { idMap } from './state.js';
import { ADDRESSES } from '../lib/addresses.js';
import { createSessionSearch } from '../lib/sessionSearch.js';
import { failureText } from '../lib/errors.js';
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */
/**
 * @import { AppState, ChatEntry, EnvironmentStatus, MessagePage, OpenSession, Project, SessionRecord, SessionRef,
 *   StoredMessage, StoreView } from '../types.js'
 */

const PYTHON_DOWNLOAD_URL = ADDRESSES.kPythonDownloadUrl ?? '';
const PYTHON_MIN_VERSION = '3.10';

// A stored time may be whole seconds, and the agent's clock is read apart from the page's.
const STAMP_SLACK_MS = 2000;

// A stored message's time in milliseconds (epoch seconds or milliseconds, or an ISO text); NaN when
// it has none, which compares as not earlier than anything.
/** @param {unknown} stamp */
function storedAtMs(stamp) {
  if (typeof stamp === 'number') return stamp < 1e11 ? stamp * 1000 : stamp;
  if (typeof stamp === 'string') return Date.parse(stamp);
  return NaN;
}

/** @param {string} platform */
function pythonInstallCommand(platform) {
  const p = platform || '';
  if (p.startsWith('Mac')) return 'brew install python3';
  if (p.startsWith('Win')) return 'winget install Python.Python.3.12';
  return 'sudo apt install python3 python3-pip';
}

/** @param {string} platform */
export function pythonRequiredNotice(platform) {
  return [
    `⚠ Python ${PYTHON_MIN_VERSION}+ is required`,
    `  $ ${pythonInstallCommand(platform)}`,
    `  🔗 ${PYTHON_DOWNLOAD_URL}`,
  ].join('\n');
}

// What a failed create_session tells the user. The Python notice only when Python is what failed: the
// environment check found none (or one too old), or the core could not start it ("未找到 Python" is its
// own answer then); otherwise the core's own words, such as a project folder it cannot write.
/**
 * @param {unknown} error
 * @param {{ platform: string, envStatus?: Partial<EnvironmentStatus> | null,
 *   t: (key: string) => string }} context
 */
export function sessionFailureNotice(error, { platform, envStatus, t }) {
  const reason = failureText(error);
  const noPython = envStatus ? !envStatus.python_ok || envStatus.python_version_ok === false : false;
  if (noPython || reason.startsWith('未找到 Python')) return pythonRequiredNotice(platform);
  return `⚠ ${t('Session not created')} ${reason}`;
}

export { sessionIdOf };

// A stored session opens on a page of its newest messages, and the older ones follow once that page is
// drawn: carrying and parsing all 5,000 messages of a long session before anything was drawn held its
// opening some 50 ms. A page this size gives the chat its whole window of entries in most sessions, so
// the older ones come in above the view without anything in it drawn again.
const FIRST_PAGE = 1000;

// An answer of get_session_messages that is the page asked for (else it holds the whole history).
/**
 * @param {unknown} page
 * @param {number} offset
 * @returns {page is MessagePage & { total: number, offset: number, limit: number }}
 */
const isPage = (page, offset) =>
  Array.isArray(/** @type {MessagePage | null | undefined} */ (page)?.messages) &&
  Number.isInteger(/** @type {MessagePage} */ (page).total) &&
  /** @type {MessagePage} */ (page).offset === offset &&
  /** @type {MessagePage} */ (page).limit === /** @type {MessagePage} */ (page).messages.length;

const SESSION_MAPS = /** @type {const} */ ([
  'sessionMessages',
  'sessionRunning',
  'sessionAgentBlockIds',
  'sessionTaskStartTime',
  'sessionToolBuilding',
]);

// Starts the per-session maps afresh for another project (or none), but for the sessions whose run is
// still live: the run goes on in the core, so its session keeps its list, running mark, start time,
// open block and tool strip, and shows as live when its project is opened again. Emptied, a session
// opened again looked idle while its output streamed in, and a Send there replaced the run unseen.
// candidates: ids that may have a live run (the maps cannot be enumerated). Answers the ids kept.
/**
 * @param {{ state: AppState, view: StoreView }} store
 * @param {Iterable<string>} candidates
 * @returns {Set<string>}
 */
function resetSessionMaps(store, candidates) {
  const { state, view } = store;
  const shown = state.currentSession?.sessionId;
  if (shown) state.sessionAgentBlockIds[shown] = view.currentAgentBlockId;
  const live = new Set();
  for (const id of candidates)
    if (id && state.sessionRunning[id] && !state._sessionCompletionHandled[id]) live.add(id);
  for (const name of SESSION_MAPS) {
    /** @type {Record<string, unknown>} */
    const old = state[name];
    /** @type {Record<string, unknown>} */
    const fresh = idMap();
    for (const id of live) if (old[id] !== undefined) fresh[id] = old[id];
    /** @type {Record<string, unknown>} */ (state)[name] = fresh;
  }
  view.currentAgentBlockId = null;
  return live;
}

/**
 * @param {AppState} state
 * @param {SessionRecord} record
 */
function seedUsage(state, record) {
  const id = sessionIdOf(record);
  const cache = Number(record.cacheHitRate) || 0;
  const cost = Number(record.totalCost) || 0;
  const context = Number(record.lastContextTokens) || 0;
  if (!id || (!cache && !cost && !context)) return;
  const previous = state.usageBySession[id] ?? {};
  state.usageBySession[id] = {
    ...previous,
    cache_hit_rate: cache,
    cost,
    context_tokens: context,
    historical: true,
    total: { ...(previous.total ?? {}), calls: record.calls },
  };
}

// Shows a session (a record with its `sessionId`) with its own list, the same object as `messages`, and
// its running state; the session left keeps its open block for the output still to come. Answers the list.
/**
 * @param {{ state: AppState, view: StoreView }} store
 * @param {OpenSession} session
 * @returns {ChatEntry[]}
 */
export function showSession({ state, view }, session) {
  const id = session.sessionId;
  const leaving = state.currentSession?.sessionId;
  if (leaving) state.sessionAgentBlockIds[leaving] = view.currentAgentBlockId;
  state.currentSession = session;
  if (!state.sessionMessages[id]) state.sessionMessages[id] = [];
  state.messages = state.sessionMessages[id];
  view.currentAgentBlockId = state.sessionAgentBlockIds[id] ?? null;
  state.isRunning = Boolean(state.sessionRunning[id]);
  state._taskStartTime = state.sessionTaskStartTime[id] ?? null;
  return /** @type {ChatEntry[]} */ (state.sessionMessages[id]);
}

// The session list the search leaves. Raw: read through the reactive store, every record of a long
// result would get its own proxy. The unfiltered list is the store's own and stays as it is.
export function createSessionFilter() {
  const filterSessions = createSessionSearch();
  /** @param {Pick<AppState, 'sessions' | 'sessionSearch'>} state */
  return (state) => {
    const found = filterSessions(state.sessions, state.sessionSearch);
    return found === state.sessions ? found : markRaw(found);
  };
}

/**
 * @param {StoreCore} core
 * @param {{ platform: string, requestFrame?: (fn: () => void) => unknown, scrollToBottomTwice: () => void }} deps
 */
export function createProjects(
  core,
  { platform, requestFrame = (fn) => setTimeout(fn, 0), scrollToBottomTwice },
) {
  const store = /** @type {AppStore} */ (core);
  const { state, view } = store;
  // The chat lists whose stored history has been asked for (or that began as new sessions). A list
  // may hold a run's live output before its session is first opened, so being empty does not tell.
  /** @type {WeakSet<ChatEntry[]>} */
  const historyAsked = new WeakSet();
  // The sessions whose live run was kept through the last change of project.
  /** @type {Set<string>} */
  let carried = new Set();
  function startSessionMaps() {
    const candidates = new Set(carried);
    for (const record of state.sessions) candidates.add(sessionIdOf(record));
    candidates.add(state.currentSession?.sessionId ?? '');
    carried = resetSessionMaps(store, candidates);
  }

  // A project's answers are for the project they were asked under: the user may have opened another
  // (or closed it, or opened it anew) while one was on its way. Every opening and closing counts, and an
  // answer asked under an earlier count is dropped.
  const opening = () => view.projectOpening;
  function openingChanged() {
    view.projectOpening = (view.projectOpening ?? 0) + 1;
    state.creatingSession = false;
    state._jobStatuses = new Map();
  }

  async function loadSessions() {
    if (!state.currentProject) return;
    const asked = opening();
    try {
      const list = await store.invoke('get_session_list', { projectPath: state.currentProject.path });
      if (opening() !== asked) return;
      // Replaced whole, never changed in place: a raw list keeps filtering a hundred thousand records cheap.
      state.sessions = Array.isArray(list) ? markRaw(list) : [];
      for (const record of state.sessions) seedUsage(state, record);
    } catch {
      if (opening() === asked) state.sessions = [];
    }
  }

  /** @param {Project} project */
  async function selectProject(project) {
    // The chat is drawn only with a project open: its renderer loads while the sessions are read.
    store.loadMarkdown();
    openingChanged();
    const asked = opening();
    startSessionMaps();
    state.currentProject = project;
    state.currentSession = null;
    state.sessions = [];
    state.hiddenSessions = new Set();
    state.messages = [];
    await store.invoke('add_recent_project', { path: project.path, name: project.name });
    if (opening() !== asked) return;
    await loadSessions();
    if (opening() !== asked) return;
    if (state.sessions.length) await selectSession(state.sessions[0]);
    else await createNewSession();
  }

  // One folder picker at a time: a second press while it is open would open another over it.
  let picking = false;
  async function openProjectDialog() {
    if (picking) return;
    picking = true;
    try {
      let path;
      try {
        path = await store.invoke('open_project_dialog', {});
      } finally {
        picking = false;
      }
      if (typeof path !== 'string' || !path) return;
      const name = path.split(/[/\\]/).pop() || 'Project';
      await selectProject({ path, name });
      if (!state.projects.some((p) => p.path === path)) {
        state.projects = [{ path, name }, ...state.projects].slice(0, 10);
      }
    } catch (error) {
      console.error('openProjectDialog:', error);
    }
  }

  /**
   * @param {Project} project
   * @param {Event} [event]
   */
  function closeProject(project, event) {
    event?.stopPropagation?.();
    state.projects = state.projects.filter((p) => p.path !== project.path);
    store.invoke('remove_recent_project', { path: project.path }).catch((error) => console.error(error));
    if (state.currentProject?.path !== project.path) return;
    openingChanged();
    startSessionMaps();
    state.currentProject = null;
    state.currentSession = null;
    state.sessions = [];
    state.messages = [];
    if (state.projects.length) selectProject(state.projects[0]).catch((error) => console.error(error));
  }

  /**
   * @param {string | undefined} projectPath
   * @param {string} sessionId
   * @param {number | null} offset
   * @param {number | null} limit
   * @returns {Promise<unknown>}
   */
  async function askMessages(projectPath, sessionId, offset, limit) {
    const page = await store.invoke('get_session_messages', {
      projectPath,
      sessionId,
      offset,
      limit,
      textLimit: TEXT_LIMIT,
    });
    return fillCutTexts(/** @type {MessagePage} */ (page), (cut, from) =>
      store.invoke('get_session_text', {
        projectPath: projectPath ?? '',
        sessionId,
        from,
        to: cut.to,
        stamp: cut.stamp,
      }),
    );
  }

  // The stored messages a session's list is to show ahead of its live entries. While the session's run
  // is live and the list holds the task the page sent for it (the last user entry), the stored messages
  // from that task on are the run's own steps, which the live entries show already: the agent stores
  // each step as it goes, so the two overlapped, and steps showed twice. The task is the last stored
  // user message with the same text, stored no earlier than the run was sent (an older turn with the
  // same text is not it).
  /**
   * @param {string} id
   * @param {ChatEntry[]} list
   * @param {StoredMessage[]} messages
   * @returns {StoredMessage[]}
   */
  function beforeLiveRun(id, list, messages) {
    if (!state.sessionRunning[id]) return messages;
    const task = toRaw(list).findLast((entry) => entry.role === 'user');
    if (!task) return messages;
    const text = String(task.content ?? '').trim();
    const sentAt = state.sessionTaskStartTime[id];
    for (let i = messages.length - 1; i >= 0; i -= 1) {
      const m = messages[i];
      if (m?.role !== 'user' || String(m.content ?? '').trim() !== text) continue;
      if (sentAt != null && storedAtMs(m.timestamp) < sentAt - STAMP_SLACK_MS) break;
      return messages.slice(0, i);
    }
    return messages;
  }

  // Fills a session's own list with its stored history, ahead of whatever live entries reached the list
  // while the answer was on its way; the user may have opened another session meanwhile.
  /**
   * @param {string} id
   * @param {ChatEntry[]} list
   */
  async function loadHistory(id, list) {
    const projectPath = state.currentProject?.path;
    const count = await askMessages(projectPath, id, 0, 0);
    let page = count;
    let from = 0;
    if (isPage(count, 0)) {
      from = Math.max(0, count.total - FIRST_PAGE);
      page = await askMessages(projectPath, id, from, null);
      if (!isPage(page, from) || page.total !== count.total) {
        from = 0;
        page = await askMessages(projectPath, id, null, null);
      }
    }
    const stored = /** @type {MessagePage | null | undefined} */ (page)?.messages;
    if (!Array.isArray(stored)) return;
    await store.loadMarkdown();
    if (state.sessionMessages[id] !== list) return;
    const messages = beforeLiveRun(id, list, stored);
    if (!messages.length) return;
    const shown = rebuildHistory(messages, { renderMd: store.renderMd, newId });
    list.splice(0, 0, ...shown);
    if (state.currentSession?.sessionId === id) store.scrollToBottom();
    if (from > 0 && shown.length) {
      const total = /** @type {MessagePage} */ (count).total ?? 0;
      loadOlder({ projectPath, id, list, newest: messages, from, total, shown }).catch((error) =>
        console.error('selectSession:', error),
      );
    }
  }

  // The whole conversation rebuilt in place of the entries of its newest page, once those are drawn.
  /**
   * @param {{ projectPath: string | undefined, id: string, list: ChatEntry[], newest: StoredMessage[],
   *   from: number, total: number, shown: ChatEntry[] }} page
   */
  async function loadOlder({ projectPath, id, list, newest, from, total, shown }) {
    await new Promise((resolve) => requestFrame(() => setTimeout(resolve, 0)));
    const older = await askMessages(projectPath, id, 0, from);
    const raw = toRaw(list);
    /** @type {StoredMessage[] | null} */
    let messages = null;
    let reread = false;
    if (isPage(older, 0) && older.total === total && older.messages.length === from) {
      messages = older.messages.concat(newest);
    } else if (raw.length === shown.length) {
      // The file changed in between: read it whole again, unless the chat has grown since (the new
      // messages would then be shown twice).
      const whole = /** @type {MessagePage | null | undefined} */ (
        await askMessages(projectPath, id, null, null)
      );
      if (Array.isArray(whole?.messages)) messages = beforeLiveRun(id, list, whole.messages);
      reread = true;
    }
    // Only into the list that drew the page, still starting with its entries (a session left in the
    // meantime keeps them as copies with the same ids).
    const same = raw.length === shown.length || (!reread && raw.length > shown.length);
    if (!messages || state.sessionMessages[id] !== list || !same || raw[0]?.id !== shown[0].id) return;
    const entries = keepShownEntries(
      rebuildHistory(messages, { renderMd: store.renderMd, newId }),
      raw.slice(0, shown.length),
    );
    list.splice(0, shown.length, ...entries);
  }

  /** @param {SessionRef} record */
  async function selectSession(record) {
    const id = sessionIdOf(record);
    if (!id) return;
    const list = showSession(store, { ...record, sessionId: id });
    if (!historyAsked.has(toRaw(list))) {
      historyAsked.add(toRaw(list));
      try {
        await loadHistory(id, list);
      } catch (error) {
        // Asked again when the session is opened again.
        historyAsked.delete(toRaw(list));
        console.error('selectSession:', error);
      }
    }
    if (state.currentSession?.sessionId === id && state.messages.length) scrollToBottomTwice();
  }

  /**
   * @param {SessionRef} record
   * @param {Event} [event]
   */
  function closeSession(record, event) {
    event?.stopPropagation?.();
    const id = sessionIdOf(record);
    if (!id) return;
    state.hiddenSessions.add(id);
    // A hidden session is not shown again until the project is opened anew, which starts every list
    // afresh: its entries (1,500 after a task of 20,000 events) would only be held. A live run keeps
    // its list, which is shown whole when the project is opened again.
    if (!state.sessionRunning[id]) {
      delete state.sessionMessages[id];
      delete state.sessionAgentBlockIds[id];
    } else if (state.currentSession?.sessionId === id) {
      state.sessionAgentBlockIds[id] = view.currentAgentBlockId;
    }
    if (state.currentSession?.sessionId !== id) return;
    state.currentSession = null;
    state.messages = [];
    view.currentAgentBlockId = null;
    state.isRunning = false;
    state._taskStartTime = null;
  }

  // A session just created has no stored history to load.
  /**
   * @param {string} id
   * @param {string} title
   */
  function adoptNewSession(id, title) {
    const list = showSession(store, { sessionId: id, session_id: id, title });
    historyAsked.add(toRaw(list));
    view.currentAgentBlockId = null;
    state.isRunning = false;
    state._taskStartTime = null;
  }

  async function createNewSession() {
    if (!state.currentProject || state.creatingSession) return;
    const asked = opening();
    state.creatingSession = true;
    try {
      const record = await store.invoke('create_session', {
        projectPath: state.currentProject.path,
        task: '',
      });
      // Made in the project it was asked for, and listed there when that is opened again.
      if (opening() !== asked) return;
      const id = sessionIdOf(record);
      if (!id) throw new Error('create_session answered no session id');
      adoptNewSession(id, record.title || '');
      state.inputMessage = '';
      await loadSessions();
      store.focusComposer();
    } catch (error) {
      console.error('createNewSession:', error);
      if (opening() !== asked) return;
      state.currentSession = null;
      state.messages.push({
        id: newId(),
        role: 'system',
        content: sessionFailureNotice(error, { platform, envStatus: state.envStatus, t: store.t }),
      });
    } finally {
      // A creation for the project opened since is that one's to end.
      if (opening() === asked) state.creatingSession = false;
    }
  }

  return {
    loadSessions,
    selectProject,
    openProjectDialog,
    closeProject,
    selectSession,
    closeSession,
    createNewSession,
    adoptNewSession,
    pythonMinVersion: PYTHON_MIN_VERSION,
    pythonDownloadUrl: PYTHON_DOWNLOAD_URL,
    pythonInstallCmd: pythonInstallCommand(platform),
  };
}
