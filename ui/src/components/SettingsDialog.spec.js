import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { applyConfig, defaultSettings } from '../lib/settings.js';
import { translate } from '../lib/texts.js';
import { createSettingsDialog } from '../store/settingsDialog.js';
import { createUpdates } from '../store/updates.js';
import SettingsDialog from './SettingsDialog.vue';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

const entry = (i, extra = {}) => ({
  key: `m${i}`,
  name: `Model ${i}`,
  apiKey: `sk-secret-${1000 + i}`,
  baseUrl: `https://h${i}/v1`,
  gateway: i % 2 ? 'anthropic' : 'openai',
  contextWindow: null,
  maxOutputTokens: null,
  ...extra,
});

function makeApp({ models = 3, selected = 'm0', invoke = checkedInvoke(), open = true } = {}) {
  const state = reactive({
    showSettings: open,
    settings: defaultSettings(),
    themeMode: 'system',
    appVersion: '1.8.18',
    updateInfo: null,
    updateCheckResult: '',
    checkingUpdate: false,
    updateToastDismissed: false,
  });
  applyConfig(state.settings, {
    model: { models: Array.from({ length: models }, (_, i) => entry(i)), defaultModel: selected },
  });
  const app = {
    state,
    invoke,
    t: (key) => translate(state.settings.language, key),
    setTheme: vi.fn((mode) => (state.themeMode = mode)),
  };
  Object.assign(app, createUpdates(app), createSettingsDialog(app));
  Object.assign(app, { startDownload: vi.fn(), openWebsite: vi.fn() });
  return { app: reactive(app), state, invoke };
}

function mountDialog(app) {
  return mount(SettingsDialog, { global: { provide: { 'velmir-app': app } }, attachTo: document.body });
}

const rowKeys = (w) =>
  w.findAll('[data-section="main-model"] tbody tr').map((r) => r.attributes('data-model-key'));

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

describe('main model table', () => {
  it('opens collapsed with 13 models: the current one first, then two others', async () => {
    const { app } = makeApp({ models: 13, selected: 'm7' });
    const w = mountDialog(app);
    expect(rowKeys(w)).toEqual(['m7', 'm0', 'm1']);
    const toggle = w.find('.model-toggle');
    expect(toggle.text()).toBe('Show 10 more models');
    await toggle.trigger('click');
    expect(rowKeys(w)).toHaveLength(13);
    expect(w.find('.model-toggle').text()).toBe('Show Less');
  });

  it('opens expanded with 12 and shows the masked key, limits and the current mark', () => {
    const { app, state } = makeApp({ models: 12, selected: 'm1' });
    state.settings.modelList[1].contextWindow = 128000;
    const w = mountDialog(app);
    expect(rowKeys(w)).toHaveLength(12);
    expect(w.find('.model-toggle').text()).toBe('Show Less');
    const current = w.find('tr.model-row-current');
    expect(current.attributes('data-model-key')).toBe('m1');
    expect(current.text()).toContain('••••••1001');
    expect(current.text()).toContain('ctx 128000 · out —');
    expect(current.find('[data-action="select"]').exists()).toBe(false);
  });

  it('searches key, name, URL and gateway', async () => {
    const { app } = makeApp({ models: 6 });
    const w = mountDialog(app);
    await w.find('.model-search').setValue('ANTHROPIC');
    expect(rowKeys(w)).toEqual(['m1', 'm3', 'm5']);
  });

  it('disables Delete on the last entry; deleting the current one applies the next', async () => {
    const { app, state } = makeApp({ models: 2, selected: 'm0' });
    const w = mountDialog(app);
    await w.find('tr[data-model-key="m0"] [data-action="delete"]').trigger('click');
    expect(state.settings).toMatchObject({ selectedModel: 'm1', model: 'Model 1' });
    expect(w.find('tr[data-model-key="m1"] [data-action="delete"]').attributes()).toHaveProperty('disabled');
  });

  it('adds a model through the model dialog', async () => {
    const { app, state } = makeApp();
    const w = mountDialog(app);
    await w.find('[data-action="add-model"]').trigger('click');
    const dialog = w.find('.model-dialog');
    expect(dialog.find('.modal-title').text()).toBe('Add Model');
    await dialog.find('[data-field="name"]').setValue('My  Model!!');
    await dialog.find('[data-field="contextWindow"]').setValue('64000');
    await dialog.find('[data-action="confirm-model"]').trigger('click');
    expect(w.find('.model-dialog').exists()).toBe(false);
    expect(state.settings.selectedModel).toBe('my_model');
    expect(state.settings.modelList.at(-1).contextWindow).toBe(64000);
    expect(rowKeys(w)).toContain('my_model');
  });
});

describe('the rest of the dialog', () => {
  it('hides the multimodal table when unticked, and the search fields with web search', async () => {
    const { app } = makeApp();
    const w = mountDialog(app);
    expect(w.find('[data-section="multimodal"] table').exists()).toBe(true);
    await w.find('[data-field="mmEnabled"]').setValue(false);
    expect(w.find('[data-section="multimodal"] table').exists()).toBe(false);
    expect(w.find('[data-field="searchApiUrl"]').exists()).toBe(true);
    await w.find('[data-field="enableWebSearch"]').setValue(false);
    expect(w.find('[data-field="searchApiUrl"]').exists()).toBe(false);
  });

  it('keeps edits after Cancel and shows them on reopening', async () => {
    const { app, state } = makeApp();
    const w = mountDialog(app);
    await w.find('[data-field="maxReactIterations"]').setValue('120');
    await w.find('[data-action="cancel-settings"]').trigger('click');
    expect(w.find('.settings-modal').exists()).toBe(false);
    state.showSettings = true;
    await nextTick();
    expect(w.find('[data-field="maxReactIterations"]').element.value).toBe('120');
    expect(state.settings.maxReactIterations).toBe(120);
  });

  it('closes on a press on the overlay, not on the dialog', async () => {
    const { app, state } = makeApp();
    const w = mountDialog(app);
    await w.find('.settings-modal').trigger('mousedown');
    expect(state.showSettings).toBe(true);
    await w.find('.settings-overlay').trigger('mousedown');
    expect(state.showSettings).toBe(false);
  });

  it('switches the theme at the click and the language at once', async () => {
    const { app, state } = makeApp();
    const w = mountDialog(app);
    await w.find('[data-theme-value="dark"]').trigger('click');
    expect(app.setTheme).toHaveBeenCalledWith('dark');
    expect(w.find('[data-theme-value="dark"]').classes()).toContain('active');
    await w.find('[data-field="language"]').setValue('zh');
    expect(state.settings.language).toBe('zh');
    expect(w.find('.modal-title').text()).toBe('设置');
    expect(w.find('[data-section="main-model"] .settings-section-title').text()).toBe('主模型');
  });

  it.each([
    ['up to date', async () => null, "✓ You're up to date"],
    ['available', async () => ({ version: '1.9.0' }), '📦 Velmir 1.9.0 available — Download'],
    ['failed', async () => Promise.reject('offline'), '⚠ Check failed. Try again'],
  ])('the About row check: %s', async (_name, answer, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let release;
    const gate = new Promise((r) => (release = r));
    const invoke = checkedInvoke(async () => {
      await gate;
      return answer();
    });
    const { app } = makeApp({ invoke });
    const w = mountDialog(app);
    expect(w.find('.about-version').text()).toBe('Velmir v1.8.18');
    await w.find('[data-action="check-updates"]').trigger('click');
    const button = w.find('[data-action="check-updates"]');
    expect(button.text()).toBe('...');
    expect(button.attributes()).toHaveProperty('disabled');
    release();
    await vi.waitFor(() => expect(w.find('.about-result').exists()).toBe(true));
    expect(w.find('.about-result').text()).toContain(text);
  });
});

describe('save', () => {
  it.each([
    ['en', 'maxTokens', '999999', 'Max Tokens: enter a number from 1,000 to 131,072', 8000],
    ['zh', 'maxTokens', '3000000000', '单次输出 Max Tokens：请输入 1,000 到 131,072 之间的数字', 8000],
    ['zh', 'retainRatio', '', 'Retain Ratio：请输入 0.01 到 0.9 之间的数字', 0.5],
    ['en', 'shellCommandTimeout', '1', 'Shell Timeout (s): enter a number from 5 to 300', 30],
  ])(
    'in %s, %s typed as %j is refused in the dialog: nothing saved, the field focused and described',
    async (language, field, typed, shown, fixed) => {
      const { app, state, invoke } = makeApp();
      state.settings.language = language;
      const w = mountDialog(app);
      await nextTick();
      const input = w.find(`input[data-field="${field}"]`);
      await input.setValue(typed);
      await w.find('[data-action="save-settings"]').trigger('click');
      await nextTick();
      await nextTick();
      expect(invoke).not.toHaveBeenCalled();
      const message = w.find('.field-error');
      expect(message.text()).toBe(shown);
      expect(message.attributes('role')).toBe('alert');
      expect(input.attributes('aria-describedby')).toBe(message.attributes('id'));
      expect(input.attributes('aria-invalid')).toBe('true');
      expect(input.classes()).toContain('is-invalid');
      expect(w.findAll('[aria-invalid="true"]')).toHaveLength(1);
      expect(document.activeElement).toBe(input.element);
      expect(state.showSettings).toBe(true);

      await input.setValue(String(fixed));
      expect(input.attributes('aria-invalid')).toBeUndefined();
      expect(input.attributes('aria-describedby')).toBeUndefined();
      expect(w.find('.field-error').exists()).toBe(false);
      await w.find('[data-action="save-settings"]').trigger('click');
      expect(invoke).toHaveBeenCalledWith('set_config', expect.objectContaining({ [field]: fixed }));
    },
  );

  it('a whole-number field refuses a fraction; a field the core refuses though it looks right is named by Save', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const refusal = 'invalid args `maxRetries` for command `set_config`: invalid value';
    const invoke = checkedInvoke(async () => {
      throw refusal;
    });
    const { app } = makeApp({ invoke });
    const w = mountDialog(app);
    await nextTick();
    const input = w.find('input[data-field="maxRetries"]');
    await input.setValue('2.5');
    await w.find('[data-action="save-settings"]').trigger('click');
    await nextTick();
    expect(invoke).not.toHaveBeenCalled();
    expect(w.find('.field-error').text()).toBe('Max Retries: enter a number from 1 to 10');

    await input.setValue('3');
    await w.find('[data-action="save-settings"]').trigger('click');
    await nextTick();
    await nextTick();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(w.find('.field-error').exists()).toBe(false);
    expect(w.find('.modal-footer .settings-save-error').text()).toBe(
      'Max Retries: enter a number from 1 to 10',
    );
  });

  it('a refusal about no field shows its words after a line in the window language; the next open starts clean', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const invoke = checkedInvoke(async () => {
      throw 'cannot write the configuration file: disk full';
    });
    const { app, state } = makeApp({ invoke });
    const w = mountDialog(app);
    await w.find('[data-action="save-settings"]').trigger('click');
    await nextTick();
    await nextTick();
    expect(w.find('.settings-save-error').text()).toBe(
      'The settings could not be saved: cannot write the configuration file: disk full',
    );
    expect(w.findAll('[aria-invalid="true"]')).toHaveLength(0);

    await w.find('[data-action="cancel-settings"]').trigger('click');
    state.showSettings = true;
    await nextTick();
    expect(w.find('.settings-save-error').exists()).toBe(false);
  });
});
