// The command palette's entries and the rules of its list.
import { SHORTCUT_SETTINGS } from './texts.js';

export const PALETTE_ENTRIES = Object.freeze([
  { id: 'new-session', label: 'New session', keyHint: 'N', match: 'new session' },
  { id: 'settings', label: 'Settings', keyHint: SHORTCUT_SETTINGS, match: 'settings' },
  { id: 'usage', label: 'Usage & cost', keyHint: 'U', match: 'usage tokens cache cost' },
  { id: 'skills', label: 'Skills', keyHint: 'S', match: 'skills' },
  { id: 'theme', label: 'Toggle theme', keyHint: 'T', match: 'theme dark light' },
  { id: 'help', label: 'Help', keyHint: '?', match: 'help' },
]);

export function filterPaletteEntries(query) {
  const needle = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!needle) return PALETTE_ENTRIES.slice();
  return PALETTE_ENTRIES.filter((entry) => entry.match.includes(needle));
}

// What a key pressed in the search field does: the new selection, a run, a close, or nothing (null).
export function paletteKeyAction(key, selected, count) {
  switch (key) {
    case 'ArrowDown':
      return { select: Math.max(0, Math.min(selected + 1, count - 1)) };
    case 'ArrowUp':
      return { select: Math.max(selected - 1, 0) };
    case 'Enter':
      return selected >= 0 && selected < count ? { run: selected } : { none: true };
    case 'Escape':
      return { close: true };
    default:
      return null;
  }
}

// The theme entry flips between dark and light; from "system" it goes dark.
function toggledTheme(themeMode) {
  return themeMode === 'dark' ? 'light' : 'dark';
}

// The root view's runCommand: closes the palette, then does what the entry names.
export function runPaletteCommand(app, id) {
  const state = app.state;
  state.showCommandPalette = false;
  switch (id) {
    case 'new-session':
      return app.createNewSession();
    case 'settings':
      return app.openSettings ? app.openSettings() : (state.showSettings = true);
    case 'skills':
      return app.openSkills();
    case 'usage':
      state.showUsage = true;
      return undefined;
    case 'help':
      return app.openHelp ? app.openHelp() : (state.showHelp = true);
    case 'theme':
      return app.setTheme(toggledTheme(state.themeMode));
    default:
      return undefined;
  }
}
