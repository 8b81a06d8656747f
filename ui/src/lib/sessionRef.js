// A session as the page names one: a listed record (sessionId) or an event's bare id (session_id).
/** @import { SessionRef } from '../types.js' */

export const sessionIdOf = (/** @type {SessionRef | null | undefined} */ s) =>
  s?.sessionId || s?.session_id || '';
