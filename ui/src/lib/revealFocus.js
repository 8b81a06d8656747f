// The web view scrolls a control that takes the focus just into its box, so a ring drawn around it is
// cut off at the box's edge. As the focus lands the control is brought into view with its scroll margin
// (see base.css), which the view then finds in place. The chat and what is in it are left to the chat,
// whose scroll position says whether the reader follows the output. A focus given without scrolling is brought in too: a control focused out
// of sight is one the user cannot see is focused.
/** @param {Document} doc */
export function revealFocusedControls(doc) {
  const onFocus = (/** @type {FocusEvent} */ event) => {
    const el = /** @type {HTMLElement} */ (event.target);
    if (!el?.scrollIntoView || el.closest?.('.chat-messages')) return;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  };
  doc.addEventListener('focusin', onFocus);
  return () => doc.removeEventListener('focusin', onFocus);
}
