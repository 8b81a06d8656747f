// Streams a long run of agent events into the real page (App in jsdom) and prints the cost per
// 10,000 events as the run grows, so a per-event cost that grows with the run shows up as a rising row.
//
//   node bench/event_flood.bench.js [EVENTS] [BATCH] [--handler-only]
//
// BATCH events are delivered per task, as the shell delivers a batch; then Vue flushes and one
// animation frame runs. --handler-only drives the store without mounting the page.
/* global process */
import { JSDOM } from 'jsdom';

const args = process.argv.slice(2);
const flags = new Set(args.filter((a) => a.startsWith('--')));
const [total = 100_000, batch = 500] = args.filter((a) => !a.startsWith('--')).map(Number);
const handlerOnly = flags.has('--handler-only');
const REPORT_EVERY = Number(process.env.REPORT_EVERY ?? 10_000);

// jsdom leaks a window listener for every document DOMPurify parses, which makes each sanitize
// slower than the last: it passes HTML through here, and the calls are counted instead.
const { default: DOMPurify } = await import('dompurify');
let sanitized = 0;
DOMPurify.sanitize = (...a) => {
  sanitized += 1;
  return a[0];
};

const dom = new JSDOM('<!doctype html><html><body><div id="app"></div></body></html>', {
  pretendToBeVisual: false,
});
const frames = [];
dom.window.requestAnimationFrame = (fn) => frames.push(fn);
for (const key of ['window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement', 'SVGElement']) {
  Object.defineProperty(globalThis, key, { value: dom.window[key], configurable: true, writable: true });
}
globalThis.requestAnimationFrame = dom.window.requestAnimationFrame;

// Through Vite, so the page's own module graph (aliases, ?raw imports) loads as in the build.
const { createServer } = await import('vite');
const server = await createServer({
  configFile: new URL('../vite.config.js', import.meta.url).pathname,
  root: new URL('..', import.meta.url).pathname,
  server: { middlewareMode: true, hmr: false },
  appType: 'custom',
  logLevel: 'error',
});
const { createApp, nextTick } = await server.ssrLoadModule('vue');
const { default: App } = await server.ssrLoadModule('/src/App.js');
const { createAppStore } = await server.ssrLoadModule('/src/store/index.js');

const SID = 'bench-session';
const bridge = {
  invoke: async (command) => (command === 'get_recent_projects' ? [] : null),
  listen: async () => () => {},
};

let store;
if (handlerOnly) {
  store = createAppStore({ bridge, win: dom.window });
} else {
  const app = createApp(App, { bridge });
  store = app.mount('#app');
}
const { state } = store;
state.currentProject = { path: '/tmp/bench-project', name: 'bench-project' };
state.currentSession = { sessionId: SID, session_id: SID, title: SID };
state.sessionMessages[SID] = state.messages;
state.isRunning = true;
state.sessionRunning[SID] = true;
state._taskStartTime = Date.now();
state.sessionTaskStartTime[SID] = Date.now();

const out = (content) => ({ type: 'output', content, session_id: SID });
// What one iteration of the stand-in agent sends to the page.
function* iteration(i, n) {
  yield out(`🔄 Iteration ${i}/${n}`);
  yield out('💭 Thinking process');
  yield out('The user asked: bench stream');
  yield out('Thought: I will read init.md first.');
  yield { type: 'seg_content', seg: 'thought', content: 'I will read init.md first.', session_id: SID };
  yield { type: 'tool_progress', state: 'building', name: 'read_file', chars: 24, session_id: SID };
  yield { type: 'tool_progress', state: 'done', name: 'read_file', chars: 24, session_id: SID };
  yield out('Action: read_file');
  yield out('Action Input: {"path": "init.md"}');
  yield out('🔧 Executing command: read_file init.md');
  yield out('📋 Observation: read 512 bytes');
  yield { type: 'tool_status', status: 'ok', tool: 'read_file', session_id: SID };
  const prompt = 1200 * i;
  yield {
    type: 'usage',
    context_tokens: prompt,
    context_window: 128000,
    cache_hit_rate: 0.5,
    cost: 0.0001 * i,
    currency: 'USD',
    usage: { prompt_total: 1200, output: 80, uncached_input: 600 },
    total: {
      prompt_total: prompt,
      output: 80 * i,
      cache_read: prompt / 2,
      uncached_input: prompt / 2,
      calls: i,
    },
    budget_exceeded: false,
    calls: i,
    session_id: SID,
  };
}
function* flood(events) {
  const n = Math.max(1, Math.floor(events / 13));
  yield { type: 'task_start', session_id: SID };
  for (let i = 1; i <= n; i += 1) yield* iteration(i, n);
  yield { type: 'task_end', status: 'completed', usage: { calls: n }, session_id: SID };
  yield { type: 'done', session_id: SID };
  yield { type: 'complete', session_id: SID };
}

async function frame() {
  await nextTick();
  const due = frames.splice(0);
  const t = performance.now();
  for (const fn of due) fn(t);
  await nextTick();
}

const events = [...flood(total)];
const started = performance.now();
let mark = started;
let longest = 0;
let sinceMark = 0;
console.log(`${events.length} events, ${batch} per delivery${handlerOnly ? ', handler only' : ''}`);
console.log('events      ms/10k   longest task+frame ms   sanitize calls');
for (let i = 0; i < events.length; i += batch) {
  const t0 = performance.now();
  for (const e of events.slice(i, i + batch)) store.handleAgentEvent(e);
  await frame();
  longest = Math.max(longest, performance.now() - t0);
  sinceMark += Math.min(batch, events.length - i);
  if (sinceMark >= REPORT_EVERY || i + batch >= events.length) {
    const now = performance.now();
    const per10k = ((now - mark) / sinceMark) * 10_000;
    console.log(
      `${String(i + batch).padStart(7)}  ${per10k.toFixed(0).padStart(8)}   ${longest.toFixed(1).padStart(8)}` +
        `   ${String(sanitized).padStart(14)}`,
    );
    sanitized = 0;
    mark = now;
    sinceMark = 0;
    longest = 0;
  }
}
// Events the page put off to later frames.
while (frames.length) await frame();
const ms = performance.now() - started;
console.log(`after the last batch: ${sanitized} sanitize calls`);
console.log(`total ${ms.toFixed(0)} ms, ${((ms / events.length) * 1000).toFixed(1)} µs/event`);
console.log(`entries ${state.messages.length}, rendered ${document.querySelectorAll('.entry').length}`);
process.exit(0);
