// One labelled number input bound to record[field.field], edited in place as the settings forms do.
// field: { field, label, min, max, step, placeholder }; the bounds and placeholder are optional.
// @vue/component
export default {
  name: 'NumberField',
  props: {
    record: { type: Object, required: true },
    field: { type: Object, required: true },
    stacked: { type: Boolean, default: false },
    t: { type: Function, required: true },
  },
  template: `
    <label class="form-row" :class="{ 'form-row-stacked': stacked }">
      <span class="form-label">{{ t(field.label) }}</span>
      <input class="form-input" type="number" :min="field.min" :max="field.max" :step="field.step"
        :placeholder="field.placeholder" :data-field="field.field" v-model.number="record[field.field]" />
    </label>`,
};
