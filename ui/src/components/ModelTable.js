import { maskApiKey } from '../lib/settings.js';

// One model list as a table: the settings dialog shows the main list and the multimodal list with it.
// @vue/component
export default {
  name: 'ModelTable',
  props: {
    models: { type: Array, required: true },
    selectedKey: { type: String, default: '' },
    canDelete: { type: Boolean, default: false },
    showLimits: { type: Boolean, default: false },
    t: { type: Function, required: true },
  },
  emits: ['edit', 'select', 'remove'],
  methods: {
    masked(key) {
      return maskApiKey(key, this.t);
    },
  },
  template: `
    <div class="model-table-wrap">
      <table class="model-table">
        <thead>
          <tr>
            <th>{{ t('Name') }}</th>
            <th>{{ t('API Key') }}</th>
            <th>{{ t('Base URL') }}</th>
            <th>{{ t('Gateway') }}</th>
            <th>{{ t('Status') }}</th>
            <th>{{ t('Actions') }}</th>
          </tr>
        </thead>
        <tbody>
          <tr v-for="m in models" :key="m.key" :data-model-key="m.key"
            :class="{ 'model-row-current': m.key === selectedKey }">
            <td class="model-name" :title="m.key">
              <div class="model-name-text">{{ m.name }}</div>
              <div v-if="showLimits && m.contextWindow" class="model-limits">ctx {{ m.contextWindow }} · out {{ m.maxOutputTokens || '—' }}</div>
            </td>
            <td class="model-key mono">{{ masked(m.apiKey) }}</td>
            <td class="model-url" :title="m.baseUrl">{{ m.baseUrl }}</td>
            <td>{{ m.gateway }}</td>
            <td class="model-status">
              <span v-if="m.key === selectedKey" class="model-current">{{ t('● Current') }}</span>
              <span v-else class="muted">—</span>
            </td>
            <td class="model-actions">
              <button type="button" class="btn btn-xs" data-action="edit" @click="$emit('edit', m)">{{ t('Edit') }}</button>
              <button v-if="m.key !== selectedKey" type="button" class="btn btn-xs" data-action="select"
                @click="$emit('select', m.key)">{{ t('Select') }}</button>
              <button type="button" class="btn btn-xs btn-danger-text" data-action="delete"
                :disabled="!canDelete" @click="$emit('remove', m.key)">{{ t('Delete') }}</button>
            </td>
          </tr>
        </tbody>
      </table>
    </div>`,
};
