// The settings dialog's store part: the model dialog and its form, the model lists, and Save.
// Put the returned object into the app store (a reactive() store unwraps its refs).
import { reactive, ref } from 'vue';
import {
  emptyModelForm,
  entryFromModelForm,
  modelFormFromEntry,
  saveArguments,
  upsertModel,
} from '../lib/settings.js';

export function createSettingsDialog(store) {
  const { state } = store;
  const showModelDialog = ref(false);
  const modelFormMode = ref('llm_add');
  const modelForm = reactive(emptyModelForm());

  const settings = () => state.settings;

  function openSettings() {
    state.showSettings = true;
  }

  // Closing keeps every edit in the record: the chat reads it until Save or a restart.
  function closeSettings() {
    state.showSettings = false;
    showModelDialog.value = false;
  }

  function openAddModel(kind) {
    Object.assign(modelForm, emptyModelForm());
    modelFormMode.value = `${kind}_add`;
    showModelDialog.value = true;
  }

  function openEditModel(entry, kind) {
    Object.assign(modelForm, modelFormFromEntry(entry));
    modelFormMode.value = `${kind}_edit`;
    showModelDialog.value = true;
  }

  function closeModelDialog() {
    showModelDialog.value = false;
  }

  function onModelSelect(key) {
    const s = settings();
    const entry = (s.modelList ?? []).find((m) => m.key === key);
    if (!entry) return;
    s.model = entry.name ?? '';
    s.apiKey = entry.apiKey ?? '';
    s.baseUrl = entry.baseUrl ?? '';
    s.gateway = entry.gateway ?? 'openai';
  }

  function onMmModelSelect(key) {
    const s = settings();
    const entry = (s.mmModelList ?? []).find((m) => m.key === key);
    if (!entry) return;
    s.mmName = entry.name ?? '';
    s.mmApiKey = entry.apiKey ?? '';
    s.mmBaseUrl = entry.baseUrl ?? '';
    s.mmGateway = entry.gateway ?? 'openai';
  }

  // The Select button of a row.
  function selectModel(key, isMain) {
    if (isMain) {
      onModelSelect(key);
      settings().selectedModel = key;
    } else {
      onMmModelSelect(key);
      settings().selectedMmModel = key;
    }
  }

  function confirmModelForm() {
    const mode = modelFormMode.value;
    const entry = entryFromModelForm(modelForm, mode);
    if (!entry) return;
    const s = settings();
    const isMain = mode.startsWith('llm');
    const listKey = isMain ? 'modelList' : 'mmModelList';
    if (!Array.isArray(s[listKey])) s[listKey] = [];
    upsertModel(s[listKey], entry);
    selectModel(entry.key, isMain);
    showModelDialog.value = false;
  }

  function removeModelListItem(key, isMain) {
    const s = settings();
    const list = isMain ? s.modelList : s.mmModelList;
    if (!Array.isArray(list) || list.length <= 1) return;
    const at = list.findIndex((m) => m.key === key);
    if (at < 0) return;
    list.splice(at, 1);
    const selected = isMain ? s.selectedModel : s.selectedMmModel;
    if (selected === key) selectModel(list[0].key, isMain);
  }

  async function saveSettings() {
    try {
      await store.invoke('set_config', saveArguments(settings()));
      closeSettings();
    } catch (e) {
      console.error('saveSettings:', e);
    }
  }

  return {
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
