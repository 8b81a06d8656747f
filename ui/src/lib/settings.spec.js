import { describe, expect, it } from 'vitest';
import {
  applyConfig,
  collapseToggleText,
  defaultSettings,
  entryFromModelForm,
  expandedFor,
  filterModels,
  initialModelOrder,
  maskApiKey,
  MAKER_SITE_URL,
  modelKeyFromName,
  MULTIMODAL_DEFAULT_ENDPOINT,
  orderModels,
  saveArguments,
  upsertModel,
  visibleModels,
} from './settings.js';

const t = (key) => key;
const models = (...keys) =>
  keys.map((key) => ({ key, name: key, baseUrl: '', gateway: 'openai', apiKey: '' }));

describe('addresses', () => {
  it('come from the shared list of external addresses', () => {
    expect(MULTIMODAL_DEFAULT_ENDPOINT).toMatch(/^https:\/\/\S+\/v1$/);
    expect(MAKER_SITE_URL).toMatch(/^https:\/\/\S+$/);
    expect(defaultSettings().mmBaseUrl).toBe(MULTIMODAL_DEFAULT_ENDPOINT);
  });
});

describe('filling the record from the configuration', () => {
  const filled = (config) => applyConfig(defaultSettings(), config);

  it.each([
    ['temperature 0 takes the default', { model: { temperature: 0 } }, 'temperature', 0.1],
    ['maxTokens 0 takes 96000', { model: { maxTokens: 0 } }, 'maxTokens', 96000],
    ['maxTokens absent takes 96000', { model: {} }, 'maxTokens', 96000],
    ['maxTokens kept without a model section', {}, 'maxTokens', 32000],
    ['an empty name takes the default', { model: { name: '' } }, 'model', 'deepseek-chat'],
    ['a name is taken', { model: { name: 'gpt-x' } }, 'model', 'gpt-x'],
    ['headroom 0 stays 0', { context: { headroomTokens: 0 } }, 'headroomTokens', 0],
    ['window ratio absent gives 0.8', { context: {} }, 'windowRatio', 0.8],
    ['window ratio null gives 0.8', { context: { windowRatio: null } }, 'windowRatio', 0.8],
    [
      'protected rounds 0 stay 0',
      { context: { compactProtectUserRounds: 0 } },
      'compactProtectUserRounds',
      0,
    ],
    ['keep rounds 0 take 10', { context: { compactKeepRounds: 0 } }, 'compactKeepRounds', 10],
    ['retain tokens absent are null', { context: {} }, 'retainTokens', null],
    ['multimodal false unticks', { multimodal: { enabled: false } }, 'mmEnabled', false],
    ['multimodal absent ticks', { multimodal: {} }, 'mmEnabled', true],
    ['multimodal null ticks', { multimodal: { enabled: null } }, 'mmEnabled', true],
    ['restrict false', { safety: { restrictToProject: false } }, 'restrictToProject', false],
    ['fallback scrape absent ticks', { tools: {} }, 'enableFallbackScrape', true],
    [
      'an empty endpoint takes the provider default',
      { multimodal: { baseUrl: '' } },
      'mmBaseUrl',
      MULTIMODAL_DEFAULT_ENDPOINT,
    ],
    ['defaultModel selects', { model: { defaultModel: 'kimi' } }, 'selectedModel', 'kimi'],
    ['language taken', { language: 'zh' }, 'language', 'zh'],
    ['an empty language is ignored', { language: '' }, 'language', 'en'],
  ])('%s', (_name, config, field, value) => {
    expect(filled(config)[field]).toEqual(value);
  });

  it('takes the model lists and leaves every field at its initial value on no answer', () => {
    const list = models('a', 'b');
    expect(filled({ model: { models: list } }).modelList).toBe(list);
    expect(filled(null)).toEqual(defaultSettings());
    const a = filled({ model: { models: [] } });
    const b = filled({ model: { models: [] } });
    a.modelList.push('x');
    expect(b.modelList).toEqual([]);
  });
});

describe('saving', () => {
  const ORDER = [
    'apiKey', 'model', 'baseUrl', 'temperature', 'gateway', 'maxTokens',
    'multimodalApiKey', 'multimodalName', 'multimodalBaseUrl', 'multimodalGateway', 'multimodalEnabled',
    'multimodalDefault', 'modelDefault', 'modelModelsJson', 'maxReactIterations', 'maxSubAgentIterations',
    'compactTriggerTokens', 'maxContextLength', 'compactProtectUserRounds', 'compactKeepRounds', 'windowRatio',
    'headroomTokens', 'retainRatio', 'retainTokens', 'summaryMode', 'summaryMinShadowTokens',
    'dangerousCommandAction', 'restrictToProject', 'shellCommandTimeout', 'maxRetries', 'enableWebSearch',
    'searchApiUrl', 'searchApiKey', 'enableFallbackScrape', 'toolProfile', 'language',
  ]; // prettier-ignore

  it('sends the 36 arguments in order, never the first-rounds protection', () => {
    const args = saveArguments(defaultSettings());
    expect(Object.keys(args)).toEqual(ORDER);
    expect(args).not.toHaveProperty('compactProtectFirstRounds');
  });

  it('turns empty texts into null and reads the record as the command wants it', () => {
    const s = defaultSettings();
    Object.assign(s, {
      apiKey: 'sk-1',
      baseUrl: '',
      temperature: '0.7',
      mmApiKey: '',
      mmName: '',
      selectedMmModel: '',
      selectedModel: '',
      retainTokens: 0,
      searchApiUrl: '',
      searchApiKey: 'k',
      language: '',
      maxTokens: '',
      modelList: [{ key: 'a', name: 'A', contextWindow: 1000, maxOutputTokens: null }],
    });
    const args = saveArguments(s);
    expect(args).toMatchObject({
      apiKey: 'sk-1',
      baseUrl: null,
      temperature: 0.7,
      multimodalApiKey: null,
      multimodalName: null,
      multimodalDefault: null,
      modelDefault: null,
      compactTriggerTokens: 0,
      retainTokens: null,
      searchApiUrl: null,
      searchApiKey: 'k',
      language: 'en',
      // an emptied number field goes as it stands; the core refuses it
      maxTokens: '',
    });
    expect(JSON.parse(args.modelModelsJson)).toEqual(s.modelList);
    expect(saveArguments({ ...s, retainTokens: 5000 }).retainTokens).toBe(5000);
  });
});

describe('model keys and the model form', () => {
  it.each([
    ['DeepSeek Chat', 'deepseek_chat'],
    ['kimi-k2.5', 'kimi_k2_5'],
    ['My  Model!!', 'my_model'],
    ['my model', 'my_model'],
    ['__x__', 'x'],
    ['Ünï', 'n'],
  ])('%s gives %s', (name, key) => {
    expect(modelKeyFromName(name)).toBe(key);
  });

  it('builds the entry from the form', () => {
    const form = {
      key: 'old',
      name: '  My  Model!! ',
      baseUrl: ' https://h/v1 ',
      gateway: 'anthropic',
      apiKey: ' sk ',
      contextWindow: 0,
      maxOutputTokens: '8000',
    };
    expect(entryFromModelForm(form, 'llm_add')).toEqual({
      key: 'my_model',
      name: 'My  Model!!',
      baseUrl: 'https://h/v1',
      gateway: 'anthropic',
      apiKey: 'sk',
      contextWindow: null,
      maxOutputTokens: 8000,
    });
    expect(entryFromModelForm(form, 'llm_edit').key).toBe('old');
    expect(entryFromModelForm(form, 'mm_add')).not.toHaveProperty('contextWindow');
    expect(entryFromModelForm({ ...form, name: '   ' }, 'llm_add')).toBeNull();
    expect(entryFromModelForm({ ...form, contextWindow: 'abc' }, 'llm_add').contextWindow).toBeNull();
  });

  it('replaces an entry with the same key in place, else appends', () => {
    const list = models('a', 'b');
    upsertModel(list, { key: 'a', name: 'A2' });
    upsertModel(list, { key: 'c', name: 'C' });
    expect(list.map((m) => m.name)).toEqual(['A2', 'b', 'C']);
  });

  it('masks the API key', () => {
    expect(maskApiKey('sk-abcdef1234', t)).toBe('••••••1234');
    expect(maskApiKey('', t)).toBe('None');
  });
});

describe('the main table', () => {
  it('orders by the keys taken at opening, selected first, newcomers last', () => {
    const list = models('a', 'b', 'c');
    const order = initialModelOrder(list, 'c');
    expect(order).toEqual(['c', 'a', 'b']);
    const later = [...models('a', 'd'), ...models('c')];
    expect(orderModels(later, order).map((m) => m.key)).toEqual(['c', 'a', 'd']);
  });

  it('searches key, name, base URL and gateway without case', () => {
    const list = [
      { key: 'k1', name: 'Claude', baseUrl: 'x', gateway: 'anthropic' },
      { key: 'k2', name: 'GPT', baseUrl: 'https://Anthropic.example', gateway: 'openai' },
      { key: 'k3', name: 'Kimi', baseUrl: 'y', gateway: 'openai' },
    ];
    expect(filterModels(list, '  ANTHROPIC ').map((m) => m.key)).toEqual(['k1', 'k2']);
    expect(filterModels(list, '   ')).toBe(list);
  });

  it('opens collapsed past 12 entries', () => {
    expect(expandedFor(12)).toBe(true);
    expect(expandedFor(13)).toBe(false);
  });

  const thirteen = models(...Array.from({ length: 13 }, (_, i) => `m${i}`));
  it.each([
    ['selected first, then the first two others', thirteen, 'm7', false, ['m7', 'm0', 'm1']],
    ['selected filtered away: the first three', thirteen.slice(0, 5), 'm9', false, ['m0', 'm1', 'm2']],
    ['expanded: all', thirteen.slice(0, 5), 'm3', true, ['m0', 'm1', 'm2', 'm3', 'm4']],
    ['three or fewer: all', thirteen.slice(0, 3), 'm2', false, ['m0', 'm1', 'm2']],
  ])('collapsing: %s', (_name, filtered, selected, expanded, keys) => {
    expect(visibleModels(filtered, selected, expanded).map((m) => m.key)).toEqual(keys);
  });

  it.each([
    [13, false, 'Show 10 more models'],
    [13, true, 'Show Less'],
    [3, false, ''],
  ])('toggle for %i entries, expanded %s', (count, expanded, text) => {
    expect(collapseToggleText(count, expanded, t)).toBe(text);
  });
});
