// @vue/component
export default {
  name: 'DisclaimerPage',
  props: {
    t: { type: Function, required: true },
  },
  emits: ['close'],
  template: `
    <div class="modal-overlay disclaimer-overlay" @mousedown.self="$emit('close')">
      <div class="modal doc-modal disclaimer-modal" role="dialog" aria-modal="true">
        <h2 class="modal-title">{{ t('Disclaimer Title') }}</h2>
        <div class="modal-body doc-body">
          <p class="doc-intro">{{ t('Disclaimer Intro') }}</p>
          <section class="doc-section">
            <h3>{{ t('Disclaimer Section 1') }}</h3>
            <p>{{ t('Disclaimer Text 1') }}</p>
            <p>{{ t('Disclaimer Text 2') }}</p>
          </section>
          <section class="doc-section">
            <h3>{{ t('Disclaimer Section 2') }}</h3>
            <p>{{ t('Disclaimer Text 3') }}</p>
            <p>{{ t('Disclaimer Text 4') }}</p>
            <p>{{ t('Disclaimer Text 5') }}</p>
            <p class="disclaimer-agreement">{{ t('Disclaimer Text 6') }}</p>
          </section>
        </div>
        <div class="modal-footer">
          <button type="button" class="btn btn-primary" data-action="close-disclaimer" @click="$emit('close')">{{ t('Close') }}</button>
        </div>
      </div>
    </div>`,
};
