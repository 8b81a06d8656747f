// The user-skills dialog: list, form, delete confirmation and the skills folder.
import { failureText } from '../lib/errors.js';
/** @import { SaveSkillRequest, SkillInfo } from '../types.js' */
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */

/** @returns {SaveSkillRequest} */
export function emptySkillForm() {
  return { name: '', description: '', parameters: '', examples: '', apiUrl: '', apiKey: '' };
}

/** @param {StoreCore} core */
export function createSkills(core) {
  const store = /** @type {AppStore} */ (core);
  const { state } = store;
  // A failure shows in the dialog with the core's own text, which names what to fix; the page's own
  // alert box would block the window and carry the page's address as its title.
  /** @param {unknown} e */
  const alertError = (e) => {
    state.skillError = 'Error: ' + failureText(e);
  };

  async function loadUserSkills() {
    state.skillsLoading = true;
    try {
      const list = await store.invoke('list_user_skills', {});
      state.userSkills = Array.isArray(list) ? list : [];
    } catch (e) {
      console.error('Failed to load user skills:', e);
      state.userSkills = [];
    } finally {
      state.skillsLoading = false;
    }
  }

  function openSkills() {
    state.skillError = '';
    state.showSkills = true;
    state.showSkillForm = false;
    state.editingSkillName = '';
    return loadUserSkills();
  }

  function closeSkills() {
    state.skillError = '';
    state.showSkills = false;
    state.showSkillForm = false;
    state.editingSkillName = '';
  }

  function openAddSkill() {
    state.skillError = '';
    state.skillForm = emptySkillForm();
    state.editingSkillName = '';
    state.showSkillForm = true;
  }

  /** @param {Partial<SkillInfo> | null | undefined} skill */
  function openEditSkill(skill) {
    state.skillForm = {
      name: skill?.name ?? '',
      description: skill?.description ?? '',
      parameters: skill?.parameters ?? '',
      examples: skill?.examples ?? '',
      apiUrl: skill?.api_url ?? '',
      apiKey: skill?.api_key ?? '',
    };
    state.editingSkillName = skill?.name ?? '';
    state.skillError = '';
    state.showSkillForm = true;
  }

  function cancelSkillForm() {
    state.skillError = '';
    state.showSkillForm = false;
    state.editingSkillName = '';
  }

  async function saveSkillForm() {
    const f = state.skillForm;
    const req = {
      name: f.name,
      description: f.description,
      parameters: f.parameters,
      examples: f.examples,
      apiUrl: f.apiUrl,
      apiKey: f.apiKey,
    };
    try {
      await store.invoke('save_user_skill', { req });
    } catch (e) {
      alertError(e);
      return;
    }
    state.skillError = '';
    state.showSkillForm = false;
    state.editingSkillName = '';
    await loadUserSkills();
  }

  /** @param {string} name */
  function requestDeleteSkill(name) {
    state.skillError = '';
    state.deleteConfirmSkillName = name;
  }

  function cancelDeleteSkill() {
    state.deleteConfirmSkillName = '';
  }

  async function confirmDeleteSkill() {
    const name = state.deleteConfirmSkillName;
    state.deleteConfirmSkillName = '';
    try {
      await store.invoke('delete_user_skill', { name });
    } catch (e) {
      alertError(e);
      return;
    }
    await loadUserSkills();
  }

  async function openSkillsFolder() {
    try {
      await store.invoke('open_skills_dir', {});
    } catch (e) {
      alertError(e);
    }
  }

  return {
    openSkills,
    closeSkills,
    loadUserSkills,
    openAddSkill,
    openEditSkill,
    cancelSkillForm,
    saveSkillForm,
    openSkillsFolder,
    requestDeleteSkill,
    cancelDeleteSkill,
    confirmDeleteSkill,
  };
}
