// The web view scrolls a control that takes the focus just into its box, so a ring drawn around it is
// cut off at the box's edge. Once the focus has landed, the control is brought in again with its scroll
// margin (see base.css). The chat's own region is left to the chat, which keeps its reading position.
/** @param {Document} doc */
export function revealFocusedControls(doc) {
  const onFocus = (/** @type {FocusEvent} */ event) => {
    const el = /** @type {HTMLElement} */ (event.target);
    if (!el?.scrollIntoView || el.classList?.contains('chat-messages')) return;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  };
  doc.addEventListener('focusin', onFocus);
  return () => doc.removeEventListener('focusin', onFocus);
}
