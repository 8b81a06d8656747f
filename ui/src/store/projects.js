import { rebuildHistory } from '../lib/history.js';
import { idMap } from './state.js';
import addressesHeader from '../../../src/commands/external_addresses.h?raw';

// The product keeps its external addresses in one header; read the page's one from there.
const PYTHON_DOWNLOAD_URL = addressesHeader.match(/kPythonDownloadUrl\s*=\s*"([^"]*)"/)?.[1] ?? '';

export const PYTHON_MIN_VERSION = '3.10';

export function pythonInstallCommand(platform) {
  const p = platform || '';
  if (p.startsWith('Mac')) return 'brew install python3';
  if (p.startsWith('Win')) return 'winget install Python.Python.3.12';
  return 'sudo apt install python3 python3-pip';
}

export function pythonRequiredNotice(platform) {
  return [
    `⚠ Python ${PYTHON_MIN_VERSION}+ is required`,
    `  $ ${pythonInstallCommand(platform)}`,
    `  🔗 ${PYTHON_DOWNLOAD_URL}`,
  ].join('\n');
}

const sessionIdOf = (record) => record?.sessionId || record?.session_id || '';

function resetSessionMaps(store) {
  const { state, view } = store;
  state.sessionMessages = idMap();
  state.sessionRunning = idMap();
  state.sessionAgentBlockIds = idMap();
  state.sessionTaskStartTime = idMap();
  state.sessionToolBuilding = idMap();
  view.currentAgentBlockId = null;
}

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

export function createProjects(store, { platform }) {
  const { state, view } = store;

  async function loadSessions() {
    if (!state.currentProject) return;
    try {
      const list = await store.invoke('get_session_list', { projectPath: state.currentProject.path });
      state.sessions = Array.isArray(list) ? list : [];
      for (const record of state.sessions) seedUsage(state, record);
    } catch {
      state.sessions = [];
    }
  }

  async function selectProject(project) {
    state.currentProject = project;
    state.currentSession = null;
    state.sessions = [];
    state.hiddenSessions = new Set();
    state.messages = [];
    resetSessionMaps(store);
    await store.invoke('add_recent_project', { path: project.path, name: project.name });
    await loadSessions();
    if (state.sessions.length) await selectSession(state.sessions[0]);
    else await createNewSession();
  }

  async function openProjectDialog() {
    try {
      const path = await store.invoke('open_project_dialog', {});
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

  function closeProject(project, event) {
    event?.stopPropagation?.();
    state.projects = state.projects.filter((p) => p.path !== project.path);
    store.invoke('remove_recent_project', { path: project.path }).catch((error) => console.error(error));
    if (state.currentProject?.path !== project.path) return;
    state.currentProject = null;
    state.currentSession = null;
    state.sessions = [];
    state.messages = [];
    resetSessionMaps(store);
    if (state.projects.length) selectProject(state.projects[0]).catch((error) => console.error(error));
  }

  async function selectSession(record) {
    const id = sessionIdOf(record);
    if (!id) return;
    const leaving = state.currentSession?.sessionId;
    if (leaving) state.sessionAgentBlockIds[leaving] = view.currentAgentBlockId;
    state.currentSession = { ...record, sessionId: id };
    if (!state.sessionMessages[id]) state.sessionMessages[id] = [];
    state.messages = state.sessionMessages[id];
    view.currentAgentBlockId = state.sessionAgentBlockIds[id] ?? null;
    state.isRunning = Boolean(state.sessionRunning[id]);
    state._taskStartTime = state.sessionTaskStartTime[id] ?? null;
    if (!state.messages.length) {
      try {
        const page = await store.invoke('get_session_messages', {
          projectPath: state.currentProject?.path,
          sessionId: id,
          offset: null,
          limit: null,
        });
        // The answer may arrive after the user moved on: fill this session's own list.
        const list = state.sessionMessages[id];
        if (Array.isArray(page?.messages) && page.messages.length && list && !list.length) {
          list.splice(0, 0, ...rebuildHistory(page.messages, { renderMd: store.renderMd }));
          if (state.currentSession?.sessionId === id) {
            view.currentAgentBlockId = null;
            store.scrollToBottom(true);
          }
        }
      } catch (error) {
        console.error('selectSession:', error);
      }
    }
    if (state.currentSession?.sessionId === id && state.messages.length) store.scrollToBottomTwice();
  }

  function closeSession(record, event) {
    event?.stopPropagation?.();
    const id = sessionIdOf(record);
    if (!id) return;
    state.hiddenSessions.add(id);
    if (state.currentSession?.sessionId !== id) return;
    state.currentSession = null;
    state.messages = [];
    view.currentAgentBlockId = null;
    state.isRunning = false;
    state._taskStartTime = null;
  }

  function adoptNewSession(id, title) {
    state.currentSession = { sessionId: id, session_id: id, title };
    if (!state.sessionMessages[id]) state.sessionMessages[id] = [];
    state.messages = state.sessionMessages[id];
    view.currentAgentBlockId = null;
    state.isRunning = false;
    state._taskStartTime = null;
  }

  async function createNewSession() {
    if (!state.currentProject || state.creatingSession) return;
    state.creatingSession = true;
    try {
      const record = await store.invoke('create_session', {
        projectPath: state.currentProject.path,
        task: '',
      });
      const id = sessionIdOf(record);
      if (!id) throw new Error('create_session answered no session id');
      adoptNewSession(id, record.title || '');
      state.inputMessage = '';
      await loadSessions();
      store.focusComposer();
    } catch (error) {
      console.error('createNewSession:', error);
      state.currentSession = null;
      state.messages.push({
        id: Date.now() + Math.random(),
        role: 'system',
        content: pythonRequiredNotice(platform),
      });
    } finally {
      state.creatingSession = false;
    }
  }

  const filteredSessions = () => {
    const needle = state.sessionSearch.trim().toLowerCase();
    if (!needle) return state.sessions;
    return state.sessions.filter(
      (s) => (s.title || '').toLowerCase().includes(needle) || sessionIdOf(s).toLowerCase().includes(needle),
    );
  };

  return {
    loadSessions,
    selectProject,
    openProjectDialog,
    closeProject,
    selectSession,
    closeSession,
    createNewSession,
    adoptNewSession,
    filteredSessionsOf: filteredSessions,
    pythonMinVersion: PYTHON_MIN_VERSION,
    pythonDownloadUrl: PYTHON_DOWNLOAD_URL,
    pythonInstallCmd: pythonInstallCommand(platform),
  };
}
