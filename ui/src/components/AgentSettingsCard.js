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
  props: {
    settings: { type: Object, required: true },
    t: { type: Function, required: true },
  },
  data() {
    return { toolProfiles: TOOL_PROFILES };
  },
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Agent Config') }}</h3>
      <label class="form-row">
        <span class="form-label">{{ t('Max Iterations') }}</span>
        <input class="form-input" type="number" min="10" max="500" step="10"
          data-field="maxReactIterations" v-model.number="settings.maxReactIterations" />
      </label>
      <label class="form-row">
        <span class="form-label">{{ t('Sub-Agent Max Iterations') }}</span>
        <input class="form-input" type="number" min="10" max="200" step="10"
          data-field="maxSubAgentIterations" v-model.number="settings.maxSubAgentIterations" />
      </label>
      <label class="form-row">
        <span class="form-label">{{ t('Tool Profile') }}</span>
        <select class="form-select" data-field="toolProfile" v-model="settings.toolProfile">
          <option v-for="p in toolProfiles" :key="p.value" :value="p.value">{{ p.label }}</option>
        </select>
      </label>
    </section>`,
};
