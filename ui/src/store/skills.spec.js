import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSkills } from './skills.js';
import { createState } from './state.js';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

// The skills area on a fresh state and the given command call, bound as the app store binds it.
function skillsStore(invoke) {
  const state = createState();
  const store = { state, invoke };
  return Object.assign(store, createSkills(store));
}

// A small skills core: names must be lower-case identifiers, as the real one demands.
function skillsCore() {
  const skills = new Map();
  const invoke = checkedInvoke(async (cmd, args) => {
    if (cmd === 'list_user_skills') return [...skills.values()].sort((a, b) => a.name.localeCompare(b.name));
    if (cmd === 'save_user_skill') {
      if (!/^[a-z][a-z0-9_]*$/.test(args.req.name)) throw 'Invalid skill name';
      const { apiUrl, apiKey, ...rest } = args.req;
      skills.set(args.req.name, { ...rest, api_url: apiUrl, api_key: apiKey });
      return null;
    }
    if (cmd === 'delete_user_skill') {
      if (!skills.delete(args.name)) throw `Skill not found: ${args.name}`;
      return null;
    }
    return null;
  });
  return { invoke, skills };
}

let alertSpy;
beforeEach(() => {
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('skills dialog', () => {
  it('saves a valid skill, closes the form and lists it', async () => {
    const { invoke } = skillsCore();
    const { state, ...skills } = skillsStore(invoke);
    await skills.openSkills();
    skills.openAddSkill();
    Object.assign(state.skillForm, {
      name: 'deploy_app',
      description: 'Deploys',
      apiUrl: 'http://127.0.0.1:1',
    });
    await skills.saveSkillForm();
    expect(invoke).toHaveBeenCalledWith('save_user_skill', {
      req: {
        name: 'deploy_app',
        description: 'Deploys',
        parameters: '',
        examples: '',
        apiUrl: 'http://127.0.0.1:1',
        apiKey: '',
      },
    });
    expect(state.showSkillForm).toBe(false);
    expect(state.userSkills.map((s) => s.name)).toEqual(['deploy_app']);
  });

  it.each(['Deploy', 'de-ploy'])('refuses %s with the core text and keeps the form', async (name) => {
    const { state, ...skills } = skillsStore(skillsCore().invoke);
    skills.openAddSkill();
    state.skillForm.name = name;
    await skills.saveSkillForm();
    expect(state.skillError).toBe('Error: Invalid skill name');
    expect(state.showSkillForm).toBe(true);
    // The page's own alert box is never used; the next try starts without the old message.
    expect(alertSpy).not.toHaveBeenCalled();
    state.skillForm.name = 'fine_name';
    await skills.saveSkillForm();
    expect(state.skillError).toBe('');
  });

  it('edits under the same name, with the URL and key taken from the listed fields', () => {
    const { state, ...skills } = skillsStore(skillsCore().invoke);
    skills.openEditSkill({
      name: 'a',
      description: 'd',
      parameters: 'p',
      examples: 'e',
      api_url: 'u',
      api_key: 'k',
    });
    expect(state.skillForm).toEqual({
      name: 'a',
      description: 'd',
      parameters: 'p',
      examples: 'e',
      apiUrl: 'u',
      apiKey: 'k',
    });
    expect(state.editingSkillName).toBe('a');
  });

  it('clears the confirmation before the answer; a failed delete reloads nothing', async () => {
    const { invoke } = skillsCore();
    const { state, ...skills } = skillsStore(invoke);
    state.deleteConfirmSkillName = 'ghost';
    const run = skills.confirmDeleteSkill();
    expect(state.deleteConfirmSkillName).toBe('');
    await run;
    expect(state.skillError).toBe('Error: Skill not found: ghost');
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(['delete_user_skill']);
  });

  it('a failed listing empties the list and ends the loading', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { state, ...skills } = skillsStore(async () => Promise.reject('io'));
    state.userSkills = [{ name: 'x' }];
    await skills.openSkills();
    expect(state).toMatchObject({ userSkills: [], skillsLoading: false, showSkills: true });
  });
});
