import { reactive } from 'vue';
import { defaultSettings } from '../lib/settings.js';
import { emptySkillForm } from './skills.js';
import { closedOverlays } from './overlays.js';
/** @import { AppState, IdMap } from '../types.js' */

// A map keyed by session ids, which come from files in the project and from the agent, used with
// plain property syntax (`map[id]`). A plain object, even one without a prototype, cannot be that here:
// the reactive proxy answers "hasOwnProperty" itself and does not track "__proto__", and "constructor"
// or "toString" of an ordinary object are its own machinery. Every key goes to a reactive Map instead,
// so each id is an ordinary, tracked key. The target is not extensible, which keeps Vue from wrapping
// the map (it would answer those names again); as a consequence the map cannot be enumerated or asked
// with `in` (nothing does either).
/**
 * @template T
 * @returns {IdMap<T>}
 */
export function idMap() {
  const backing = reactive(new Map());
  return new Proxy(Object.preventExtensions(Object.create(null)), {
    get(_, key) {
      if (typeof key !== 'string') return undefined;
      const value = backing.get(key);
      // Vue takes an object whose "__v_isRef" is exactly true for a ref; a session of that name keeps a
      // truthy value instead.
      return key === '__v_isRef' && value === true ? 1 : value;
    },
    set(_, key, value) {
      backing.set(key, value);
      return true;
    },
    deleteProperty(_, key) {
      backing.delete(key);
      return true;
    },
  });
}

// The one state object every screen reads and writes.
/**
 * @param {number} [now]
 * @returns {AppState}
 */
export function createState(now = Date.now()) {
  /** @type {AppState} */
  const initial = {
    projects: [],
    currentProject: null,
    sessions: [],
    currentSession: null,
    hiddenSessions: new Set(),
    messages: [],
    isRunning: false,
    clock: now,
    _taskStartTime: null,
    sessionMessages: idMap(),
    sessionRunning: idMap(),
    sessionAgentBlockIds: idMap(),
    sessionTaskStartTime: idMap(),
    inputMessage: '',
    ...closedOverlays(),
    showJobs: false,
    envStatus: null,
    envFullChecked: false,
    showEnvLog: true,
    installLog: [],
    installing: false,
    _installMsgId: null,
    appVersion: '',
    updateInfo: null,
    updateToastDismissed: false,
    checkingUpdate: false,
    downloadingUpdate: false,
    downloadProgress: { percent: 0, downloaded: 0, total: 0 },
    downloadedPath: null,
    downloadError: null,
    updateCheckResult: '',
    settings: defaultSettings(),
    userSkills: [],
    skillsLoading: false,
    showSkillForm: false,
    editingSkillName: '',
    deleteConfirmSkillName: '',
    skillError: '',
    skillForm: emptySkillForm(),
    creatingSession: false,
    _sessionCompletionHandled: idMap(),
    _cancelRequested: idMap(),
    _copied: null,
    // session id → tool being built
    sessionToolBuilding: idMap(),
    // session id → latest usage record
    usageBySession: idMap(),
    // session id → Map of job id → job record, in the order the ids were first seen
    jobsBySession: idMap(),
    jobLogs: new Map(),
    _jobStatuses: new Map(),
    _dismissedJobs: new Map(),
    jobKillConfirm: null,
    themeMode: 'system',
    sessionSearch: '',
    messageWindow: 200,
    sessionWidth: 240,
    userScrolledUp: false,
    unseenBelow: false,
  };
  return /** @type {AppState} */ (reactive(initial));
}
