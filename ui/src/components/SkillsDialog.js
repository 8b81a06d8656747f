import { inject } from 'vue';

// The monospaced fields of the skill form, each with its hint.
const HINTED_FIELDS = [
  { field: 'parameters', label: 'Parameters', hint: 'Parameters Hint', rows: 4 },
  { field: 'examples', label: 'Examples', hint: 'Examples Hint', rows: 3 },
];

// @vue/component
export default {
  name: 'SkillsDialog',
  setup() {
    return { app: inject('velmir-app'), hintedFields: HINTED_FIELDS };
  },
  computed: {
    state() {
      return this.app.state;
    },
    form() {
      return this.app.state.skillForm;
    },
    formTitle() {
      const name = this.state.editingSkillName;
      return name ? `${this.t('Edit Skill')}: ${name}` : this.t('Add Skill');
    },
  },
  methods: {
    t(key) {
      return this.app.t(key);
    },
  },
  template: `
    <div v-if="state.showSkills" class="modal-overlay skills-overlay" @mousedown.self="app.closeSkills()">
      <div class="modal skills-modal" role="dialog" aria-modal="true">
        <div class="modal-head">
          <h2 class="modal-title">{{ t('User Skills Management') }}</h2>
          <button type="button" class="btn btn-sm btn-primary" data-action="add-skill" @click="app.openAddSkill()">{{ t('+ Add Skill') }}</button>
        </div>
        <div class="modal-body skills-body">
          <div v-if="state.skillsLoading" class="skills-empty">Loading...</div>
          <div v-else-if="!state.userSkills.length && !state.showSkillForm" class="skills-empty">{{ t('No user skills yet') }}</div>

          <form v-if="state.showSkillForm" class="skill-form" @submit.prevent="app.saveSkillForm()">
            <h3 class="skill-form-title">{{ formTitle }}</h3>
            <label class="form-row form-row-stacked">
              <span class="form-label">{{ t('Skill Name') }}</span>
              <input class="form-input" type="text" data-field="name" :disabled="!!state.editingSkillName"
                :placeholder="t('Skill Name Hint')" v-model="form.name" />
              <span class="form-hint">{{ t('Skill Name Hint') }}</span>
            </label>
            <label class="form-row form-row-stacked">
              <span class="form-label">{{ t('Description') }}</span>
              <textarea class="form-input" rows="3" data-field="description"
                placeholder="One sentence describing what this skill does." v-model="form.description"></textarea>
            </label>
            <label v-for="f in hintedFields" :key="f.field" class="form-row form-row-stacked">
              <span class="form-label">{{ t(f.label) }}</span>
              <textarea class="form-input mono" :rows="f.rows" :data-field="f.field" :placeholder="t(f.hint)"
                v-model="form[f.field]"></textarea>
              <span class="form-hint">{{ t(f.hint) }}</span>
            </label>
            <label class="form-row form-row-stacked">
              <span class="form-label">{{ t('Server API URL') }}</span>
              <input class="form-input" type="text" data-field="apiUrl"
                placeholder="https://api.example.com/skill (optional)" v-model="form.apiUrl" />
            </label>
            <label class="form-row form-row-stacked">
              <span class="form-label">{{ t('Server API Key') }}</span>
              <input class="form-input" type="password" data-field="apiKey" autocomplete="off"
                placeholder="sk-... (optional)" v-model="form.apiKey" />
            </label>
            <div class="form-actions">
              <button type="button" class="btn" data-action="cancel-skill" @click="app.cancelSkillForm()">{{ t('Cancel') }}</button>
              <button type="submit" class="btn btn-primary" data-action="save-skill">{{ t('Save') }}</button>
            </div>
          </form>

          <div v-if="state.deleteConfirmSkillName" class="skill-delete-confirm" role="alertdialog">
            <div class="skill-delete-title">{{ t('Confirm Delete') }}</div>
            <p>{{ t('Confirm Delete') }} <strong>{{ state.deleteConfirmSkillName }}</strong></p>
            <div class="form-actions">
              <button type="button" class="btn" data-action="cancel-delete" @click="app.cancelDeleteSkill()">{{ t('Cancel') }}</button>
              <button type="button" class="btn btn-danger" data-action="confirm-delete" @click="app.confirmDeleteSkill()">{{ t('Delete') }}</button>
            </div>
          </div>

          <table v-if="state.userSkills.length && !state.showSkillForm" class="skills-table">
            <thead>
              <tr>
                <th>{{ t('Skill Name') }}</th>
                <th>{{ t('Description') }}</th>
                <th>{{ t('API URL') }}</th>
                <th>{{ t('Actions') }}</th>
              </tr>
            </thead>
            <tbody>
              <tr v-for="skill in state.userSkills" :key="skill.name" :data-skill="skill.name">
                <td class="mono skill-name">{{ skill.name }}</td>
                <td class="skill-desc">{{ skill.description }}</td>
                <td class="skill-api">{{ skill.api_url ? '✓' : '—' }}</td>
                <td class="skill-actions">
                  <button type="button" class="btn btn-xs" data-action="edit-skill" @click="app.openEditSkill(skill)">{{ t('Edit') }}</button>
                  <button type="button" class="btn btn-xs btn-danger-text" data-action="delete-skill" @click="app.requestDeleteSkill(skill.name)">{{ t('Delete') }}</button>
                </td>
              </tr>
            </tbody>
          </table>
        </div>
        <div class="modal-foot skills-foot">
          <p class="form-hint">{{ t('Skills Hint') }}</p>
          <button type="button" class="btn btn-sm" data-action="open-skills-folder" @click="app.openSkillsFolder()">📂 {{ t('Open Skills Folder') }}</button>
        </div>
      </div>
    </div>`,
};
