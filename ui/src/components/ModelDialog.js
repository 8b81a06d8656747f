import NumberField from './NumberField.js';

// The number fields of a main model.
const LIMIT_FIELDS = [
  { field: 'contextWindow', label: 'Context Window', min: 0, step: 1000, placeholder: '1000000' },
  { field: 'maxOutputTokens', label: 'Max Output Tokens', min: 0, step: 1000, placeholder: '32000' },
];

// The add/edit form of one model, drawn over the settings dialog.
// @vue/component
export default {
  name: 'ModelDialog',
  components: { NumberField },
  props: {
    form: { type: Object, required: true },
    mode: { type: String, required: true },
    t: { type: Function, required: true },
  },
  emits: ['confirm', 'cancel'],
  data() {
    return { limitFields: LIMIT_FIELDS };
  },
  computed: {
    isEdit() {
      return this.mode.endsWith('edit');
    },
    isMain() {
      return this.mode.startsWith('llm');
    },
  },
  methods: {
    // Enter in a field confirms, as in a form; on a button it presses that button.
    onEnter(event) {
      if (event.isComposing || event.target?.tagName === 'BUTTON') return;
      event.preventDefault();
      this.$emit('confirm');
    },
  },
  template: `
    <div class="modal-overlay model-dialog-overlay" @mousedown.self="$emit('cancel')">
      <div class="modal model-dialog" role="dialog" aria-modal="true" @keydown.enter="onEnter">
        <h3 class="modal-title">{{ isEdit ? t('Edit Model') : t('Add Model') }}</h3>
        <div class="modal-body">
          <label class="form-row form-row-stacked">
            <span class="form-label">{{ t('Name') }} <span class="muted">(auto-generates key)</span></span>
            <input class="form-input" type="text" placeholder="model-name" data-field="name" v-model="form.name" />
          </label>
          <label class="form-row form-row-stacked">
            <span class="form-label">{{ t('Base URL') }}</span>
            <input class="form-input" type="text" placeholder="https://api.example.com/v1"
              data-field="baseUrl" v-model="form.baseUrl" />
          </label>
          <template v-if="isMain">
            <NumberField v-for="f in limitFields" :key="f.field" :record="form" :field="f" stacked :t="t" />
          </template>
          <label class="form-row form-row-stacked">
            <span class="form-label">{{ t('Gateway') }}</span>
            <select class="form-select" data-field="gateway" v-model="form.gateway">
              <option value="openai">OpenAI</option>
              <option value="anthropic">Anthropic</option>
            </select>
          </label>
          <label class="form-row form-row-stacked">
            <span class="form-label">{{ t('API Key') }}</span>
            <input class="form-input" type="password" placeholder="Enter API key" autocomplete="off"
              data-field="apiKey" v-model="form.apiKey" />
          </label>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn" @click="$emit('cancel')">{{ t('Cancel') }}</button>
          <button type="button" class="btn btn-primary" data-action="confirm-model" @click="$emit('confirm')">{{ t('Confirm') }}</button>
        </div>
      </div>
    </div>`,
};
