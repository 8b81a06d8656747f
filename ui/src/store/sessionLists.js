// The chat list of a session: the shown list for the session on screen, else its stored list (made when
// it has none yet); null for a hidden session without one (a hidden session's live run keeps its list),
// whose entries could not be shown.
/** @import { AppState, ChatEntry } from '../types.js' */

/**
 * @param {AppState} state
 * @param {string | null | undefined} session
 * @returns {ChatEntry[] | null}
 */
export function sessionList(state, session) {
  if (!session || session === state.currentSession?.sessionId) return state.messages;
  if (state.hiddenSessions.has(session) && !state.sessionMessages[session]) return null;
  return (state.sessionMessages[session] ??= []);
}
