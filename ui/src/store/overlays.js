// Every overlay the page draws above the chat, by the state flag that shows it. The state, the
// keyboard (Escape) and the focus manager all read this table. escape: Escape closes it; a question
// the user must answer (the compaction) stays.
export const OVERLAYS = /** @type {const} */ ({
  showCommandPalette: { escape: true },
  showUsage: { escape: true },
  showCompactConfirm: { escape: false },
  showSettings: { escape: true },
  showSkills: { escape: true },
  showHelp: { escape: true },
  showDisclaimer: { escape: true },
});

/** @typedef {keyof typeof OVERLAYS} OverlayFlag */

/** @type {readonly OverlayFlag[]} */
export const OVERLAY_FLAGS = /** @type {OverlayFlag[]} */ (Object.keys(OVERLAYS));

/** @type {readonly OverlayFlag[]} */
export const ESCAPE_CLOSES = OVERLAY_FLAGS.filter((flag) => OVERLAYS[flag].escape);

/** @returns {Record<OverlayFlag, boolean>} */
export function closedOverlays() {
  return /** @type {Record<OverlayFlag, boolean>} */ (
    Object.fromEntries(OVERLAY_FLAGS.map((flag) => [flag, false]))
  );
}
