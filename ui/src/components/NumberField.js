import { inRange } from '../lib/settings.js';

// One labelled number input bound to record[field.field], edited in place as the settings forms do.
// field: { field, label, min, max, step, placeholder }; the bounds and placeholder are optional.
// @vue/component
export default {
  name: 'NumberField',
  props: {
    record: { type: Object, required: true },
    field: { type: Object, required: true },
    stacked: { type: Boolean, default: false },
    // Set by a refused save; the mark goes as soon as the value is back in range.
    refused: { type: Boolean, default: false },
    t: { type: Function, required: true },
  },
  computed: {
    invalid() {
      return this.refused && !inRange(this.field, this.record[this.field.field]);
    },
  },
  template: `
    <label class="form-row" :class="{ 'form-row-stacked': stacked }">
      <span class="form-label">{{ t(field.label) }}</span>
      <input class="form-input" :class="{ 'is-invalid': invalid }" :aria-invalid="invalid ? 'true' : null" type="number" :min="field.min" :max="field.max" :step="field.step"
        :placeholder="field.placeholder" :data-field="field.field" v-model.number="record[field.field]" />
    </label>`,
};
