import { toggledTheme } from '../lib/palette.js';
import { translate } from '../lib/texts.js';
import { ESCAPE_CLOSES } from './overlays.js';
/** @import { AppState } from '../types.js' */
/** @import { OverlayFlag } from './overlays.js' */
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

const THEME_KEY = 'velmir-theme';
const WIDTH_KEY = 'velmir-session-width';
/** @type {ReadonlySet<unknown>} */
const THEMES = new Set(['light', 'dark', 'system']);

/** @typedef {Pick<Storage, 'getItem' | 'setItem'> | null} PreferenceStore */

/**
 * @param {PreferenceStore} storage
 * @param {string} key
 */
function readPreference(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/**
 * @param {PreferenceStore} storage
 * @param {string} key
 * @param {string} value
 */
function writePreference(storage, key, value) {
  try {
    storage?.setItem(key, value);
  } catch {
    // a storage failure only loses the preference
  }
}

/**
 * @param {StoreCore} core
 * @param {{ document: Document, storage: PreferenceStore, nextTick: (fn: () => void) => unknown }} deps
 */
export function createUi(core, { document, storage, nextTick }) {
  const store = /** @type {AppStore} */ (core);
  const { state } = store;

  /** @param {string} key */
  function t(key) {
    return translate(state.settings.language || 'en', key);
  }

  function applyTheme() {
    const mode = state.themeMode || 'system';
    const root = document.documentElement;
    if (mode === 'system') root.removeAttribute('data-theme');
    else root.setAttribute('data-theme', mode);
    writePreference(storage, THEME_KEY, mode);
  }

  /** @param {AppState['themeMode']} mode */
  function setTheme(mode) {
    state.themeMode = mode;
    applyTheme();
  }

  function initTheme() {
    const stored = readPreference(storage, THEME_KEY);
    if (THEMES.has(stored)) state.themeMode = /** @type {AppState['themeMode']} */ (stored);
    applyTheme();
  }

  function applyStoredWidth() {
    const stored = readPreference(storage, WIDTH_KEY);
    if (stored == null || !/^\s*\d+(\.\d+)?\s*$/.test(stored)) return;
    const width = Number(stored);
    if (width >= 160 && width <= 560) state.sessionWidth = width;
  }

  /**
   * @param {OverlayFlag} flag
   * @param {boolean} value
   */
  const overlay = (flag, value) => () => {
    state[flag] = value;
  };

  /** @param {KeyboardEvent} event */
  function handleKeydown(event) {
    const key = typeof event.key === 'string' ? event.key : '';
    if ((event.metaKey || event.ctrlKey) && key.toLowerCase() === 'k') {
      event.preventDefault();
      state.showCommandPalette = !state.showCommandPalette;
      return;
    }
    if ((event.metaKey || event.ctrlKey) && key === ',') {
      event.preventDefault();
      state.showSettings = true;
      return;
    }
    if (key === 'Escape') {
      const modelDialog = store.showModelDialog;
      const modelOpen = Boolean(
        modelDialog && typeof modelDialog === 'object' ? modelDialog.value : modelDialog,
      );
      if (!modelOpen && !ESCAPE_CLOSES.some((flag) => state[flag])) return;
      for (const flag of ESCAPE_CLOSES) state[flag] = false;
      if (modelDialog && typeof modelDialog === 'object') modelDialog.value = false;
      event.preventDefault();
      return;
    }
    if (store.scrollByKey?.(event)) event.preventDefault();
  }

  // A palette entry: closes the palette, then does what the entry names.
  /**
   * @param {string} id
   * @returns {unknown}
   */
  function runCommand(id) {
    state.showCommandPalette = false;
    switch (id) {
      case 'new-session':
        return store.createNewSession();
      case 'settings':
        return store.openSettings();
      case 'skills':
        return store.openSkills();
      case 'usage':
        state.showUsage = true;
        return undefined;
      case 'help':
        return store.openHelp();
      case 'theme':
        return store.setTheme(toggledTheme(state.themeMode));
      default:
        return undefined;
    }
  }

  function focusComposer() {
    nextTick(() => {
      const input = /** @type {HTMLElement | null} */ (document.querySelector('.chat-input'));
      if (!input) return;
      input.focus();
      input.style.height = 'auto';
      input.style.height = `${input.scrollHeight}px`;
    });
  }

  function fitComposer() {
    nextTick(() => {
      const input = /** @type {HTMLElement | null} */ (document.querySelector('.chat-input'));
      if (input) input.style.height = 'auto';
    });
  }

  /** @param {MouseEvent} event */
  function startSessionResize(event) {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = state.sessionWidth || 240;
    const body = document.body;
    const saved = { cursor: body.style.cursor, userSelect: body.style.userSelect };
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    const move = (/** @type {MouseEvent} */ e) => {
      state.sessionWidth = Math.min(560, Math.max(160, startWidth + (e.clientX - startX)));
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      body.style.cursor = saved.cursor;
      body.style.userSelect = saved.userSelect;
      writePreference(storage, WIDTH_KEY, String(state.sessionWidth));
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  }

  return {
    t,
    runCommand,
    focusComposer,
    fitComposer,
    startSessionResize,
    applyTheme,
    setTheme,
    initTheme,
    applyStoredWidth,
    handleKeydown,
    openHelp: overlay('showHelp', true),
    closeHelp: overlay('showHelp', false),
    openDisclaimer: overlay('showDisclaimer', true),
    closeDisclaimer: overlay('showDisclaimer', false),
  };
}

// Copy buttons of code blocks live inside rendered HTML, so one document listener serves them all.
/**
 * @param {{ clipboard: () => Pick<Clipboard, 'writeText'> | undefined,
 *   setTimer?: (fn: () => void, ms: number) => unknown }} deps
 */
export function createCodeCopyHandler({ clipboard, setTimer = (fn, ms) => setTimeout(fn, ms) }) {
  /** @type {WeakMap<Element, string | null>} */
  const original = new WeakMap();
  return function onDocumentClick(/** @type {Event} */ event) {
    const target = /** @type {Element | null} */ (event.target);
    const button = target && typeof target.closest === 'function' ? target.closest('.code-copy') : null;
    if (!button) return;
    event.preventDefault();
    const code = button.getAttribute('data-code') ?? '';
    if (!original.has(button)) original.set(button, button.textContent);
    const board = clipboard();
    const write = board?.writeText ? board.writeText(code) : Promise.reject(new Error('no clipboard'));
    Promise.resolve(write).then(
      () => {
        button.textContent = 'Copied';
        setTimer(() => {
          if (original.has(button)) button.textContent = original.get(button) ?? null;
          original.delete(button);
        }, 1200);
      },
      () => {
        original.delete(button);
        button.textContent = 'Copy failed';
      },
    );
  };
}
