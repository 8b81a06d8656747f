const NUMBER_FIELDS = [
  { field: 'maxContextLength', label: 'Max Context Length', min: 4000, max: 1000000, step: 4000 },
  { field: 'windowRatio', label: 'Window Ratio', min: 0.1, max: 1, step: 0.05 },
  { field: 'headroomTokens', label: 'Headroom Tokens', min: 0, max: 500000, step: 4096 },
  { field: 'retainRatio', label: 'Retain Ratio', min: 0.01, max: 0.9, step: 0.01 },
];
const SUMMARY_MODES = ['adaptive', 'always', 'off'];

// Edits the settings record in place, as the dialog does.
// @vue/component
export default {
  name: 'ContextSettingsCard',
  props: {
    settings: { type: Object, required: true },
    t: { type: Function, required: true },
  },
  data() {
    return { fields: NUMBER_FIELDS, summaryModes: SUMMARY_MODES };
  },
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Context Config') }}</h3>
      <label v-for="f in fields" :key="f.field" class="form-row">
        <span class="form-label">{{ t(f.label) }}</span>
        <input class="form-input" type="number" :min="f.min" :max="f.max" :step="f.step"
          :data-field="f.field" v-model.number="settings[f.field]" />
      </label>
      <label class="form-row">
        <span class="form-label">{{ t('Summary Mode') }}</span>
        <select class="form-select" data-field="summaryMode" v-model="settings.summaryMode">
          <option v-for="m in summaryModes" :key="m" :value="m">{{ m }}</option>
        </select>
      </label>
      <label class="form-row">
        <span class="form-label">{{ t('Summary Min Shadow Tokens') }}</span>
        <input class="form-input" type="number" min="0" max="1000000" step="5000"
          data-field="summaryMinShadowTokens" v-model.number="settings.summaryMinShadowTokens" />
      </label>
    </section>`,
};
