import { watch } from 'vue';
import { formatToolResult } from '../lib/format.js';
import { deferMarkdown } from '../lib/segments.js';
import { createLiveMarkdown, routeOutputLine, writable } from './agentOutput.js';
import { createBlockFinisher } from './blockFinisher.js';
import { createEventPacer } from './eventPacer.js';
import { newId, wholeId } from './entryIds.js';
import { sessionList } from './sessionLists.js';
/** @import { AppStore } from './appStore.js' */
/** @import { StoreCore } from './index.js' */
/** @import { AgentEvent, ChatEntry, JobRecord, UsageRecord, UsageTotals } from '../types.js' */

const HIDDEN_NOISE = ['HTTP Request:', 'httpx'];
/** @type {ReadonlySet<unknown>} */
const LATE_KINDS = new Set(['output', 'seg_content', 'tool_progress']);
// Milliseconds of event handling per frame before the rest waits for the next frame. The list draws
// only a few of the entries a frame opens (MessageList), so a frame's cost is mostly this slice.
const SLICE_MS = 30;
const isNoise = (/** @type {string} */ text) => HIDDEN_NOISE.some((n) => text.includes(n));

// The one listener for the agent's events. store: { state, view, renderMd, markdownLoading,
// loadSessions, selectSession, follow }; deps: { requestFrame, now, clock, log, liveMarkdown }. The end
// of a run or a compaction follows like any output: a reader who scrolled up stays put.
/**
 * @param {StoreCore} core
 * @param {{
 *   requestFrame: (fn: () => void) => unknown,
 *   now?: () => number,
 *   clock?: () => number,
 *   log?: Pick<Console, 'info' | 'warn'>,
 *   liveMarkdown?: ReturnType<typeof createLiveMarkdown>,
 * }} deps
 */
export function createChatEvents(core, deps) {
  const store = /** @type {AppStore} */ (core);
  const { state, view } = store;
  const requestFrame = deps.requestFrame;
  const now = deps.now ?? Date.now;
  const log = deps.log ?? console;
  const clock = deps.clock ?? (() => performance.now());
  const follow = () => store.follow();
  const { scheduleMarkdown, cancelMarkdown } =
    deps.liveMarkdown ??
    createLiveMarkdown({
      renderMd: store.renderMd,
      rendererLoading: store.markdownLoading,
      onRendered: follow,
    });
  const { opened, finalizeAgentBlocks, releaseView } = createBlockFinisher(state, cancelMarkdown);
  /** @type {{ content: string, session: string }[]} */
  const queue = [];
  let flushRequested = false;
  // The run of each session whose error events still join its one error entry: from its first error
  // or its done until its complete, Stop or the next send. The agent's standard error reaches the page
  // one line an event (a traceback, then the missing module), and warnings may follow the done.
  /** @type {Map<string, { entry: ChatEntry | null, done: boolean }>} */
  const openRuns = new Map();

  const currentSessionId = () => state.currentSession?.sessionId || '';

  const segmentContext = () => ({
    state,
    view,
    renderMd: store.renderMd,
    now,
    scheduleMarkdown,
    cancelMarkdown,
    follow,
    opened,
  });

  // Each queued line goes to its own session's list, whichever session is shown when it is applied:
  // the user may switch sessions between an event's arrival and its frame. A line without a session
  // (no session was open) goes to the view.
  function flushOutput() {
    const lines = queue.splice(0, queue.length);
    if (!lines.length) return;
    const seg = segmentContext();
    const quiet = { ...seg, follow: () => {} };
    let toView = false;
    for (const line of lines) {
      if (line.session && line.session !== currentSessionId()) {
        routeOutputLine(seg, line.session, line.content);
      } else {
        routeOutputLine(quiet, null, line.content);
        toView = true;
      }
    }
    if (toView) follow();
  }

  // One frame booked at a time: an event that flushes early (seg_content, done, error) leaves it booked
  // for the lines after it. Booked again after every early flush, a fast run asked the page for a frame
  // callback per iteration, hundreds a frame.
  function scheduleFlush() {
    if (flushRequested) return;
    flushRequested = true;
    requestFrame(() => {
      flushRequested = false;
      flushOutput();
    });
  }

  /** @param {string} session */
  function appendDoneInfo(session) {
    const start = state.sessionTaskStartTime[session];
    const list = state.sessionMessages[session];
    if (start == null || !list) return;
    const t = now();
    list.push({
      id: wholeId(t),
      role: 'done-info',
      content: `✅ Done in ${((t - start) / 1000).toFixed(1)}s`,
    });
    state.sessionTaskStartTime[session] = null;
  }

  const listOf = (/** @type {string} */ session) => sessionList(state, session);

  // Appends an entry to a session's list and answers it as stored (reactive); the view follows when
  // the session is shown.
  /**
   * @param {string} session
   * @param {ChatEntry} entry
   */
  function pushEntry(session, entry) {
    const list = listOf(session);
    if (!list) return null;
    list.push(entry);
    if (list === state.messages) follow();
    return list[list.length - 1];
  }

  // The first error of a run makes its entry; the following ones join it, so a traceback reads whole.
  /**
   * @param {{ entry: ChatEntry | null }} run
   * @param {string} session
   * @param {string} text
   */
  function addRunError(run, session, text) {
    if (isNoise(text)) return;
    if (run.entry) {
      run.entry.content += `\n${text}`;
      if (currentSessionId() === session) follow();
      return;
    }
    run.entry = pushEntry(session, { id: newId(now()), role: 'error', content: text });
  }

  /** @param {string} session */
  function finishSession(session) {
    state._sessionCompletionHandled[session] = true;
    delete state._cancelRequested[session];
    state.sessionRunning[session] = false;
    state.sessionAgentBlockIds[session] = null;
  }

  // A run's session becomes the current one when none is open: opened like a session of the panel.
  /** @param {string} id */
  function adoptSession(id) {
    store.selectSession({ sessionId: id, session_id: id, title: id });
    store.loadSessions();
  }

  /**
   * @param {string} target
   * @param {boolean} isCurrent
   */
  function openBlockOf(target, isCurrent) {
    if (isCurrent) return state.messages.findLast((m) => m.id === view.currentAgentBlockId);
    const id = state.sessionAgentBlockIds[target];
    return id == null ? undefined : state.sessionMessages[target]?.findLast((m) => m.id === id);
  }

  /**
   * @param {string} session
   * @param {boolean} isCurrent
   * @param {'done' | 'complete'} type
   */
  function onDone(session, isCurrent, type) {
    flushOutput();
    if (session) {
      if (type === 'complete') openRuns.delete(session);
      if (state._sessionCompletionHandled[session]) return;
      finishSession(session);
      if (type === 'done') openRuns.set(session, { entry: null, done: true });
      if (!isCurrent && state.sessionMessages[session]) {
        finalizeAgentBlocks(state.sessionMessages[session]);
        appendDoneInfo(session);
      }
      delete state.sessionToolBuilding[session];
    }
    if (isCurrent) {
      state.isRunning = false;
      delete state.sessionToolBuilding[session];
      view.currentAgentBlockId = null;
      finalizeAgentBlocks(state.messages);
      follow();
      appendDoneInfo(session);
    }
    store.loadSessions();
  }

  /**
   * @param {AgentEvent} event
   * @param {string} session
   * @param {boolean} isCurrent
   */
  function onError(event, session, isCurrent) {
    flushOutput();
    const message = typeof event.message === 'string' ? event.message : '';
    // A hint shows the line it replaced under it (which module is missing).
    const text = typeof event.detail === 'string' && event.detail ? `${message}\n${event.detail}` : message;
    if (session && state._sessionCompletionHandled[session]) {
      // A run that is done (or stopped) takes no more errors: the agent's warnings on standard error
      // arrive after its done and would make a finished run look failed.
      const run = openRuns.get(session);
      if (run && !run.done) addRunError(run, session, text);
      else if (text) log.warn('[velmir]', 'error after the run ended:', text);
      return;
    }
    /** @type {{ entry: ChatEntry | null, done: boolean }} */
    const run = { entry: null, done: false };
    if (session) {
      finishSession(session);
      state.sessionTaskStartTime[session] = null;
      delete state.sessionToolBuilding[session];
      openRuns.set(session, run);
    }
    if (session) addRunError(run, session, text);
    if (isCurrent) {
      state.isRunning = false;
      view.currentAgentBlockId = null;
      state._taskStartTime = null;
    }
    store.loadSessions();
  }

  /**
   * @param {AgentEvent} event
   * @param {string} target
   */
  function onToolResult(event, target) {
    if (!target || event.content == null) return;
    let parsed;
    try {
      parsed = typeof event.content === 'string' ? JSON.parse(event.content) : event.content;
    } catch {
      return;
    }
    if (!parsed || typeof parsed !== 'object') return;
    const jobs = new Map(state.jobsBySession[target] ?? []);
    if (Array.isArray(parsed.jobs)) {
      for (const job of parsed.jobs) {
        if (job && job.job_id != null) {
          const id = String(job.job_id);
          jobs.set(id, { ...jobs.get(id), ...job, job_id: id });
        }
      }
    } else {
      const rawId = parsed.job_id ?? parsed.process_id;
      const described = parsed.status != null || parsed.command != null || parsed.log_path != null;
      if (rawId == null || rawId === '' || !described) return;
      const id = String(rawId);
      jobs.set(id, { ...jobs.get(id), ...parsed, job_id: id });
    }
    state.jobsBySession[target] = jobs;
  }

  /**
   * @param {AgentEvent} event
   * @param {string} session
   */
  function onCompactDone(event, session) {
    const r = /** @type {{ [key: string]: unknown }} */ (
      event.result && typeof event.result === 'object' ? event.result : {}
    );
    let text;
    if (r.status === 'compacted') {
      text = `📦 Compacted: cutoff ${r.cutoff_before ?? 0} → ${r.cutoff_after ?? 0} · ~${r.tokens ?? 0} tokens`;
      if (r.summary) text += ' · summary';
      if (r.pruned) text += ` · ${r.pruned} tool results pruned`;
    } else {
      text = `Compaction: ${r.status ?? 'noop'}`;
    }
    pushEntry(session, { id: newId(now()), role: 'system', content: text });
  }

  /**
   * @param {AgentEvent} event
   * @param {string} session
   * @param {boolean} isCurrent
   */
  function onSegContent(event, session, isCurrent) {
    flushOutput();
    const seg = typeof event.seg === 'string' ? event.seg : '';
    let text = typeof event.content === 'string' ? event.content : '';
    if (seg === 'observation') text = formatToolResult(text);
    if (!text) return;
    const background = !isCurrent && session;
    const list = background ? state.sessionMessages[session] : state.messages;
    const blockId = background ? state.sessionAgentBlockIds[session] : view.currentAgentBlockId;
    if (blockId == null || !list) return;
    const block = writable(list.findLast((m) => m.id === blockId));
    if (!block || !Array.isArray(block.segments)) return;
    for (let i = block.segments.length - 1; i >= 0; i -= 1) {
      const target = block.segments[i];
      if (target.type === seg && !target._contentReplaced) {
        target.content = text;
        cancelMarkdown(target);
        target._contentReplaced = true;
        target._rendered = true;
        deferMarkdown(target);
        return;
      }
    }
    block.segments.push({
      type: seg,
      content: text,
      createdAt: now(),
      _mdHtml: '',
      _rendered: true,
      _expanded: seg === 'thought',
      _contentReplaced: true,
      _mdTimer: null,
    });
    block._currentSegType = seg;
  }

  /**
   * @param {AgentEvent} event
   * @param {string} target
   * @param {boolean} isCurrent
   */
  function onToolProgress(event, target, isCurrent) {
    if (!target) return;
    if (event.state === 'building') {
      const previous = state.sessionToolBuilding[target];
      // Any line the agent prints can claim to be this event: only a text names the tool, only a
      // number counts its characters.
      state.sessionToolBuilding[target] = {
        name: typeof event.name === 'string' ? event.name : '',
        chars: typeof event.chars === 'number' ? event.chars : 0,
        startedAt: previous?.startedAt ?? now(),
      };
    } else if (event.state === 'done') {
      delete state.sessionToolBuilding[target];
      const block = writable(openBlockOf(target, isCurrent));
      if (block) block._toolStatus = null;
    }
  }

  /**
   * @param {string} target
   * @param {UsageRecord} change
   */
  function updateUsage(target, change) {
    state.usageBySession[target] = { ...(state.usageBySession[target] ?? {}), ...change };
  }

  // Events that only log or record usage: nothing in the chat changes.
  /**
   * @param {AgentEvent} event
   * @param {unknown} type
   * @param {string} session
   */
  function noteEvent(event, type, session) {
    switch (type) {
      case 'runtime_info':
        view.runtimeInfo = event;
        log.info('[velmir runtime]', event);
        break;
      case 'tool_status':
        if (event.status === 'error') {
          log.warn(
            '[velmir tool error]',
            event.tool || 'unknown',
            event.error_code || 'tool_error',
            event.error_message || '',
          );
        }
        break;
      case 'usage':
        if (!session) break;
        // Kept whole: the usage views read every figure through a number guard (lib/usage.js).
        state.usageBySession[session] = /** @type {UsageRecord} */ (event);
        if (event.budget_exceeded === true) log.warn('[velmir] token budget exceeded for', session);
        break;
      case 'task_start':
        if (session) updateUsage(session, { task_started_at: now() });
        break;
      case 'compaction':
        if (session) {
          const { cutoff_index, tokens, summary, pruned } = event;
          updateUsage(session, { compaction: { cutoff_index, tokens, summary, pruned, at: now() } });
        }
        break;
      case 'tool_spill':
      case 'repeat_reminder':
        log.info('[velmir]', type, event);
        break;
      case 'task_end':
        if (session && event.usage) {
          updateUsage(session, {
            total: /** @type {UsageTotals} */ (event.usage),
            task_status: event.status,
          });
        }
        break;
      default:
        break;
    }
  }

  // Every type handled here is listed in docs/sessions-and-tasks.md ("Task events"); a test holds the two
  // together.
  /** @param {unknown} payload */
  function handleEvent(payload) {
    if (!payload || typeof payload !== 'object' || Array.isArray(payload)) return;
    const event = /** @type {AgentEvent} */ (payload);
    const type = event.type;
    const currentId = state.currentSession?.sessionId || '';
    const session = event.session_id ? String(event.session_id) : currentId;
    const isCurrent = session !== '' && session === currentId;

    if (session && state._sessionCompletionHandled[session] && LATE_KINDS.has(type)) return;

    switch (type) {
      case 'done':
      case 'complete':
        onDone(session, isCurrent, type);
        break;
      case 'session_created':
      case 'session_switched':
        // Only a run of the project shown opens its session: one started before the user opened
        // another project names a session of the first. A session the user hid stays hidden.
        if (
          event.session_id &&
          !currentId &&
          view.runOpening === view.projectOpening &&
          !state.hiddenSessions.has(String(event.session_id))
        )
          adoptSession(String(event.session_id));
        break;
      case 'tool_result':
        onToolResult(event, session);
        break;
      case 'compact_done':
        onCompactDone(event, session);
        break;
      case 'error':
        onError(event, session, isCurrent);
        break;
      case 'output': {
        const text = typeof event.content === 'string' ? event.content : '';
        if (isNoise(text)) break;
        queue.push({ content: text, session });
        scheduleFlush();
        break;
      }
      case 'seg_content':
        onSegContent(event, session, isCurrent);
        break;
      case 'tool_progress':
        onToolProgress(event, session, isCurrent);
        break;
      default:
        noteEvent(event, type, session);
        break;
    }
  }

  const pacer = createEventPacer({
    apply: handleEvent,
    afterBatch: flushOutput,
    requestFrame,
    clock,
    sliceMs: SLICE_MS,
  });

  // The chat the view leaves (another session, project or none) gives back what only its drawing held.
  watch(
    () => state.messages,
    (_shown, left) => releaseView(left),
    { flush: 'sync' },
  );

  return {
    // The shell's events, applied within each frame's slice of time.
    handleAgentEvent: pacer.receive,
    // One event applied at once, outside the frames' budget.
    applyAgentEvent: handleEvent,
    applyPendingEvents: pacer.applyPending,
    pendingEventCount: pacer.pendingCount,
    // A run that ends by Stop or is replaced by a new send takes no more error lines.
    closeEventRun: (/** @type {string} */ session) => openRuns.delete(session),
  };
}
