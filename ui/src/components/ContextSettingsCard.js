import NumberField from './NumberField.js';
import { NUMBER_FIELDS } from '../lib/settings.js';

const FIELDS = ['maxContextLength', 'windowRatio', 'headroomTokens', 'retainRatio'].map(
  (f) => NUMBER_FIELDS[f],
);
const SUMMARY_MODES = ['adaptive', 'always', 'off'];

// Edits the settings record in place, as the dialog does.
// @vue/component
export default {
  name: 'ContextSettingsCard',
  components: { NumberField },
  props: {
    settings: { type: Object, required: true },
    refusedField: { type: String, default: '' },
    t: { type: Function, required: true },
  },
  data() {
    return { fields: FIELDS, shadowField: NUMBER_FIELDS.summaryMinShadowTokens, summaryModes: SUMMARY_MODES };
  },
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Context Config') }}</h3>
      <NumberField v-for="f in fields" :key="f.field" :record="settings" :field="f" :refused="refusedField === f.field" :t="t" />
      <label class="form-row">
        <span class="form-label">{{ t('Summary Mode') }}</span>
        <select class="form-select" data-field="summaryMode" v-model="settings.summaryMode">
          <option v-for="m in summaryModes" :key="m" :value="m">{{ m }}</option>
        </select>
      </label>
      <NumberField :record="settings" :field="shadowField" :refused="refusedField === shadowField.field" :t="t" />
    </section>`,
};
