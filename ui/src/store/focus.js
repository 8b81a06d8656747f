import { nextTick, unref, watch } from 'vue';
import { OVERLAY_FLAGS } from './overlays.js';
/** @import { ReactiveStore } from './appStore.js' */

const OVERLAY = '.modal-overlay';
const FIELD = 'input:not([type="hidden"]):not([disabled]), select:not([disabled]), textarea:not([disabled])';
const FOCUSABLE = `${FIELD}, button:not([disabled]), a[href], [tabindex]:not([tabindex="-1"])`;

// Changes whenever an overlay opens or closes (the settings' model form is one of its own).
/** @param {ReactiveStore} store */
function overlayKey(store) {
  const s = store.state;
  const flags = [...OVERLAY_FLAGS.map((flag) => s[flag]), s.showSettings && unref(store.showModelDialog)];
  return flags.map((f) => (f ? 1 : 0)).join('');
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
 * @param {{ document: Document, window: Window }} deps
 */
export function createFocusManager(store, { document: doc, window: win }) {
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
  // A disabled control keeps no focus: WebKit moves it to the page.
  const lost = (/** @type {Element | null} */ el) =>
    nowhere(el) || Boolean(/** @type {HTMLButtonElement} */ (el).disabled);
  const usable = (/** @type {Element | null} */ el) =>
    el && el.isConnected && !(/** @type {HTMLButtonElement} */ (el).disabled)
      ? /** @type {HTMLElement} */ (el)
      : null;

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
    // An overlay whose flag is on but which is not drawn yet is still loading.
    awaiting = stack.length < [...overlayKey(store)].filter((f) => f === '1').length;
    awaitedActive = /** @type {HTMLElement | null} */ (doc.activeElement);
  }

  // The focus never falls to the page. Whatever had the focus last is remembered with where its focus
  // goes should it leave or be disabled, and when that happens the focus goes there:
  // - `data-focus-next="css"` on the control or around it: what replaces it (Stop for the composer, the
  //   jobs toggle for the panel's ×), or what opened it (a form back to its opener);
  // - a control in a row (`data-focus-item="key"`) of a list (`data-focus-group`): the control at the same
  //   place in the same row while the row stays, else in the row now at the row's place, else in the
  //   one before, else the list's `data-focus-empty="css"`;
  // - otherwise the open dialog it was in, or the composer.
  /** @type {{ el: HTMLElement, next: string, key: string, index: number, slot: number, group: HTMLElement | null, empty: string, dialog: HTMLElement | null } | null} */
  let held = null;
  const ITEM = '[data-focus-item]';
  const controls = (/** @type {Element} */ item) =>
    /** @type {HTMLElement[]} */ ([item, ...item.querySelectorAll(FOCUSABLE)]).filter((e) =>
      e === item ? e.hasAttribute('tabindex') : usable(e) && e.getAttribute('tabindex') !== '-1',
    );
  const itemsOf = (/** @type {HTMLElement} */ group) =>
    /** @type {HTMLElement[]} */ ([...group.querySelectorAll(ITEM)]);
  // A row's place in its list: its data-index where the list draws only some rows.
  const placeOf = (/** @type {HTMLElement} */ item, /** @type {HTMLElement[]} */ items) =>
    item.dataset.index !== undefined ? Number(item.dataset.index) : items.indexOf(item);

  /** @param {EventTarget | null} target */
  function remember(target) {
    if (!target || !('nodeType' in target) || lost(/** @type {Element} */ (target))) return;
    const el = /** @type {HTMLElement} */ (target);
    const item = /** @type {HTMLElement | null} */ (el.closest(ITEM));
    const group = /** @type {HTMLElement | null} */ (item?.closest('[data-focus-group]') ?? null);
    held = {
      el,
      next: /** @type {HTMLElement | null} */ (el.closest('[data-focus-next]'))?.dataset.focusNext || '',
      key: item?.dataset.focusItem || '',
      index: item && group ? placeOf(item, itemsOf(group)) : -1,
      slot: item ? controls(item).indexOf(el) : -1,
      group,
      empty: group?.dataset.focusEmpty || '',
      dialog: /** @type {HTMLElement | null} */ (el.closest(OVERLAY)),
    };
  }

  /** @returns {HTMLElement | null} */
  function successor() {
    if (!held) return null;
    if (held.next) {
      const next = usable(doc.querySelector(held.next));
      if (next) return next;
    }
    const { group } = held;
    if (group && group.isConnected) {
      const items = itemsOf(group);
      const same = items.find((i) => i.dataset.focusItem === held?.key);
      if (same) {
        const list = controls(same);
        return list[Math.min(held.slot, list.length - 1)] || same;
      }
      const places = items.map((i) => placeOf(i, items));
      const at = items[places.indexOf(held.index)] || items[places.indexOf(held.index - 1)];
      if (at) {
        const list = controls(at);
        return list[Math.min(held.slot, list.length - 1)] || at;
      }
    }
    if (held.empty) {
      const empty = usable(doc.querySelector(held.empty));
      if (empty) return empty;
    }
    return null;
  }

  function recover() {
    if (!held || !lost(doc.activeElement) || !lost(held.el)) return;
    const overlay = top();
    const target = successor();
    if (target && (!overlay || overlay.contains(target))) target.focus();
    else if (overlay && held.dialog === overlay) focusInto(overlay);
    // A dialog that closed gives the focus back itself (sync).
    else if (!overlay && !held.dialog) focusComposer();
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
    remember(event.target);
    const overlay = top();
    if (overlay && !holds(overlay, event.target)) focusInto(overlay);
  }

  /** @type {MutationObserver | null} */
  let observer = null;
  // An overlay changed: a dialog loaded on first use may be drawn a while after its flag turned on,
  // and is then given the focus from what held it before (not what the dialog took while mounting).
  let awaiting = false;
  /** @type {HTMLElement | null} */
  let awaitedActive = null;

  function onMutations() {
    if (awaiting) {
      const drawn = /** @type {NodeListOf<HTMLElement>} */ (doc.querySelectorAll(OVERLAY));
      if ([...drawn].some((o) => !stack.some((e) => e.overlay === o))) {
        awaiting = false;
        sync(awaitedActive);
      }
    }
    recover();
  }

  function install() {
    // Before the action runs: a row's place is the one it had when the user acted on it.
    win.addEventListener('keydown', onAct, true);
    win.addEventListener('mousedown', onPointer, true);
    observer = typeof MutationObserver === 'function' ? new MutationObserver(onMutations) : null;
    observer?.observe(doc.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ['disabled'],
    });
    win.addEventListener('keydown', onKeydown, true);
    doc.addEventListener('focusin', onFocusin, true);
    stops.push(
      watch(
        () => overlayKey(store),
        () => {
          const active = /** @type {HTMLElement | null} */ (doc.activeElement);
          awaiting = true;
          awaitedActive = active;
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

  function onAct() {
    remember(doc.activeElement);
  }

  // A press on the page itself may leave the focus nowhere: that is the user's choice, not a loss.
  function onPointer() {
    held = null;
  }

  function uninstall() {
    win.removeEventListener('keydown', onAct, true);
    win.removeEventListener('mousedown', onPointer, true);
    observer?.disconnect();
    observer = null;
    awaiting = false;
    awaitedActive = null;
    held = null;
    win.removeEventListener('keydown', onKeydown, true);
    doc.removeEventListener('focusin', onFocusin, true);
    stops.splice(0).forEach((stop) => stop());
    stack = [];
  }

  return { install, uninstall };
}
