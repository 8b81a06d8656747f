import ThemeChoice from './ThemeChoice.js';

// @vue/component
export default {
  name: 'AppearanceSettingsCard',
  components: { ThemeChoice },
  props: {
    themeMode: { type: String, default: 'system' },
    t: { type: Function, required: true },
  },
  emits: ['set-theme'],
  template: `
    <section class="settings-section settings-card">
      <h3 class="settings-section-title">{{ t('Appearance') }}</h3>
      <div class="form-row">
        <span class="form-label">{{ t('Theme') }}</span>
        <ThemeChoice :mode="themeMode" :t="t" @change="$emit('set-theme', $event)" />
      </div>
    </section>`,
};
