import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../lib/texts.js';
import { createSkills } from '../store/skills.js';
import { createState } from '../store/state.js';
import SkillsDialog from './SkillsDialog.vue';
import { checkedInvoke } from '../../tests/checkedInvoke.js';

function makeApp(invoke) {
  const state = createState();
  const app = { state, invoke, t: (key) => translate(state.settings.language, key) };
  Object.assign(app, createSkills(app));
  return { app, state };
}

const LISTED = [
  {
    name: 'alpha',
    description: 'First',
    parameters: '',
    examples: '',
    api_url: 'http://127.0.0.1:1',
    api_key: '',
  },
  { name: 'beta', description: 'Second', parameters: '', examples: '', api_url: '', api_key: '' },
];

afterEach(() => vi.restoreAllMocks());

describe('skills dialog', () => {
  it('lists the skills, edits one with its name locked, and asks before deleting', async () => {
    const invoke = checkedInvoke(async (cmd) => (cmd === 'list_user_skills' ? LISTED : null));
    const { app, state } = makeApp(invoke);
    const w = mount(SkillsDialog, { global: { provide: { 'velmir-app': app } } });
    expect(w.find('.skills-modal').exists()).toBe(false);
    await app.openSkills();
    await w.vm.$nextTick();
    const rows = w.findAll('.skills-table tbody tr').map((r) => r.findAll('td').map((c) => c.text()));
    expect(rows.map((r) => r.slice(0, 3))).toEqual([
      ['alpha', 'First', '✓'],
      ['beta', 'Second', '—'],
    ]);

    await w.find('[data-skill="beta"] [data-action="edit-skill"]').trigger('click');
    expect(w.find('.skill-form-title').text()).toBe('Edit Skill: beta');
    expect(w.find('[data-field="name"]').attributes()).toHaveProperty('disabled');
    expect(w.find('.skills-table').exists()).toBe(false);
    await w.find('[data-action="cancel-skill"]').trigger('click');

    await w.find('[data-skill="alpha"] [data-action="delete-skill"]').trigger('click');
    expect(w.find('.skill-delete-confirm strong').text()).toBe('alpha');
    await w.find('[data-action="confirm-delete"]').trigger('click');
    expect(state.deleteConfirmSkillName).toBe('');
    expect(invoke).toHaveBeenCalledWith('delete_user_skill', { name: 'alpha' });
  });

  it('shows the empty text, and the add form in Chinese', async () => {
    const { app, state } = makeApp(vi.fn(async () => []));
    const w = mount(SkillsDialog, { global: { provide: { 'velmir-app': app } } });
    await app.openSkills();
    await w.vm.$nextTick();
    expect(w.find('.skills-empty').text()).toBe('No user skills yet. Click "+ Add Skill" to create one.');
    state.settings.language = 'zh';
    await w.find('[data-action="add-skill"]').trigger('click');
    expect(w.find('.skills-empty').exists()).toBe(false);
    expect(w.find('.skill-form-title').text()).toBe('添加 Skill');
    expect(w.find('[data-field="name"]').attributes('disabled')).toBeUndefined();
  });

  it('closes on a press on its background', async () => {
    const { app, state } = makeApp(vi.fn(async () => []));
    const w = mount(SkillsDialog, { global: { provide: { 'velmir-app': app } } });
    await app.openSkills();
    await w.vm.$nextTick();
    await w.find('.skills-overlay').trigger('mousedown');
    expect(state.showSkills).toBe(false);
  });
});
