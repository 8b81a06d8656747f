import { nextTick, unref, watch } from 'vue';
/** @import { ReactiveStore } from './appStore.js' */

const OVERLAY = '.modal-overlay';
const FIELD = 'input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled])';
const FOCUSABLE = `${FIELD}, button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])`;

// Every flag that opens an overlay; the key changes whenever one opens or closes, and when a dialog
// loaded on first use comes in (opened before it was drawn). overlaysLoaded: how many have come in.
/**
 * @param {ReactiveStore} store
 * @param {() => number} overlaysLoaded
 */
function overlayKey(store, overlaysLoaded) {
  const s = store.state;
  const flags = [
    s.showCommandPalette,
    s.showUsage,
    s.showCompactConfirm,
    s.showSettings,
    s.showSettings && unref(store.showModelDialog),
    s.showSkills,
    s.showHelp,
    s.showDisclaimer,
  ];
  return flags.map((f) => (f ? 1 : 0)).join('') + overlaysLoaded();
}

/** @param {KeyboardEvent} event */
function isShortcut(event) {
  const key = typeof event.key === 'string' ? event.key.toLowerCase() : '';
  return key === 'escape' || ((event.ctrlKey || event.metaKey) && (key === 'k' || key === ','));
}

// Dialogs are modal for the keyboard: the newest open overlay takes the focus (its first field) and
// every key; the window's shortcuts still work. Closing it gives the focus back to where it was, or
// to the composer. The composer also takes the focus when the user is about to type: a session was
// opened or created, or a task ended while nothing else had the focus.
/**
 * @param {ReactiveStore} store
 * @param {{ document: Document, window: Window, overlaysLoaded?: () => number }} deps
 */
export function createFocusManager(store, { document: doc, window: win, overlaysLoaded = () => 0 }) {
  const { state } = store;
  // Open overlays, oldest first, each with the element that had the focus before it opened.
  /** @type {{ overlay: HTMLElement, returnTo: HTMLElement | null }[]} */
  let stack = [];
  /** @type {(() => void)[]} */
  const stops = [];

  const composer = () => /** @type {HTMLTextAreaElement | null} */ (doc.querySelector('.chat-input'));
  const top = () => {
    const last = stack[stack.length - 1];
    return last && last.overlay.isConnected ? last.overlay : null;
  };
  // An event's target may be the window itself, which no element contains.
  const holds = (/** @type {HTMLElement} */ overlay, /** @type {EventTarget | null} */ target) =>
    Boolean(target && 'nodeType' in target) && overlay.contains(/** @type {Node} */ (target));
  const nowhere = (/** @type {Element | null} */ el) =>
    !el || el === doc.body || el === doc.documentElement || !el.isConnected;

  function focusComposer() {
    const input = composer();
    if (input && !input.disabled) store.focusComposer();
  }

  /** @param {HTMLElement} overlay */
  function focusInto(overlay) {
    if (overlay.contains(doc.activeElement)) return;
    const field = overlay.querySelector(FIELD);
    /** @type {HTMLElement | null} */
    let target = /** @type {HTMLElement | null} */ (field || overlay.querySelector(FOCUSABLE));
    if (!target) {
      target = /** @type {HTMLElement} */ (overlay.querySelector('[role="dialog"]') || overlay);
      target.setAttribute('tabindex', '-1');
    }
    // A document's button may sit below its text: the text stays where it starts.
    target.focus({ preventScroll: !field });
  }

  /** @param {HTMLElement | null} el */
  function giveBack(el) {
    if (el && !nowhere(el) && !(/** @type {HTMLButtonElement} */ (el).disabled)) el.focus();
    else focusComposer();
  }

  // active: what had the focus before the overlays changed.
  /** @param {HTMLElement | null} active */
  function sync(active) {
    const closed = stack.filter((e) => !e.overlay.isConnected);
    stack = stack.filter((e) => e.overlay.isConnected);
    // Overlays closed together give back what the oldest of them was given.
    const restore = closed.length ? closed[0].returnTo : null;
    const fresh = [.../** @type {NodeListOf<HTMLElement>} */ (doc.querySelectorAll(OVERLAY))].filter(
      (o) => !stack.some((e) => e.overlay === o),
    );
    const before = closed.length ? restore : nowhere(active) ? null : active;
    for (const overlay of fresh) stack.push({ overlay, returnTo: before });
    const now = top();
    if (fresh.length && now) focusInto(now);
    else if (closed.length && now) {
      if (restore && now.contains(restore) && !(/** @type {HTMLButtonElement} */ (restore).disabled))
        restore.focus();
      else focusInto(now);
    } else if (closed.length) giveBack(restore);
  }

  /** @param {KeyboardEvent} event */
  function onKeydown(event) {
    const overlay = top();
    if (!overlay || holds(overlay, event.target) || isShortcut(event)) return;
    event.preventDefault();
    event.stopPropagation();
    focusInto(overlay);
  }

  /** @param {FocusEvent} event */
  function onFocusin(event) {
    const overlay = top();
    if (overlay && !holds(overlay, event.target)) focusInto(overlay);
  }

  function install() {
    win.addEventListener('keydown', onKeydown, true);
    doc.addEventListener('focusin', onFocusin, true);
    stops.push(
      watch(
        () => overlayKey(store, overlaysLoaded),
        () => {
          const active = /** @type {HTMLElement | null} */ (doc.activeElement);
          nextTick(() => sync(active));
        },
      ),
      watch(
        () => state.currentSession?.sessionId,
        (id) => {
          if (id) nextTick(() => top() || focusComposer());
        },
      ),
      watch(
        () => state.isRunning,
        (running, was) => {
          if (!was || running) return;
          nextTick(() => {
            const active = doc.activeElement;
            if (!top() && (nowhere(active) || active === composer())) focusComposer();
          });
        },
      ),
    );
  }

  function uninstall() {
    win.removeEventListener('keydown', onKeydown, true);
    doc.removeEventListener('focusin', onFocusin, true);
    stops.splice(0).forEach((stop) => stop());
    stack = [];
  }

  return { install, uninstall };
}
