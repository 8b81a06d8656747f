import { computed, nextTick, reactive, watch } from 'vue';
import { firstLine, formatTime, segLines } from '../lib/format.js';
import { commandAnswerProblem, commandCallProblem } from '../contract/callCheck.js';
import { createChat, visibleMessages as visibleMessagesOf } from './chat.js';
import { createChatEvents } from './chatEvents.js';
import { createEnvironment, envDot } from './environment.js';
import { createJobs, currentJobs as currentJobsOf } from './jobs.js';
import { createMarkdown } from './markdown.js';
import { createProjects, createSessionFilter } from './projects.js';
import { createScroller } from './scroll.js';
import { applyConfig } from '../lib/settings.js';
import { createSettingsDialog } from './settingsDialog.js';
import { createSkills } from './skills.js';
import { createState } from './state.js';
import { createCodeCopyHandler, createUi } from './ui.js';
import { createUpdates, hasUpdate, hasUpdateBadge, updateToastVisible } from './updates.js';
import {
  formatUsageCost,
  formatUsageTokens,
  usageCachePercent,
  usageContextPercent,
  usageTaskTotal,
} from '../lib/usage.js';

/**
 * @import { AppState, CoreApi, ChatEntry, InvokeCommand, JobRecord, SessionRecord, StoreView, ToolBuilding,
 *   UsageRecord } from '../types.js'
 */

/**
 * What the store holds besides its areas.
 * @typedef {object} StoreCore
 * @property {AppState} state
 * @property {StoreView} view
 * @property {InvokeCommand} invoke
 * @property {typeof segLines} segLines
 * @property {typeof firstLine} firstLine
 * @property {typeof formatTime} formatTime
 * @property {typeof usageContextPercent} usageContextPercent
 * @property {typeof usageCachePercent} usageCachePercent
 * @property {typeof usageTaskTotal} usageTaskTotal
 * @property {typeof formatUsageTokens} formatUsageTokens
 * @property {typeof formatUsageCost} formatUsageCost
 */

/**
 * Members computed from the state, and the root view's hooks.
 * @typedef {object} StoreDerived
 * @property {ChatEntry[]} visibleMessages
 * @property {SessionRecord[]} filteredSessions
 * @property {JobRecord[]} currentJobs
 * @property {boolean} hasProject
 * @property {boolean} hasSession
 * @property {ToolBuilding | null} currentToolBuilding
 * @property {UsageRecord | null} currentUsage
 * @property {string} envDotClass
 * @property {string} envDotTitle
 * @property {boolean} hasUpdate
 * @property {boolean} updateToastVisible
 * @property {boolean} hasUpdateBadge
 * @property {() => Promise<void>} mount
 * @property {() => void} unmount
 */

/** @import { AppStore, ReactiveStore } from './appStore.js' */

export const STORE_KEY = 'velmir-app';

// Binds one area's members onto the store. Each member has one owner: a second area defining the
// same name would silently replace the first, so it is an error.
/**
 * @param {object} store
 * @param {object} area
 */
export function addArea(store, area) {
  for (const name of Object.keys(area)) {
    if (Object.hasOwn(store, name)) throw new Error(`store member "${name}" is defined twice`);
  }
  return Object.assign(store, area);
}

// coreApi: { invoke, listen } (coreApi.js); win: the window the page runs in; chatBox: the chat's
// scrolling box, which the root view draws (none without a view).
/**
 * @param {{ coreApi: CoreApi, win?: Window & typeof globalThis, chatBox?: () => HTMLElement | null }} deps
 * @returns {ReactiveStore}
 */
export function createAppStore({ coreApi, win = window, chatBox = () => null }) {
  const doc = win.document;
  const storage = (() => {
    try {
      return win.localStorage;
    } catch {
      return null;
    }
  })();
  const clipboard = () => win.navigator?.clipboard;
  const requestFrame = (/** @type {FrameRequestCallback} */ fn) => win.requestAnimationFrame(fn);
  const platform = win.navigator?.platform || '';

  const state = createState();
  // Kept outside the reactive state: which block of the current session takes output.
  /** @type {StoreView} */
  const view = { currentAgentBlockId: null, runtimeInfo: null };

  // Typed whole from the start: the areas below fill in the rest of its members.
  const store = /** @type {AppStore} */ ({
    state,
    view,
    /** @type {InvokeCommand} */
    invoke: (command, args) => {
      const problem = commandCallProblem(command, args);
      if (problem) return Promise.reject(new Error(problem));
      return coreApi.invoke(command, args).then((answer) => {
        const wrong = commandAnswerProblem(command, answer);
        if (wrong) throw new Error(`${command}: ${wrong}`);
        return answer;
      });
    },
    segLines,
    firstLine,
    formatTime,
    usageContextPercent,
    usageCachePercent,
    usageTaskTotal,
    formatUsageTokens,
    formatUsageCost,
  });

  addArea(store, createMarkdown());
  // What one area hands another goes to it directly; the rest is the store's face.
  const { scrollToBottomTwice, ...scrolling } = createScroller(store, {
    getContainer: chatBox,
    nextTick,
    requestFrame,
  });
  addArea(store, scrolling);
  addArea(store, createUi(store, { document: doc, storage, nextTick }));
  addArea(store, createProjects(store, { platform, requestFrame, scrollToBottomTwice }));
  addArea(store, createEnvironment(store));
  const { applyPendingEvents, closeEventRun, ...chatEvents } = createChatEvents(store, { requestFrame });
  addArea(store, chatEvents);
  addArea(store, createChat(store, { platform, clipboard, applyPendingEvents, closeEventRun }));
  addArea(store, createSettingsDialog(store));
  addArea(store, createJobs(store, { clipboard }));
  addArea(store, createUpdates(store));
  addArea(store, createSkills(store));

  const visibleMessages = computed(() => visibleMessagesOf(state));
  const filterSessions = createSessionFilter();
  const filteredSessions = computed(() => filterSessions(state));
  const currentJobs = computed(() => currentJobsOf(state));
  // With no session open there is nothing to look up: `map[undefined]` would read the key "undefined",
  // which a session of that name holds.
  /**
   * @template T
   * @param {import('../types.js').IdMap<T>} map
   */
  const ofCurrentSession = (map) => {
    const id = state.currentSession?.sessionId;
    return id ? (map[id] ?? null) : null;
  };
  Object.defineProperties(store, {
    visibleMessages: { get: () => visibleMessages.value, enumerable: true },
    filteredSessions: { get: () => filteredSessions.value, enumerable: true },
    currentJobs: { get: () => currentJobs.value, enumerable: true },
    hasProject: { get: () => state.currentProject != null, enumerable: true },
    hasSession: { get: () => Boolean(state.currentSession?.sessionId), enumerable: true },
    currentToolBuilding: {
      get: () => ofCurrentSession(state.sessionToolBuilding),
      enumerable: true,
    },
    currentUsage: {
      get: () => ofCurrentSession(state.usageBySession),
      enumerable: true,
    },
    envDotClass: { get: () => envDot(state)[0], enumerable: true },
    envDotTitle: { get: () => envDot(state)[1], enumerable: true },
    hasUpdate: { get: () => hasUpdate(state), enumerable: true },
    updateToastVisible: { get: () => updateToastVisible(state), enumerable: true },
    hasUpdateBadge: { get: () => hasUpdateBadge(state), enumerable: true },
  });

  async function loadRecentProjects() {
    try {
      const list = await store.invoke('get_recent_projects', {});
      state.projects = Array.isArray(list) ? list : [];
      if (state.projects.length && !state.currentProject) await store.selectProject(state.projects[0]);
    } catch (error) {
      console.error('loadRecentProjects:', error);
    }
  }

  /** @type {{ clock?: number, jobs?: number, update?: number, scrollRetries: number[] }} */
  const timers = { scrollRetries: [] };
  /** @type {(() => void)[]} */
  const unlisteners = [];
  const onCodeCopy = createCodeCopyHandler({ clipboard });
  let mounted = false;
  /** @type {(() => void) | undefined} */
  let stopClock;
  /** @type {HTMLElement | null} */
  let scrollTarget = null;

  function attachScroll() {
    const el = chatBox();
    if (!el) return false;
    scrollTarget = el;
    el.addEventListener('scroll', store.onChatScroll);
    store.watchChatContent(el);
    return true;
  }

  /**
   * @param {string} name
   * @param {(event: any) => void} handler
   */
  async function subscribe(name, handler) {
    const unlisten = await coreApi.listen(name, handler);
    if (mounted) unlisteners.push(unlisten);
    else unlisten?.();
  }

  store.mount = async function mount() {
    mounted = true;
    store.initTheme();
    win.addEventListener('keydown', store.handleKeydown);
    // The elapsed time ticks only while a run is shown: at rest the page has no timer of its own
    // beyond the jobs poll, so the web process sleeps.
    stopClock = watch(
      () => state.isRunning,
      (running) => {
        win.clearInterval(timers.clock);
        timers.clock = undefined;
        if (!running) return;
        state.clock = Date.now();
        timers.clock = win.setInterval(() => {
          state.clock = Date.now();
        }, 200);
      },
      { immediate: true },
    );
    timers.jobs = win.setInterval(() => store.pollJobsIfDue(Date.now()), 5000);
    store.applyStoredWidth();
    doc.addEventListener('click', onCodeCopy);
    try {
      applyConfig(state.settings, await store.invoke('get_config', {}));
    } catch (error) {
      console.error('loadConfig:', error);
    }
    await loadRecentProjects();
    store.checkAtStartup();
    store
      .invoke('get_app_version', {})
      .then((version) => {
        if (typeof version === 'string') state.appVersion = version;
      })
      .catch(() => {});
    timers.update = win.setTimeout(() => store.checkUpdatesAtStartup(), 3000);
    if (!attachScroll()) {
      timers.scrollRetries = [50, 200, 500].map((ms) =>
        win.setTimeout(() => {
          if (!scrollTarget && mounted) attachScroll();
        }, ms),
      );
    }
    await subscribe('install-progress', store.onInstallProgress);
    await subscribe('download-progress', store.onDownloadProgress);
    await subscribe('react-event', (event) => store.handleAgentEvent(event?.payload));
  };

  store.unmount = function unmount() {
    mounted = false;
    win.removeEventListener('keydown', store.handleKeydown);
    stopClock?.();
    win.clearInterval(timers.clock);
    win.clearInterval(timers.jobs);
    win.clearTimeout(timers.update);
    timers.scrollRetries.forEach((id) => win.clearTimeout(id));
    doc.removeEventListener('click', onCodeCopy);
    scrollTarget?.removeEventListener('scroll', store.onChatScroll);
    store.unwatchChatContent();
    unlisteners.splice(0).forEach((unlisten) => unlisten?.());
  };

  // A reactive store unwraps the refs of the parts that keep their own (the model dialog).
  return reactive(store);
}
