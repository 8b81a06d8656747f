import { inject, unref } from 'vue';
import AgentSettingsCard from './AgentSettingsCard.js';
import AppearanceSettingsCard from './AppearanceSettingsCard.js';
import ContextSettingsCard from './ContextSettingsCard.js';
import ModelDialog from './ModelDialog.js';
import ModelTable from './ModelTable.js';
import NumberField from './NumberField.js';
import {
  aboutVersion,
  collapseToggleText,
  expandedFor,
  filterModels,
  initialModelOrder,
  MAKER_SITE_URL,
  NUMBER_FIELDS,
  orderModels,
  rangeRefusalText,
  visibleModels,
} from '../lib/settings.js';

const SITE_LABEL = MAKER_SITE_URL.replace(/^https?:\/\//, '').replace(/\/$/, '');

// @vue/component
export default {
  name: 'SettingsDialog',
  components: {
    AgentSettingsCard,
    AppearanceSettingsCard,
    ContextSettingsCard,
    ModelDialog,
    ModelTable,
    NumberField,
  },
  setup() {
    return { app: inject('velmir-app') };
  },
  data() {
    return { search: '', order: [], expanded: true, siteLabel: SITE_LABEL, numberFields: NUMBER_FIELDS };
  },
  computed: {
    state() {
      return this.app.state;
    },
    s() {
      return this.app.state.settings;
    },
    open() {
      return !!this.state.showSettings;
    },
    // The store may hold the dialog's refs unwrapped (a reactive store) or as refs.
    modelDialogOpen() {
      return !!unref(this.app.showModelDialog);
    },
    saveRefusal() {
      return unref(this.app.saveError) || null;
    },
    refusedField() {
      return this.saveRefusal?.field || '';
    },
    // The bridge's own words stay in the console; a refusal about a field says which, and its range.
    saveErrorText() {
      const refusal = this.saveRefusal;
      if (!refusal) return '';
      if (refusal.field) return rangeRefusalText(refusal.field, this.t);
      return this.t('Settings not saved') + ' ' + refusal.text;
    },
    modelFormModeValue() {
      return unref(this.app.modelFormMode) || 'llm_add';
    },
    mainCount() {
      return (this.s.modelList ?? []).length;
    },
    filteredModels() {
      return filterModels(orderModels(this.s.modelList ?? [], this.order), this.search);
    },
    shownModels() {
      return visibleModels(this.filteredModels, this.s.selectedModel, this.expanded);
    },
    toggleText() {
      return collapseToggleText(this.filteredModels.length, this.expanded, this.t);
    },
    versionText() {
      return aboutVersion(this.state.appVersion);
    },
  },
  watch: {
    open(now) {
      if (now) this.takeOrder();
    },
    mainCount: {
      immediate: true,
      handler(now, before) {
        if (!before && now) this.expanded = expandedFor(now);
      },
    },
  },
  created() {
    if (this.open) this.takeOrder();
  },
  methods: {
    t(key) {
      return this.app.t(key);
    },
    closeModelDialog() {
      this.app.closeModelDialog();
    },
    takeOrder() {
      this.search = '';
      this.order = initialModelOrder(this.s.modelList ?? [], this.s.selectedModel);
    },
  },
  template: `
    <div v-if="open" class="modal-overlay settings-overlay" @mousedown.self="app.closeSettings()">
      <div class="modal settings-modal" role="dialog" aria-modal="true">
        <h2 class="modal-title">{{ t('Settings') }}</h2>
        <div class="modal-body settings-body">

          <section class="settings-section" data-section="main-model">
            <div class="settings-section-head">
              <h3 class="settings-section-title">{{ t('Main Model') }}</h3>
              <input class="form-input model-search" type="search" :placeholder="t('Search models')" v-model="search" />
              <button type="button" class="btn btn-sm" data-action="add-model" @click="app.openAddModel('llm')">{{ t('+ Add Model') }}</button>
            </div>
            <ModelTable :models="shownModels" :selected-key="s.selectedModel" :can-delete="mainCount > 1"
              :show-limits="true" :t="t"
              @edit="app.openEditModel($event, 'llm')" @select="app.selectModel($event, true)"
              @remove="app.removeModelListItem($event, true)" />
            <button v-if="toggleText" type="button" class="link-btn model-toggle" @click="expanded = !expanded">{{ toggleText }}</button>
          </section>

          <section class="settings-section" data-section="temperature">
            <h3 class="settings-section-title">{{ t('Temperature & Output') }}</h3>
            <label class="form-row">
              <span class="form-label">{{ t('Temperature') }}</span>
              <span class="range-wrap">
                <input type="range" min="0" max="1" step="0.1" data-field="temperature" v-model.number="s.temperature" />
                <span class="range-value mono">{{ s.temperature }}</span>
              </span>
            </label>
            <NumberField :record="s" :field="numberFields.maxTokens" :refused="refusedField === 'maxTokens'" :t="t" />
          </section>

          <section class="settings-section" data-section="multimodal">
            <div class="settings-section-head">
              <h3 class="settings-section-title">{{ t('Multimodal Model') }}</h3>
              <button v-if="s.mmEnabled" type="button" class="btn btn-sm" data-action="add-mm-model" @click="app.openAddModel('mm')">{{ t('+ Add Multimodal Model') }}</button>
            </div>
            <label class="form-row form-check">
              <input type="checkbox" data-field="mmEnabled" v-model="s.mmEnabled" />
              <span>{{ t('Enable Multimodal') }}</span>
            </label>
            <ModelTable v-if="s.mmEnabled" :models="s.mmModelList || []" :selected-key="s.selectedMmModel"
              :can-delete="(s.mmModelList || []).length > 1" :t="t"
              @edit="app.openEditModel($event, 'mm')" @select="app.selectModel($event, false)"
              @remove="app.removeModelListItem($event, false)" />
          </section>

          <AgentSettingsCard :settings="s" :refused-field="refusedField" :t="t" />
          <ContextSettingsCard :settings="s" :refused-field="refusedField" :t="t" />

          <section class="settings-section" data-section="security">
            <h3 class="settings-section-title">{{ t('Security Config') }}</h3>
            <label class="form-row">
              <span class="form-label">{{ t('Dangerous Commands') }}</span>
              <select class="form-select" data-field="dangerousCommandAction" v-model="s.dangerousCommandAction">
                <option value="reject">{{ t('Reject') }}</option>
                <option value="ask">{{ t('Ask Confirmation') }}</option>
                <option value="log">{{ t('Log Only') }}</option>
              </select>
            </label>
            <label class="form-row form-check">
              <input type="checkbox" data-field="restrictToProject" v-model="s.restrictToProject" />
              <span>{{ t('Restrict to Project Dir') }}</span>
            </label>
          </section>

          <section class="settings-section" data-section="tools">
            <h3 class="settings-section-title">{{ t('Tool Config') }}</h3>
            <NumberField :record="s" :field="numberFields.shellCommandTimeout"
              :refused="refusedField === 'shellCommandTimeout'" :t="t" />
            <NumberField :record="s" :field="numberFields.maxRetries" :refused="refusedField === 'maxRetries'" :t="t" />
            <label class="form-row form-check">
              <input type="checkbox" data-field="enableWebSearch" v-model="s.enableWebSearch" />
              <span>{{ t('Enable Web Search') }}</span>
            </label>
            <template v-if="s.enableWebSearch">
              <label class="form-row form-row-stacked">
                <span class="form-label">{{ t('Search API URL') }}</span>
                <input class="form-input" type="text" placeholder="http://127.0.0.1:8081" data-field="searchApiUrl" v-model="s.searchApiUrl" />
                <span class="form-hint">{{ t('Search API URL Hint') }}</span>
              </label>
              <label class="form-row form-row-stacked">
                <span class="form-label">{{ t('Search API Key') }}</span>
                <input class="form-input" type="text" placeholder="sk-..." data-field="searchApiKey" v-model="s.searchApiKey" />
                <span class="form-hint">{{ t('Search API Key Hint') }}</span>
              </label>
              <label class="form-row form-check">
                <input type="checkbox" data-field="enableFallbackScrape" v-model="s.enableFallbackScrape" />
                <span>{{ t('Enable Fallback Scrape') }}</span>
                <span class="form-hint">{{ t('Enable Fallback Hint') }}</span>
              </label>
            </template>
          </section>

          <AppearanceSettingsCard :theme-mode="state.themeMode" :t="t" @set-theme="app.setTheme($event)" />

          <section class="settings-section" data-section="language">
            <h3 class="settings-section-title">{{ t('Language') }}</h3>
            <label class="form-row">
              <span class="form-label">Language</span>
              <select class="form-select" data-field="language" v-model="s.language">
                <option value="en">{{ t('English') }}</option>
                <option value="zh">{{ t('中文') }}</option>
              </select>
            </label>
          </section>
        </div>

        <div class="modal-footer">
          <p v-if="saveErrorText" class="settings-save-error" role="alert">{{ saveErrorText }}</p>
          <button type="button" class="btn" data-action="cancel-settings" @click="app.closeSettings()">{{ t('Cancel') }}</button>
          <button type="button" class="btn btn-primary" data-action="save-settings" @click="app.saveSettings()">{{ t('Save') }}</button>
        </div>

        <div class="about-row">
          <div class="about-line">
            <span class="about-version">{{ versionText }}</span>
            <button type="button" class="btn btn-xs" data-action="check-updates" :disabled="state.checkingUpdate"
              @click="app.checkForUpdates()">{{ state.checkingUpdate ? '...' : 'Check for Updates' }}</button>
          </div>
          <div v-if="state.updateCheckResult === 'up_to_date'" class="about-result about-ok">✓ You're up to date</div>
          <div v-else-if="state.updateCheckResult === 'available' && state.updateInfo" class="about-result">
            📦 Velmir {{ state.updateInfo.version }} available — <a href="#" class="about-link" @click.prevent="app.startDownload()">Download</a> &nbsp;·&nbsp; <a href="#" class="about-link" @click.prevent="app.openWebsite()">{{ siteLabel }}</a>
          </div>
          <div v-else-if="state.updateCheckResult === 'failed'" class="about-result about-failed">
            ⚠ Check failed. <a href="#" class="about-link" @click.prevent="app.checkForUpdates()">Try again</a>
          </div>
          <div class="about-notice">© Velmir. All rights reserved.</div>
        </div>
      </div>

      <ModelDialog v-if="modelDialogOpen" :form="app.modelForm" :mode="modelFormModeValue" :t="t"
        @confirm="app.confirmModelForm()" @cancel="closeModelDialog()" />
    </div>`,
};
