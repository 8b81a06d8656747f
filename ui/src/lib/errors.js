// The words of a failed command call: the page's API object rejects with an Error that carries the core's text,
// the stand-ins and tests with the text itself.
/** @param {unknown} error */
export function failureText(error) {
  if (typeof error === 'string') return error;
  const message = /** @type {{ message?: unknown } | null | undefined} */ (error)?.message;
  if (message !== undefined && message !== null) return String(message);
  // Anything else is shown as what it holds, not as "[object Object]".
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}
