#!/usr/bin/python3
"""Where the page's frames go during the events e2e stream (bench/README.md, "The stream in the
page"). Times, inside the page, every animation-frame and timer callback with the microtasks after it
(Vue's flush), each delivery task, and the getters that force a layout; with --perf, records the web
and core processes with perf instead (no page instrumentation).

    bench/profile_stream.py BUILD [--runs N] [--perf] [--binary PATH]

One JSON line per run: the stream's figures as run_bench.py measures them, and "prof" (per callback
name of the bundle: calls, ms in the callback, ms in the microtasks after it; "deliver"; "layout").
"""
import argparse
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import make_session  # noqa: E402
import run_bench as rb  # noqa: E402

harness = rb.harness

INSTR = r"""
const P = window.__prof = { raf: {}, timeout: { n: 0, sync: 0, micro: 0 }, deliver: { n: 0, ms: 0, events: 0 } };
const now = () => performance.now();
const wrapTimed = (fn, bucket) => function (...a) {
  const t0 = now();
  try { return fn.apply(this, a); } finally {
    const t1 = now();
    bucket.n++; bucket.sync += t1 - t0;
    // Chained twice, it runs after the Vue flush the callback queued: its render, watchers and nextTicks.
    queueMicrotask(() => queueMicrotask(() => { bucket.micro += now() - t1; }));
  }
};
const raf0 = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (fn) => {
  const name = fn.name || 'anon';
  const b = P.raf[name] ??= { n: 0, sync: 0, micro: 0 }; if (name === 'tick' || name === 'ended') return raf0(fn);
  return raf0(wrapTimed(fn, b));
};
const st0 = window.setTimeout.bind(window);
window.setTimeout = (fn, ms, ...a) => typeof fn === 'function' ? st0(wrapTimed(fn, P.timeout), ms, ...a) : st0(fn, ms, ...a);
P.layout = { n: 0, ms: 0 };
for (const [proto, names] of [[Element.prototype, ['scrollHeight', 'clientHeight', 'scrollTop']], [HTMLElement.prototype, ['offsetHeight', 'offsetTop']]]) {
  for (const name of names) {
    const d = Object.getOwnPropertyDescriptor(proto, name);
    if (!d || !d.get) continue;
    Object.defineProperty(proto, name, { ...d, get() { const t = now(); try { return d.get.call(this); } finally { P.layout.n++; P.layout.ms += now() - t; } } });
  }
}
const gbr = Element.prototype.getBoundingClientRect;
Element.prototype.getBoundingClientRect = function () { const t = now(); try { return gbr.call(this); } finally { P.layout.n++; P.layout.ms += now() - t; } };
let inTask = false, tFirst = 0, cnt = 0;
window.__VELMIR__.event.listen('react-event', () => {
  cnt++;
  if (inTask) return;
  inTask = true; tFirst = now();
  queueMicrotask(() => queueMicrotask(() => { P.deliver.n++; P.deliver.ms += now() - tFirst; P.deliver.events += cnt; cnt = 0; inTask = false; }));
});
return true;
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--perf", action="store_true")
    parser.add_argument("--binary", help="the app to run (default: the build's)")
    args = parser.parse_args()
    work = Path(tempfile.mkdtemp(prefix="velmir-profile-"))
    project = work / "project"
    make_session.make_project(project, rb.LONG_MESSAGES)
    binary = args.binary or rb.find_binary(Path(args.build), "velmir-desktop")
    app = harness.App(binary=str(binary), name="profile-stream", agent=True,
                      env={"VELMIR_TEST_PICK_FOLDER": str(project)})
    try:
        app.wait_page_ready()
        rb.configure_api_key(app)
        task = rb.mixed_task(rb.E2E_EVENTS)
        for i in range(args.runs):
            rb.reload_and_open(app, project)
            perf = None
            if args.perf:
                below = harness.descendants(app.driver_proc.pid)
                pids = [p for p in below if harness.process_name(p).startswith(("WebKitWebProc", "velmir-desk"))]
                data = work / f"perf-{i}.data"
                print(f"perf data: {data}", file=sys.stderr)
                perf = subprocess.Popen(["perf", "record", "-F", "999", "-g", "-o", str(data),
                                         "-p", ",".join(map(str, pids))],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(1)
            else:
                app.js(INSTR)
            result = rb.stream(app, project, task)
            if perf:
                perf.send_signal(2)
                perf.wait()
            else:
                result["prof"] = app.js("return window.__prof")
            print(json.dumps(result), flush=True)
    finally:
        app.quit()


if __name__ == "__main__":
    main()
