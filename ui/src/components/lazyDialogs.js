import { h, markRaw, shallowReactive, watch } from 'vue';

/** @import { Component } from 'vue' */
/** @import { AppState } from '../types.js' */

// The dialogs the welcome view never shows, with the state flag that opens each. Each is loaded the
// first time it opens, and drawn as soon as it is in: the chunk comes from the app's own scheme, within
// a frame or two.
const DIALOGS = {
  CommandPalette: { load: () => import('./CommandPalette.vue'), openedBy: 'showCommandPalette' },
  DisclaimerPage: { load: () => import('./DisclaimerPage.vue'), openedBy: 'showDisclaimer' },
  HelpPage: { load: () => import('./HelpPage.vue'), openedBy: 'showHelp' },
  SettingsDialog: { load: () => import('./SettingsDialog.vue'), openedBy: 'showSettings' },
  SkillsDialog: { load: () => import('./SkillsDialog.vue'), openedBy: 'showSkills' },
  UsageModal: { load: () => import('./UsageModal.vue'), openedBy: 'showUsage' },
};
/** @typedef {keyof typeof DIALOGS} DialogName */

const loaded = shallowReactive(/** @type {Partial<Record<DialogName, Component>>} */ ({}));
/** @type {Partial<Record<DialogName, Promise<void>>>} */
const loading = {};

/**
 * @param {DialogName} name
 * @returns {Promise<void>}
 */
export function loadDialog(name) {
  loading[name] ??= DIALOGS[name].load().then(
    (module) => {
      loaded[name] = markRaw(module.default);
    },
    (error) => {
      delete loading[name];
      console.error(`loadDialog ${name}:`, error);
    },
  );
  return loading[name];
}

// How many have been loaded: a dialog opened before it was in is drawn when this changes.
export function loadedDialogCount() {
  return Object.keys(loaded).length;
}

// Stands where the dialog stands in the root view and draws it, with what it is given, once loaded.
// Typed as the dialog itself, so its properties and events are checked where it is used.
/**
 * @template {DialogName} N
 * @param {N} name
 * @returns {Awaited<ReturnType<(typeof DIALOGS)[N]['load']>>['default']}
 */
export function lazyDialog(name) {
  return /** @type {any} */ ({
    name: `Lazy${name}`,
    inheritAttrs: false,
    /** @param {unknown} _props @param {{ attrs: Record<string, unknown> }} context */
    setup(_props, { attrs }) {
      return () => {
        const dialog = loaded[name];
        return dialog ? h(dialog, attrs) : null;
      };
    },
  });
}

// Loads each dialog when its flag first turns on. Gives the stop of the watch.
/** @param {AppState} state */
export function loadDialogsOnOpen(state) {
  const names = /** @type {DialogName[]} */ (Object.keys(DIALOGS));
  return watch(
    () => names.filter((name) => state[/** @type {keyof AppState} */ (DIALOGS[name].openedBy)]),
    (open) => open.forEach(loadDialog),
    { immediate: true },
  );
}
