// The words of a failed command call: the page's API object rejects with an Error that carries the core's text,
// the stand-ins and tests with the text itself.
/** @param {unknown} error */
export function failureText(error) {
  if (typeof error === 'string') return error;
  const message = /** @type {{ message?: unknown } | null | undefined} */ (error)?.message;
  return String(message ?? error);
}
