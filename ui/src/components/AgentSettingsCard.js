import NumberField from './NumberField.js';
import { NUMBER_FIELDS } from '../lib/settings.js';

const FIELDS = [NUMBER_FIELDS.maxReactIterations, NUMBER_FIELDS.maxSubAgentIterations];
const TOOL_PROFILES = [
  { value: 'auto', label: 'auto (core + web)' },
  { value: 'core', label: 'core' },
  { value: 'web', label: 'web (+ browser/MCP)' },
  { value: 'full', label: 'full (all tools)' },
];

// Edits the settings record in place, as the dialog does.
// @vue/component
export default {
  name: 'AgentSettingsCard',
  components: { NumberField },
  props: {
    settings: { type: Object, required: true },
    refusedField: { type: String, default: '' },
    t: { type: Function, required: true },
  },
  data() {
    return { fields: FIELDS, toolProfiles: TOOL_PROFILES };
  },
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Agent Config') }}</h3>
      <NumberField v-for="f in fields" :key="f.field" :record="settings" :field="f" :refused="refusedField === f.field" :t="t" />
      <label class="form-row">
        <span class="form-label">{{ t('Tool Profile') }}</span>
        <select class="form-select" data-field="toolProfile" v-model="settings.toolProfile">
          <option v-for="p in toolProfiles" :key="p.value" :value="p.value">{{ p.label }}</option>
        </select>
      </label>
    </section>`,
};
