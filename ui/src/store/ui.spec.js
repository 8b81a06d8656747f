import { afterEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createUi } from './ui.js';

afterEach(() => document.documentElement.removeAttribute('data-theme'));

describe('running a palette entry', () => {
  // The ui area on the real document, bound as the app store binds it; the other areas' actions are stubs.
  function app(themeMode = 'system') {
    const state = reactive({
      settings: { language: 'en' },
      showCommandPalette: true,
      showUsage: false,
      showHelp: false,
      showSettings: false,
      themeMode,
    });
    const store = { state, createNewSession: vi.fn(), openSkills: vi.fn(), openSettings: vi.fn() };
    return Object.assign(store, createUi(store, { document, storage: null }));
  }

  it.each([
    ['system', 'dark'],
    ['light', 'dark'],
    ['dark', 'light'],
  ])('theme from %s goes %s', (mode, next) => {
    const a = app(mode);
    a.runCommand('theme');
    expect(a.state.themeMode).toBe(next);
    expect(document.documentElement.getAttribute('data-theme')).toBe(next);
    expect(a.state.showCommandPalette).toBe(false);
  });

  it('opens what the entry names', () => {
    const a = app();
    for (const id of ['usage', 'help', 'settings', 'skills', 'new-session']) a.runCommand(id);
    expect(a.state).toMatchObject({ showUsage: true, showHelp: true });
    expect(a.openSettings).toHaveBeenCalledOnce();
    expect(a.openSkills).toHaveBeenCalledOnce();
    expect(a.createNewSession).toHaveBeenCalledOnce();
  });
});
