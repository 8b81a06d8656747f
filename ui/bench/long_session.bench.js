// A day-long session on the page's side: TASKS tasks of EVENTS mixed events each, sent one after
// another through the composer into one session of the real page (App in jsdom), then a switch to
// another session. Prints each task's apply time against the first's and the heap after it, so a cost
// or a memory that grows with what the session already holds shows up as a rising row.
//
//   node --expose-gc bench/long_session.bench.js [TASKS] [EVENTS] [BATCH] [--handler-only]
//
// Apply time: from the send to the frame after the page has applied the last event and ended the
// run. BATCH events are delivered per task, as the shell delivers a batch, then one frame runs.
// Targets: the last task ≤ 1.3× the first; the heap after it ≤ 1.5× the heap after the first. With
// the page mounted, jsdom's DOM for the 200 drawn entries (about 75 MiB) fills during the first two
// tasks, so the heap a task adds is also shown from the second task on. SNAPSHOTS=DIR writes a heap
// snapshot after each task.
/* global process */
import v8 from 'node:v8';
import { loadPage, taskEvents } from './page.js';

const args = process.argv.slice(2);
const flags = new Set(args.filter((a) => a.startsWith('--')));
const [tasks = 10, perTask = 20_000, batch = 500] = args.filter((a) => !a.startsWith('--')).map(Number);
const handlerOnly = flags.has('--handler-only');
if (typeof globalThis.gc !== 'function') {
  console.error('run with node --expose-gc');
  process.exit(2);
}

const SID = 'bench-session';
const OTHER = 'other-session';
const project = { path: '/tmp/bench-project', name: 'bench-project' };
const stored = [
  { role: 'user', content: 'an earlier task', timestamp: 1_700_000_000 },
  { role: 'assistant', content: 'Thought: done with it', timestamp: 1_700_000_001 },
];
const answers = {
  get_recent_projects: [],
  get_session_list: [{ sessionId: SID }, { sessionId: OTHER }],
  get_session_messages: { messages: stored },
  run_task: 'started',
};
const coreApi = {
  invoke: async (command) => answers[command] ?? null,
  listen: async () => () => {},
};
const { store, frames, frame } = await loadPage({ handlerOnly, coreApi });
const { state } = store;
state.settings.apiKey = 'bench-key';
state.currentProject = project;
await store.selectSession({ sessionId: SID });
while (frames.size) await frame();

const mib = (bytes) => (bytes / 1048576).toFixed(1);
async function settledHeap() {
  for (let i = 0; i < 3; i += 1) {
    globalThis.gc();
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  return process.memoryUsage().heapUsed;
}

const idle = await settledHeap();
console.log(
  `${tasks} tasks × ${perTask} events in one session, ${batch} per delivery` +
    `${handlerOnly ? ', handler only' : ''}; heap at start ${mib(idle)} MiB`,
);
console.log('task   apply ms   × task 1   heap MiB   × task 1   entries   drawn');
const rows = [];
for (let task = 1; task <= tasks; task += 1) {
  // As text, parsed at delivery as the page parses what the shell sends: every event has its own
  // strings, as in the window.
  const events = [...taskEvents(SID, perTask)].map((e) => JSON.stringify(e));
  const started = performance.now();
  state.inputMessage = `task ${task}`;
  await store.sendMessage();
  for (let i = 0; i < events.length; i += batch) {
    for (let j = i; j < Math.min(i + batch, events.length); j += 1)
      store.handleAgentEvent(JSON.parse(events[j]));
    await frame();
  }
  // Events the page put off to later frames, and the list's drawing steps.
  while (frames.size || state.isRunning) await frame();
  const ms = performance.now() - started;
  const heap = await settledHeap();
  if (process.env.SNAPSHOTS) v8.writeHeapSnapshot(`${process.env.SNAPSHOTS}/task${task}.heapsnapshot`);
  rows.push({ ms, heap });
  const [first] = rows;
  console.log(
    `${String(task).padStart(4)}   ${ms.toFixed(0).padStart(8)}   ${(ms / first.ms).toFixed(2).padStart(8)}` +
      `   ${mib(heap).padStart(8)}   ${(heap / first.heap).toFixed(2).padStart(8)}` +
      `   ${String(state.messages.length).padStart(7)}   ${document.querySelectorAll('.entry').length}`,
  );
}

// Leaving the session for another gives back what only its view held.
await store.selectSession({ sessionId: OTHER });
while (frames.size) await frame();
await new Promise((resolve) => setTimeout(resolve, 100));
const away = await settledHeap();
if (process.env.SNAPSHOTS) v8.writeHeapSnapshot(`${process.env.SNAPSHOTS}/switched.heapsnapshot`);
console.log(
  `after switching to another session: heap ${mib(away)} MiB, ` +
    `${document.querySelectorAll('.entry').length} entries drawn`,
);
if (rows.length > 2) {
  const perTask = (rows[rows.length - 1].heap - rows[1].heap) / (rows.length - 2);
  console.log(`heap added per task from task 2 on: ${mib(perTask)} MiB`);
}
const last = rows[rows.length - 1];
console.log(
  `last task ${(last.ms / rows[0].ms).toFixed(2)}× the first (target ≤ 1.3), ` +
    `heap ${(last.heap / rows[0].heap).toFixed(2)}× (target ≤ 1.5)`,
);
process.exit(0);
