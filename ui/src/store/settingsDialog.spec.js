import { afterEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { defaultSettings } from '../lib/settings.js';
import { createSettingsDialog } from './settingsDialog.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

const entry = (key, extra = {}) => ({
  key,
  name: key.toUpperCase(),
  apiKey: `sk-${key}`,
  baseUrl: `https://${key}/v1`,
  gateway: 'openai',
  contextWindow: null,
  maxOutputTokens: null,
  ...extra,
});

function setup(invoke = checkedInvoke()) {
  const state = reactive({ showSettings: true, settings: defaultSettings() });
  state.settings.modelList = [entry('a'), entry('b'), entry('c')];
  state.settings.selectedModel = 'a';
  // the app store is a reactive object, which unwraps the dialog's refs
  const store = { state, invoke };
  Object.assign(store, createSettingsDialog(store));
  return { state, store: reactive(store), s: state.settings, invoke };
}

afterEach(() => vi.restoreAllMocks());

describe('model dialog', () => {
  it('adds a model under the key made from its name, selects and applies it; the same key replaces', () => {
    const { store, s } = setup();
    store.openAddModel('llm');
    expect(store.showModelDialog).toBe(true);
    Object.assign(store.modelForm, { name: 'My  Model!!', apiKey: ' sk-new ', contextWindow: 128000 });
    store.confirmModelForm();
    expect(store.showModelDialog).toBe(false);
    expect(s.modelList.at(-1)).toEqual({
      key: 'my_model',
      name: 'My  Model!!',
      baseUrl: '',
      gateway: 'openai',
      apiKey: 'sk-new',
      contextWindow: 128000,
      maxOutputTokens: null,
    });
    expect(s).toMatchObject({
      selectedModel: 'my_model',
      model: 'My  Model!!',
      apiKey: 'sk-new',
      baseUrl: '',
    });

    store.openAddModel('llm');
    store.modelForm.name = 'my model';
    store.confirmModelForm();
    expect(s.modelList.map((m) => m.key)).toEqual(['a', 'b', 'c', 'my_model']);
    expect(s.modelList[3].name).toBe('my model');
  });

  it('gives a name without Latin letters or digits a key no other entry holds', () => {
    const { store, s } = setup();
    s.modelList.push(entry('model'));
    const add = (name) => {
      store.openAddModel('llm');
      store.modelForm.name = name;
      store.confirmModelForm();
      return s.selectedModel;
    };
    expect(add('深度模型')).toBe('model-2');
    expect(add('通义千问')).toBe('model-3');
    // the same name again replaces its entry, as a name with a key would
    expect(add('深度模型')).toBe('model-2');
    // a rule-made key stands even when it is "model"
    expect(add('Model')).toBe('model');
    expect(s.modelList.map((m) => m.key)).toEqual(['a', 'b', 'c', 'model', 'model-2', 'model-3']);
    expect(s.model).toBe('Model');

    // an entry loaded with an empty key gets one in its own place when edited
    s.modelList.splice(0, 1, { ...entry('x'), key: '', name: '深度' });
    store.openEditModel(s.modelList[0], 'llm');
    store.confirmModelForm();
    expect(s.modelList.map((m) => m.key)).toEqual(['model-4', 'b', 'c', 'model', 'model-2', 'model-3']);
    expect(s.selectedModel).toBe('model-4');
  });

  it('keeps the dialog open on a blank name', () => {
    const { store, s } = setup();
    store.openAddModel('mm');
    store.modelForm.name = '  ';
    store.confirmModelForm();
    expect(store.showModelDialog).toBe(true);
    expect(s.mmModelList).toEqual([]);
  });

  it('edits under the entry key and fills the multimodal fields', () => {
    const { store, s } = setup();
    s.mmModelList = [entry('k1', { gateway: 'anthropic' })];
    store.openEditModel(s.mmModelList[0], 'mm');
    expect(store.modelForm).toMatchObject({ key: 'k1', name: 'K1', gateway: 'anthropic', contextWindow: 0 });
    store.modelForm.name = 'Renamed';
    store.confirmModelForm();
    expect(s.mmModelList).toEqual([
      { key: 'k1', name: 'Renamed', baseUrl: 'https://k1/v1', gateway: 'anthropic', apiKey: 'sk-k1' },
    ]);
    expect(s).toMatchObject({
      selectedMmModel: 'k1',
      mmName: 'Renamed',
      mmGateway: 'anthropic',
      mmApiKey: 'sk-k1',
    });
  });
});

describe('model lists', () => {
  it('deleting the selected model selects and applies the first remaining one', () => {
    const { store, s } = setup();
    store.removeModelListItem('a', true);
    expect(s.modelList.map((m) => m.key)).toEqual(['b', 'c']);
    expect(s).toMatchObject({ selectedModel: 'b', model: 'B', apiKey: 'sk-b', baseUrl: 'https://b/v1' });
    store.removeModelListItem('c', true);
    expect(s.selectedModel).toBe('b');
    store.removeModelListItem('b', true);
    expect(s.modelList.map((m) => m.key)).toEqual(['b']);
  });

  it('Select applies the entry, with defaults for absent fields', () => {
    const { store, s } = setup();
    s.modelList.push({ key: 'bare', name: 'Bare' });
    store.selectModel('bare', true);
    expect(s).toMatchObject({
      selectedModel: 'bare',
      model: 'Bare',
      apiKey: '',
      baseUrl: '',
      gateway: 'openai',
    });
  });
});

describe('saving', () => {
  it('refuses an emptied field without a call; a failure of the call keeps the dialog and the edits', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, state, s, invoke } = setup(checkedInvoke(undefined, { refused: true }));
    s.maxTokens = '';
    await store.saveSettings();
    expect(invoke).not.toHaveBeenCalled();
    expect(state.showSettings).toBe(true);
    expect(store.saveError).toEqual({ field: 'maxTokens' });

    s.maxTokens = 4000;
    invoke.mockRejectedValueOnce('cannot write the configuration file');
    await store.saveSettings();
    expect(state.showSettings).toBe(true);
    expect(s.maxTokens).toBe(4000);
    expect(err).toHaveBeenCalledWith('saveSettings:', 'cannot write the configuration file');
    expect(store.saveError).toEqual({ text: 'cannot write the configuration file' });

    s.maxTokens = 8000;
    await store.saveSettings();
    expect(state.showSettings).toBe(false);
    expect(store.saveError).toBeNull();
    const [cmd, args] = invoke.mock.calls.at(-1);
    expect(cmd).toBe('set_config');
    expect(args).toMatchObject({ maxTokens: 8000, compactTriggerTokens: 0, modelDefault: 'a' });
  });
});
