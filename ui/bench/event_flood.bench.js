// Streams a long run of agent events into the real page (App in jsdom) and prints the cost per
// 10,000 events as the run grows, so a per-event cost that grows with the run shows up as a rising row.
//
//   node bench/event_flood.bench.js [EVENTS] [BATCH] [--handler-only]
//
// BATCH events are delivered per task, as the shell delivers a batch; then Vue flushes and one
// animation frame runs. --handler-only drives the store without mounting the page.
/* global process */
import { counters, loadPage, taskEvents } from './page.js';

const args = process.argv.slice(2);
const flags = new Set(args.filter((a) => a.startsWith('--')));
const [total = 100_000, batch = 500] = args.filter((a) => !a.startsWith('--')).map(Number);
const handlerOnly = flags.has('--handler-only');
const REPORT_EVERY = Number(process.env.REPORT_EVERY ?? 10_000);

const SID = 'bench-session';
const coreApi = {
  invoke: async (command) => (command === 'get_recent_projects' ? [] : null),
  listen: async () => () => {},
};
const { store, frames, frame } = await loadPage({ handlerOnly, coreApi });

const { state } = store;
state.currentProject = { path: '/tmp/bench-project', name: 'bench-project' };
state.currentSession = { sessionId: SID, session_id: SID, title: SID };
state.sessionMessages[SID] = state.messages;
state.isRunning = true;
state.sessionRunning[SID] = true;
state._taskStartTime = Date.now();
state.sessionTaskStartTime[SID] = Date.now();

const events = [...taskEvents(SID, total)];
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
        `   ${String(counters.sanitized).padStart(14)}`,
    );
    counters.sanitized = 0;
    mark = now;
    sinceMark = 0;
    longest = 0;
  }
}
// Events the page put off to later frames.
while (frames.size) await frame();
const ms = performance.now() - started;
console.log(`after the last batch: ${counters.sanitized} sanitize calls`);
console.log(`total ${ms.toFixed(0)} ms, ${((ms / events.length) * 1000).toFixed(1)} µs/event`);
console.log(`entries ${state.messages.length}, rendered ${document.querySelectorAll('.entry').length}`);
process.exit(0);
