import { reactive, watch } from 'vue';
/** @import { ChatEntry } from '../types.js' */
/** @import { ReactiveStore } from './appStore.js' */

// A region's text changes at most this often; what came meanwhile waits, the latest text winning, so a
// run printing 1,500 lines a second tells its state, not its lines.
export const ANNOUNCE_GAP_MS = 1_000;
// An alert waits this long for the rest of its text: a traceback arrives in several events.
export const ALERT_SETTLE_MS = 300;
// A screen reader reads an alert whole; a traceback of thousands of lines keeps its start and its end.
const ALERT_LIMIT = 600;

const JOB_NEWS = /^Job .+: (\w+)$/;
const JOB_FAILED = new Set(['failed', 'interrupted', 'cancelled']);

/** @param {string} text */
export function shortened(text) {
  if (text.length <= ALERT_LIMIT) return text;
  return `${text.slice(0, ALERT_LIMIT / 3)} … ${text.slice(-(ALERT_LIMIT * 2) / 3)}`;
}

/**
 * @typedef {{ setTimeout: (fn: () => void, ms: number) => unknown, clearTimeout: (id: any) => void, now: () => number }} Clock
 */

// What happens, told to a screen reader: the run's state, the environment's, the update download's and
// the jobs' in a polite status region; failures, with their text, in an alert. Both regions are always in
// the page (a region added with its text is not read); the texts come from the store's state, so every
// way a run starts or ends is told the same.
/**
 * @param {ReactiveStore} store
 * @param {Clock} clock
 */
export function createAnnouncer(store, clock) {
  const { state } = store;
  const shown = reactive({ status: '', alert: '' });
  /** @typedef {'status' | 'alert'} Kind */
  /** @type {Record<Kind, { last: number, timer: unknown, pending: (() => string)[] }>} */
  const regions = {
    status: { last: -Infinity, timer: null, pending: [] },
    alert: { last: -Infinity, timer: null, pending: [] },
  };
  /** @type {(() => void)[]} */
  const stops = [];

  /** @param {Kind} kind */
  function flush(kind) {
    const region = regions[kind];
    region.timer = null;
    const texts = region.pending.splice(0).map((text) => text());
    // The status tells the latest state; an alert tells every failure that came together.
    const text = kind === 'status' ? texts[texts.length - 1] : [...new Set(texts)].join('\n');
    if (!text) return;
    region.last = clock.now();
    // The same text again is still news: a space makes it a change the reader hears.
    shown[kind] = shown[kind] === text ? `${text}\u00a0` : text;
  }

  /**
   * @param {Kind} kind
   * @param {() => string} text read when it is shown, so an alert holds what its entry holds by then
   */
  function say(kind, text) {
    const region = regions[kind];
    region.pending.push(text);
    if (region.timer !== null) return;
    const settle = kind === 'alert' ? ALERT_SETTLE_MS : 0;
    const wait = Math.max(settle, region.last + ANNOUNCE_GAP_MS - clock.now());
    if (wait <= 0) flush(kind);
    else region.timer = clock.setTimeout(() => flush(kind), wait);
  }

  /** @param {ChatEntry} entry */
  function onEntry(entry) {
    const text = typeof entry.content === 'string' ? entry.content : '';
    if (entry.role === 'done-info') say('status', () => text);
    else if (entry.role === 'error') say('alert', () => shortened(String(entry.content ?? '')));
    else if (entry.role === 'system') {
      const job = JOB_NEWS.exec(text);
      if (job) say(JOB_FAILED.has(job[1]) ? 'alert' : 'status', () => text);
    }
  }

  function install() {
    /** @type {unknown} */
    let list = null;
    let seen = 0;
    stops.push(
      // Opening a session whose task runs is not a start.
      watch(
        () => /** @type {const} */ ([state.isRunning, state.currentSession?.sessionId]),
        ([running, session], [was, before]) => {
          if (running && !was && session === before) say('status', () => store.t('Task started'));
        },
      ),
      // New entries of the chat shown; another session's list, or the same one emptied, is not news.
      watch(
        () => [state.messages, state.messages.length],
        () => {
          const messages = state.messages;
          if (messages !== list || messages.length < seen) {
            list = messages;
            seen = messages.length;
            return;
          }
          for (let i = seen; i < messages.length; i += 1) onEntry(messages[i]);
          seen = messages.length;
        },
        { immediate: true },
      ),
      watch(
        () => store.envDotTitle,
        (title) => {
          if (title) say('status', () => title);
        },
      ),
      watch(
        () => state.installLog.filter((line) => line.startsWith('✖')).join('\n'),
        (failed) => {
          if (failed) say('alert', () => failed);
        },
      ),
      watch(
        () => [state.downloadingUpdate, state.downloadedPath, state.downloadError],
        ([downloading, path, error], before) => {
          const version = state.updateInfo?.version ?? '';
          if (error && error !== before?.[2]) say('alert', () => `Download failed: ${error}`);
          else if (path && path !== before?.[1]) say('status', () => `Velmir ${version} downloaded`);
          else if (downloading && !before?.[0]) say('status', () => `Downloading Velmir ${version}`);
        },
      ),
    );
  }

  function uninstall() {
    stops.splice(0).forEach((stop) => stop());
    for (const region of Object.values(regions)) {
      if (region.timer !== null) clock.clearTimeout(region.timer);
      region.timer = null;
      region.pending = [];
    }
  }

  return { shown, install, uninstall };
}
