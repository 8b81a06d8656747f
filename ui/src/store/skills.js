// The user-skills dialog: list, form, delete confirmation and the skills folder.
// Functions take the app state and the command call, so the app store can bind them.

export function emptySkillForm() {
  return { name: '', description: '', parameters: '', examples: '', apiUrl: '', apiKey: '' };
}

function errorText(e) {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e);
}

// Skill failures block with the core's own text, which names what to fix.
function alertError(e) {
  window.alert('Error: ' + errorText(e));
}

export async function loadUserSkills(state, invoke) {
  state.skillsLoading = true;
  try {
    const list = await invoke('list_user_skills', {});
    state.userSkills = Array.isArray(list) ? list : [];
  } catch (e) {
    console.error('Failed to load user skills:', e);
    state.userSkills = [];
  } finally {
    state.skillsLoading = false;
  }
}

export function openSkills(state, invoke) {
  state.showSkills = true;
  state.showSkillForm = false;
  state.editingSkillName = '';
  return loadUserSkills(state, invoke);
}

export function closeSkills(state) {
  state.showSkills = false;
  state.showSkillForm = false;
  state.editingSkillName = '';
}

export function openAddSkill(state) {
  state.skillForm = emptySkillForm();
  state.editingSkillName = '';
  state.showSkillForm = true;
}

export function openEditSkill(state, skill) {
  state.skillForm = {
    name: skill?.name ?? '',
    description: skill?.description ?? '',
    parameters: skill?.parameters ?? '',
    examples: skill?.examples ?? '',
    apiUrl: skill?.api_url ?? '',
    apiKey: skill?.api_key ?? '',
  };
  state.editingSkillName = skill?.name ?? '';
  state.showSkillForm = true;
}

export function cancelSkillForm(state) {
  state.showSkillForm = false;
  state.editingSkillName = '';
}

export async function saveSkillForm(state, invoke) {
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
    await invoke('save_user_skill', { req });
  } catch (e) {
    alertError(e);
    return;
  }
  state.showSkillForm = false;
  state.editingSkillName = '';
  await loadUserSkills(state, invoke);
}

export function requestDeleteSkill(state, name) {
  state.deleteConfirmSkillName = name;
}

export function cancelDeleteSkill(state) {
  state.deleteConfirmSkillName = '';
}

export async function confirmDeleteSkill(state, invoke) {
  const name = state.deleteConfirmSkillName;
  state.deleteConfirmSkillName = '';
  try {
    await invoke('delete_user_skill', { name });
  } catch (e) {
    alertError(e);
    return;
  }
  await loadUserSkills(state, invoke);
}

export async function openSkillsFolder(invoke) {
  try {
    await invoke('open_skills_dir', {});
  } catch (e) {
    alertError(e);
  }
}

// The app store's skills keys, bound to the state and the command call.
export function skillsActions(state, invoke) {
  return {
    openSkills: () => openSkills(state, invoke),
    closeSkills: () => closeSkills(state),
    loadUserSkills: () => loadUserSkills(state, invoke),
    openAddSkill: () => openAddSkill(state),
    openEditSkill: (skill) => openEditSkill(state, skill),
    cancelSkillForm: () => cancelSkillForm(state),
    saveSkillForm: () => saveSkillForm(state, invoke),
    openSkillsFolder: () => openSkillsFolder(invoke),
    requestDeleteSkill: (name) => requestDeleteSkill(state, name),
    cancelDeleteSkill: () => cancelDeleteSkill(state),
    confirmDeleteSkill: () => confirmDeleteSkill(state, invoke),
  };
}
