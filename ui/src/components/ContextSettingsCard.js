import NumberField from './NumberField.js';

const NUMBER_FIELDS = [
  { field: 'maxContextLength', label: 'Max Context Length', min: 4000, max: 1000000, step: 4000 },
  { field: 'windowRatio', label: 'Window Ratio', min: 0.1, max: 1, step: 0.05 },
  { field: 'headroomTokens', label: 'Headroom Tokens', min: 0, max: 500000, step: 4096 },
  { field: 'retainRatio', label: 'Retain Ratio', min: 0.01, max: 0.9, step: 0.01 },
];
const SHADOW_FIELD = {
  field: 'summaryMinShadowTokens',
  label: 'Summary Min Shadow Tokens',
  min: 0,
  max: 1000000,
  step: 5000,
};
const SUMMARY_MODES = ['adaptive', 'always', 'off'];

// Edits the settings record in place, as the dialog does.
// @vue/component
export default {
  name: 'ContextSettingsCard',
  components: { NumberField },
  props: {
    settings: { type: Object, required: true },
    t: { type: Function, required: true },
  },
  data() {
    return { fields: NUMBER_FIELDS, shadowField: SHADOW_FIELD, summaryModes: SUMMARY_MODES };
  },
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Context Config') }}</h3>
      <NumberField v-for="f in fields" :key="f.field" :record="settings" :field="f" :t="t" />
      <label class="form-row">
        <span class="form-label">{{ t('Summary Mode') }}</span>
        <select class="form-select" data-field="summaryMode" v-model="settings.summaryMode">
          <option v-for="m in summaryModes" :key="m" :value="m">{{ m }}</option>
        </select>
      </label>
      <NumberField :record="settings" :field="shadowField" :t="t" />
    </section>`,
};
