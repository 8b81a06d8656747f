// The settings record: its defaults, how the configuration answer fills it, how it is saved,
// and the rules of the model tables.
import { ADDRESSES } from './addresses.js';
/** @import { ConfigView, ModelEntry, ModelForm, Settings } from '../types.js' */

export const MAKER_SITE_URL = ADDRESSES.kMakerSiteUrl ?? '';
export const MULTIMODAL_DEFAULT_ENDPOINT = ADDRESSES.kMultimodalProviderEndpoint ?? '';

/** @returns {Settings} */
export function defaultSettings() {
  return {
    apiKey: '',
    model: 'deepseek-chat',
    baseUrl: '',
    temperature: 0.1,
    gateway: 'openai',
    maxTokens: 32000,
    selectedModel: 'deepseek_chat',
    modelList: [],
    mmEnabled: true,
    mmName: 'kimi-k2.5',
    mmApiKey: '',
    mmBaseUrl: MULTIMODAL_DEFAULT_ENDPOINT,
    mmGateway: 'openai',
    selectedMmModel: 'moonshot_kimi_k2.5',
    mmModelList: [],
    maxReactIterations: 300,
    maxSubAgentIterations: 100,
    maxContextLength: 1000000,
    compactProtectUserRounds: 2,
    compactKeepRounds: 10,
    windowRatio: 0.8,
    headroomTokens: 65536,
    retainRatio: 0.16,
    retainTokens: null,
    summaryMode: 'adaptive',
    summaryMinShadowTokens: 30000,
    dangerousCommandAction: 'reject',
    restrictToProject: true,
    toolProfile: 'auto',
    shellCommandTimeout: 30,
    maxRetries: 3,
    enableWebSearch: true,
    searchApiUrl: '',
    searchApiKey: '',
    enableFallbackScrape: true,
    language: 'en',
  };
}

// How each answer field fills the record: [section, answer key, field, rule, default].
// 'falsy': absent, null, 0, false or empty give the default; 'missing': only absent or null;
// 'notFalse': true unless the answer says false.
/** @type {[string, string, keyof Settings, 'falsy' | 'missing' | 'notFalse', unknown?][]} */
const FILL_RULES = [
  ['model', 'apiKey', 'apiKey', 'falsy', ''],
  ['model', 'name', 'model', 'falsy', 'deepseek-chat'],
  ['model', 'baseUrl', 'baseUrl', 'falsy', ''],
  ['model', 'temperature', 'temperature', 'falsy', 0.1],
  ['model', 'gateway', 'gateway', 'falsy', 'openai'],
  ['model', 'maxTokens', 'maxTokens', 'falsy', 96000],
  ['model', 'defaultModel', 'selectedModel', 'falsy', 'deepseek_chat'],
  ['model', 'models', 'modelList', 'falsy', []],
  ['multimodal', 'enabled', 'mmEnabled', 'notFalse'],
  ['multimodal', 'name', 'mmName', 'falsy', 'kimi-k2.5'],
  ['multimodal', 'apiKey', 'mmApiKey', 'falsy', ''],
  ['multimodal', 'baseUrl', 'mmBaseUrl', 'falsy', MULTIMODAL_DEFAULT_ENDPOINT],
  ['multimodal', 'gateway', 'mmGateway', 'falsy', 'openai'],
  ['multimodal', 'defaultModel', 'selectedMmModel', 'falsy', 'moonshot_kimi_k2.5'],
  ['multimodal', 'models', 'mmModelList', 'falsy', []],
  ['agent', 'maxReactIterations', 'maxReactIterations', 'falsy', 300],
  ['agent', 'maxSubAgentIterations', 'maxSubAgentIterations', 'falsy', 100],
  ['context', 'maxContextLength', 'maxContextLength', 'falsy', 1000000],
  ['context', 'compactProtectUserRounds', 'compactProtectUserRounds', 'missing', 2],
  ['context', 'compactKeepRounds', 'compactKeepRounds', 'falsy', 10],
  ['context', 'windowRatio', 'windowRatio', 'missing', 0.8],
  ['context', 'headroomTokens', 'headroomTokens', 'missing', 65536],
  ['context', 'retainRatio', 'retainRatio', 'missing', 0.16],
  ['context', 'retainTokens', 'retainTokens', 'missing', null],
  ['context', 'summaryMode', 'summaryMode', 'falsy', 'adaptive'],
  ['context', 'summaryMinShadowTokens', 'summaryMinShadowTokens', 'missing', 30000],
  ['safety', 'dangerousCommandAction', 'dangerousCommandAction', 'falsy', 'reject'],
  ['safety', 'restrictToProject', 'restrictToProject', 'notFalse'],
  ['tools', 'toolProfile', 'toolProfile', 'falsy', 'auto'],
  ['tools', 'shellCommandTimeout', 'shellCommandTimeout', 'falsy', 30],
  ['tools', 'maxRetries', 'maxRetries', 'falsy', 3],
  ['tools', 'enableWebSearch', 'enableWebSearch', 'notFalse'],
  ['tools', 'searchApiUrl', 'searchApiUrl', 'falsy', ''],
  ['tools', 'searchApiKey', 'searchApiKey', 'falsy', ''],
  ['tools', 'enableFallbackScrape', 'enableFallbackScrape', 'notFalse'],
];

/** @param {unknown} value */
function isFalsyOrEmpty(value) {
  return !value || (Array.isArray(value) && value.length === 0);
}

// Fills `settings` in place from a `get_config` answer. A section the answer lacks keeps its fields.
/**
 * @param {Settings} settings
 * @param {unknown} config a ConfigView, or whatever the answer was
 * @returns {Settings}
 */
export function applyConfig(settings, config) {
  if (!config || typeof config !== 'object') return settings;
  // The table names the fields: each takes the answer's value as it comes.
  const view = /** @type {Record<string, Record<string, unknown>>} */ (config);
  const record = /** @type {Record<keyof Settings, unknown>} */ (settings);
  for (const [section, key, field, rule, fallback] of FILL_RULES) {
    const part = view[section];
    if (!part || typeof part !== 'object') continue;
    const value = part[key];
    if (rule === 'notFalse') record[field] = value !== false;
    else if (rule === 'missing') record[field] = value === undefined || value === null ? fallback : value;
    else record[field] = isFalsyOrEmpty(value) ? freshDefault(fallback) : value;
  }
  const language = /** @type {Partial<ConfigView>} */ (config).language;
  if (language) settings.language = language;
  return settings;
}

// A list default must not be shared between records.
/** @param {unknown} value */
function freshDefault(value) {
  return Array.isArray(value) ? [] : value;
}

/**
 * @template T
 * @param {T} value
 * @returns {Exclude<T, ''> | null}
 */
const orNull = (value) =>
  /** @type {Exclude<T, ''> | null} */ (value === '' || value === undefined || value === null ? null : value);

// The `set_config` arguments, in the order the command lists them.
/** @param {Settings} s */
export function saveArguments(s) {
  return {
    apiKey: s.apiKey,
    model: s.model,
    baseUrl: orNull(s.baseUrl),
    temperature: parseFloat(String(s.temperature)),
    gateway: s.gateway,
    maxTokens: s.maxTokens,
    multimodalApiKey: orNull(s.mmApiKey),
    multimodalName: orNull(s.mmName),
    multimodalBaseUrl: orNull(s.mmBaseUrl),
    multimodalGateway: orNull(s.mmGateway),
    multimodalEnabled: s.mmEnabled,
    multimodalDefault: orNull(s.selectedMmModel),
    modelDefault: orNull(s.selectedModel),
    modelModelsJson: JSON.stringify(s.modelList ?? []),
    maxReactIterations: s.maxReactIterations,
    maxSubAgentIterations: s.maxSubAgentIterations,
    // The dialog has no trigger field; 0 clears any trigger the file still holds.
    compactTriggerTokens: 0,
    maxContextLength: s.maxContextLength,
    compactProtectUserRounds: s.compactProtectUserRounds,
    compactKeepRounds: s.compactKeepRounds,
    windowRatio: s.windowRatio,
    headroomTokens: s.headroomTokens,
    retainRatio: s.retainRatio,
    retainTokens: s.retainTokens === 0 ? null : orNull(s.retainTokens),
    summaryMode: s.summaryMode,
    summaryMinShadowTokens: s.summaryMinShadowTokens,
    dangerousCommandAction: s.dangerousCommandAction,
    restrictToProject: s.restrictToProject,
    shellCommandTimeout: s.shellCommandTimeout,
    maxRetries: s.maxRetries,
    enableWebSearch: s.enableWebSearch,
    searchApiUrl: orNull(s.searchApiUrl),
    searchApiKey: orNull(s.searchApiKey),
    enableFallbackScrape: s.enableFallbackScrape,
    toolProfile: s.toolProfile,
    language: s.language || 'en',
  };
}

// Every number field of the dialog with the range its input allows; the inputs and the refusal
// messages both read it.
/**
 * @typedef {'maxTokens' | 'maxReactIterations' | 'maxSubAgentIterations' | 'maxContextLength'
 *   | 'windowRatio' | 'headroomTokens' | 'retainRatio' | 'summaryMinShadowTokens'
 *   | 'shellCommandTimeout' | 'maxRetries'} NumberFieldName
 * @typedef {Readonly<{ field: NumberFieldName, label: string, min: number, max: number,
 *   step: number }>} NumberField
 */
export const NUMBER_FIELDS = /** @type {Readonly<Record<NumberFieldName, NumberField>>} */ (
  Object.freeze(
    Object.fromEntries(
      /** @type {[NumberFieldName, string, number, number, number][]} */ ([
        ['maxTokens', 'Max Tokens', 1000, 131072, 1000],
        ['maxReactIterations', 'Max Iterations', 10, 500, 10],
        ['maxSubAgentIterations', 'Sub-Agent Max Iterations', 10, 200, 10],
        ['maxContextLength', 'Max Context Length', 4000, 1000000, 4000],
        ['windowRatio', 'Window Ratio', 0.1, 1, 0.05],
        ['headroomTokens', 'Headroom Tokens', 0, 500000, 4096],
        ['retainRatio', 'Retain Ratio', 0.01, 0.9, 0.01],
        ['summaryMinShadowTokens', 'Summary Min Shadow Tokens', 0, 1000000, 5000],
        ['shellCommandTimeout', 'Shell Timeout (s)', 5, 300, 5],
        ['maxRetries', 'Max Retries', 1, 10, 1],
      ]).map(([field, label, min, max, step]) => [field, Object.freeze({ field, label, min, max, step })]),
    ),
  )
);

/**
 * @param {{ min: number, max: number, step?: number }} field
 * @param {unknown} value
 */
export function inRange(field, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return false;
  // Counts and sizes are whole numbers; the core takes them as integers only.
  if (Number.isInteger(field.step) && !Number.isInteger(value)) return false;
  return value >= field.min && value <= field.max;
}

// The number field a refused save is about: the argument the refusal names (`maxTokens`), else the
// first field whose value is outside its range; null when neither says.
/**
 * @param {unknown} errorText
 * @param {Partial<Settings> | null | undefined} settings
 * @returns {NumberFieldName | null}
 */
export function refusedField(errorText, settings) {
  for (const [, name] of String(errorText ?? '').matchAll(/`([A-Za-z]+)`/g)) {
    if (Object.hasOwn(NUMBER_FIELDS, name)) return /** @type {NumberFieldName} */ (name);
  }
  return outOfRangeField(settings);
}

// The first number field, in the dialog's order, whose value its range refuses; null when all hold.
/**
 * @param {Partial<Settings> | null | undefined} settings
 * @returns {NumberFieldName | null}
 */
export function outOfRangeField(settings) {
  const out = Object.values(NUMBER_FIELDS).find((f) => !inRange(f, settings?.[f.field]));
  return out ? out.field : null;
}

const grouped = (/** @type {number} */ n) => n.toLocaleString('en-US', { maximumFractionDigits: 4 });

// "Max Tokens: enter a number from 1,000 to 131,072", in the window's language.
/**
 * @param {NumberFieldName} fieldName
 * @param {(key: string) => string} t
 */
export function rangeRefusalText(fieldName, t) {
  const field = NUMBER_FIELDS[fieldName];
  return t('Number out of range')
    .replace('{label}', t(field.label))
    .replace('{min}', grouped(field.min))
    .replace('{max}', grouped(field.max));
}

// "DeepSeek Chat" → "deepseek_chat", "kimi-k2.5" → "kimi_k2_5".
/** @param {unknown} name */
export function modelKeyFromName(name) {
  return String(name ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_/, '')
    .replace(/_$/, '');
}

/** @returns {ModelForm} */
export function emptyModelForm() {
  return {
    key: '',
    name: '',
    baseUrl: '',
    gateway: 'openai',
    apiKey: '',
    contextWindow: 0,
    maxOutputTokens: 0,
  };
}

/**
 * @param {Partial<ModelEntry> | null | undefined} entry
 * @returns {ModelForm}
 */
export function modelFormFromEntry(entry) {
  return {
    key: entry?.key ?? '',
    name: entry?.name ?? '',
    baseUrl: entry?.baseUrl ?? '',
    gateway: entry?.gateway ?? 'openai',
    apiKey: entry?.apiKey ?? '',
    contextWindow: entry?.contextWindow ?? 0,
    maxOutputTokens: entry?.maxOutputTokens ?? 0,
  };
}

/** @param {unknown} value */
function tokenLimit(value) {
  if (value === '' || value === null || value === undefined) return null;
  const n = Number(value);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

// A name without Latin letters or digits ("深度模型") gives an empty key, which the configuration
// cannot select: such an entry keeps the key of an earlier entry of the same name, or gets the first
// of "model", "model-2", ... that the list does not hold.
/**
 * @param {string} name
 * @param {readonly ModelEntry[]} list
 */
function fallbackKey(name, list) {
  const same = list.find((m) => m.key && String(m.name ?? '').trim() === name);
  if (same) return same.key;
  const taken = new Set(list.map((m) => m.key));
  let key = 'model';
  for (let n = 2; taken.has(key); n += 1) key = `model-${n}`;
  return key;
}

// The list entry a confirmed form stands for, or null while the name is blank. `list` is the list the
// entry goes into.
/**
 * @param {ModelForm} form
 * @param {string} mode llm_add, llm_edit, mm_add or mm_edit
 * @param {readonly ModelEntry[]} [list]
 * @returns {ModelEntry | null}
 */
export function entryFromModelForm(form, mode, list = []) {
  const name = String(form.name ?? '').trim();
  if (!name) return null;
  const isMain = mode.startsWith('llm');
  let key = mode.endsWith('edit') ? form.key : modelKeyFromName(name);
  if (!key) key = fallbackKey(name, list);
  /** @type {ModelEntry} */
  const entry = {
    key,
    name,
    baseUrl: String(form.baseUrl ?? '').trim(),
    gateway: form.gateway,
    apiKey: String(form.apiKey ?? '').trim(),
  };
  if (isMain) {
    entry.contextWindow = tokenLimit(form.contextWindow);
    entry.maxOutputTokens = tokenLimit(form.maxOutputTokens);
  }
  return entry;
}

// Replaces the entry with the key `replacing` (the entry's own by default) in place, or appends it.
/**
 * @param {ModelEntry[]} list
 * @param {ModelEntry} entry
 * @param {string} [replacing]
 */
export function upsertModel(list, entry, replacing = entry.key) {
  const at = list.findIndex((m) => m.key === replacing);
  if (at >= 0) list.splice(at, 1, entry);
  else list.push(entry);
}

/**
 * @param {unknown} apiKey
 * @param {(key: string) => string} t
 */
export function maskApiKey(apiKey, t) {
  return apiKey ? '••••••' + String(apiKey).slice(-4) : t('None');
}

/** @param {string} appVersion */
export function aboutVersion(appVersion) {
  return 'Velmir v' + (appVersion || '?');
}

// Keys in the order the table shows them while the dialog is open: the selected one first.
/**
 * @param {readonly ModelEntry[]} list
 * @param {string} selectedKey
 */
export function initialModelOrder(list, selectedKey) {
  const keys = list.map((m) => m.key);
  const at = keys.indexOf(selectedKey);
  if (at > 0) keys.unshift(...keys.splice(at, 1));
  return keys;
}

// The list in the remembered order; entries added since follow at the end, removed ones drop out.
/**
 * @param {readonly ModelEntry[]} list
 * @param {readonly string[]} order
 */
export function orderModels(list, order) {
  const rank = new Map(order.map((key, i) => [key, i]));
  const known = list
    .filter((m) => rank.has(m.key))
    .sort((a, b) => (rank.get(a.key) ?? 0) - (rank.get(b.key) ?? 0));
  return known.concat(list.filter((m) => !rank.has(m.key)));
}

/**
 * @template {ModelEntry} T
 * @param {readonly T[]} list
 * @param {unknown} search
 * @returns {readonly T[]}
 */
export function filterModels(list, search) {
  const needle = String(search ?? '')
    .trim()
    .toLowerCase();
  if (!needle) return list;
  return list.filter((m) =>
    [m.key, m.name, m.baseUrl, m.gateway].some((v) =>
      String(v ?? '')
        .toLowerCase()
        .includes(needle),
    ),
  );
}

const COLLAPSED_ROWS = 3;

// Whether a list that has just been filled opens expanded.
/** @param {number} count */
export function expandedFor(count) {
  return count <= 12;
}

// Rows shown while collapsed: the selected entry (when it passes the search) and the first others.
/**
 * @template {ModelEntry} T
 * @param {readonly T[]} filtered
 * @param {string} selectedKey
 * @param {boolean} expanded
 * @returns {readonly T[]}
 */
export function visibleModels(filtered, selectedKey, expanded) {
  if (expanded || filtered.length <= COLLAPSED_ROWS) return filtered;
  const selected = filtered.find((m) => m.key === selectedKey);
  if (!selected) return filtered.slice(0, COLLAPSED_ROWS);
  return [selected, ...filtered.filter((m) => m !== selected).slice(0, COLLAPSED_ROWS - 1)];
}

// The toggle under the table, or '' when the filtered list is short.
/**
 * @param {number} filteredCount
 * @param {boolean} expanded
 * @param {(key: string) => string} t
 */
export function collapseToggleText(filteredCount, expanded, t) {
  if (filteredCount <= COLLAPSED_ROWS) return '';
  if (expanded) return t('Show Less');
  return [t('Show'), filteredCount - COLLAPSED_ROWS, t('more models')].join(' ');
}
