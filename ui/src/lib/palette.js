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

/** @param {unknown} query */
export function filterPaletteEntries(query) {
  const needle = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!needle) return PALETTE_ENTRIES.slice();
  return PALETTE_ENTRIES.filter((entry) => entry.match.includes(needle));
}

// What a key pressed in the search field does: the new selection, a run, a close, or nothing (null).
/**
 * @param {string} key
 * @param {number} selected
 * @param {number} count
 * @returns {{ select: number } | { run: number } | { none: true } | { close: true } | null}
 */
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
/**
 * @param {string} themeMode
 * @returns {'light' | 'dark'}
 */
export function toggledTheme(themeMode) {
  return themeMode === 'dark' ? 'light' : 'dark';
}
