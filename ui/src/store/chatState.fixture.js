import { reactive } from 'vue';

// The state the chat event handlers touch, with plain objects for the per-session maps so a spec can
// compare them whole. For specs only.
export function chatState(fields) {
  return reactive({
    messages: [],
    sessionMessages: {},
    sessionRunning: {},
    sessionAgentBlockIds: {},
    sessionTaskStartTime: {},
    sessionToolBuilding: {},
    usageBySession: {},
    jobsBySession: {},
    _sessionCompletionHandled: {},
    _cancelRequested: {},
    ...fields,
  });
}
