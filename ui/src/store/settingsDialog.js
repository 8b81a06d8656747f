// The settings dialog's store part: the model dialog and its form, the model lists, and Save.
// Put the returned object into the app store (a reactive() store unwraps its refs).
import { reactive, ref } from 'vue';
import {
  emptyModelForm,
  entryFromModelForm,
  modelFormFromEntry,
  outOfRangeField,
  refusedField,
  saveArguments,
  upsertModel,
} from '../lib/settings.js';
import { failureText } from '../lib/errors.js';
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */
/** @import { ModelEntry } from '../types.js' */
/** @import { NumberFieldName } from '../lib/settings.js' */

/**
 * The settings fields each model list's selection lives in.
 * @typedef {{ list: 'modelList' | 'mmModelList', selected: 'selectedModel' | 'selectedMmModel',
 *   name: 'model' | 'mmName', apiKey: 'apiKey' | 'mmApiKey', baseUrl: 'baseUrl' | 'mmBaseUrl',
 *   gateway: 'gateway' | 'mmGateway' }} ModelFields
 */
/** @type {ModelFields} */
const MAIN_MODEL = {
  list: 'modelList',
  selected: 'selectedModel',
  name: 'model',
  apiKey: 'apiKey',
  baseUrl: 'baseUrl',
  gateway: 'gateway',
};
/** @type {ModelFields} */
const MM_MODEL = {
  list: 'mmModelList',
  selected: 'selectedMmModel',
  name: 'mmName',
  apiKey: 'mmApiKey',
  baseUrl: 'mmBaseUrl',
  gateway: 'mmGateway',
};

/** @param {StoreCore} core */
export function createSettingsDialog(core) {
  const store = /** @type {AppStore} */ (core);
  const { state } = store;
  const showModelDialog = ref(false);
  const modelFormMode = ref('llm_add');
  const modelForm = reactive(emptyModelForm());

  const settings = () => state.settings;

  // The last refused save: { field } when it names a number field of the dialog (the dialog words it
  // in the window's language), else { text } with the command bridge's own words.
  /** @type {import('vue').Ref<{ field: NumberFieldName } | { text: string } | null>} */
  const saveError = ref(null);

  function openSettings() {
    state.showSettings = true;
  }

  // Closing keeps every edit in the record: the chat reads it until Save or a restart.
  function closeSettings() {
    state.showSettings = false;
    saveError.value = null;
    showModelDialog.value = false;
  }

  /** @param {'llm' | 'mm'} kind */
  function openAddModel(kind) {
    Object.assign(modelForm, emptyModelForm());
    modelFormMode.value = `${kind}_add`;
    showModelDialog.value = true;
  }

  /**
   * @param {ModelEntry} entry
   * @param {'llm' | 'mm'} kind
   */
  function openEditModel(entry, kind) {
    Object.assign(modelForm, modelFormFromEntry(entry));
    modelFormMode.value = `${kind}_edit`;
    showModelDialog.value = true;
  }

  function closeModelDialog() {
    showModelDialog.value = false;
  }

  // Copies the chosen entry of a list into the settings' fields for that list.
  /**
   * @param {string} key
   * @param {ModelFields} to
   */
  function applyEntry(key, to) {
    const s = settings();
    const entry = (s[to.list] ?? []).find((m) => m.key === key);
    if (!entry) return;
    s[to.name] = entry.name ?? '';
    s[to.apiKey] = entry.apiKey ?? '';
    s[to.baseUrl] = entry.baseUrl ?? '';
    s[to.gateway] = entry.gateway ?? 'openai';
  }

  const onModelSelect = (/** @type {string} */ key) => applyEntry(key, MAIN_MODEL);
  const onMmModelSelect = (/** @type {string} */ key) => applyEntry(key, MM_MODEL);

  // The Select button of a row.
  /**
   * @param {string} key
   * @param {boolean} isMain
   */
  function selectModel(key, isMain) {
    const to = isMain ? MAIN_MODEL : MM_MODEL;
    applyEntry(key, to);
    settings()[to.selected] = key;
  }

  function confirmModelForm() {
    const mode = modelFormMode.value;
    const s = settings();
    const isMain = mode.startsWith('llm');
    const listKey = (isMain ? MAIN_MODEL : MM_MODEL).list;
    if (!Array.isArray(s[listKey])) s[listKey] = [];
    const entry = entryFromModelForm(modelForm, mode, s[listKey]);
    if (!entry) return;
    // An edited entry whose stored key was empty takes its new key in its own place.
    upsertModel(s[listKey], entry, mode.endsWith('edit') ? modelForm.key : entry.key);
    selectModel(entry.key, isMain);
    showModelDialog.value = false;
  }

  /**
   * @param {string} key
   * @param {boolean} isMain
   */
  function removeModelListItem(key, isMain) {
    const s = settings();
    const to = isMain ? MAIN_MODEL : MM_MODEL;
    const list = s[to.list];
    if (!Array.isArray(list) || list.length <= 1) return;
    const at = list.findIndex((m) => m.key === key);
    if (at < 0) return;
    list.splice(at, 1);
    if (s[to.selected] === key) selectModel(list[0].key, isMain);
  }

  // A refused save keeps the dialog open with its edits and says why: a number outside its field's
  // range is refused here, before the file is touched (the core only checks the number's type).
  async function saveSettings() {
    saveError.value = null;
    const outside = outOfRangeField(settings());
    if (outside) {
      saveError.value = { field: outside };
      return;
    }
    try {
      await store.invoke('set_config', saveArguments(settings()));
      closeSettings();
    } catch (e) {
      console.error('saveSettings:', e);
      const text = failureText(e);
      const field = refusedField(text, settings());
      saveError.value = field ? { field } : { text };
    }
  }

  return {
    saveError,
    showModelDialog,
    modelFormMode,
    modelForm,
    openSettings,
    closeSettings,
    openAddModel,
    openEditModel,
    closeModelDialog,
    confirmModelForm,
    removeModelListItem,
    onModelSelect,
    onMmModelSelect,
    selectModel,
    saveSettings,
  };
}
