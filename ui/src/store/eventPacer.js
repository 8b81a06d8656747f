// The shell delivers events in batches that reach tens of thousands during a fast run. Each frame
// (the delivery tasks since the last animation frame and the frame's own drain together) applies
// events for one slice of time; what is left waits, in order, for the next frames.
// apply(event) handles one event; afterBatch() runs after each drain and after applyPending.
/**
 * @template E
 * @param {{
 *   apply: (event: E) => void,
 *   afterBatch: () => void,
 *   requestFrame: (fn: () => void) => unknown,
 *   clock: () => number,
 *   sliceMs: number,
 * }} deps
 */
export function createEventPacer({ apply, afterBatch, requestFrame, clock, sliceMs }) {
  // Events that arrived after the current task used up its slice, applied over the next frames.
  /** @type {E[]} */
  const backlog = [];
  let drainRequested = false;
  let frameOpen = false;
  let frameUsed = 0;
  // A drain applied events and the next frame's drain is booked.
  let drained = false;

  function openFrame() {
    if (frameOpen) return;
    frameOpen = true;
    frameUsed = 0;
    // Delivery tasks and the drain before one paint share its budget: the drain closes the frame.
    requestFrame(() => {
      if (!drainRequested) frameOpen = false;
    });
  }

  /** @param {E} event */
  function receive(event) {
    if (!backlog.length && !drained) {
      openFrame();
      // Half at most, so the frame's drain keeps a share: a drain left a handful of events made the
      // list draw older entries for a frame, as if the run had paused.
      if (frameUsed < sliceMs / 2) {
        const t = clock();
        apply(event);
        frameUsed += clock() - t;
        return;
      }
    }
    backlog.push(event);
    requestDrain();
  }

  function requestDrain() {
    if (drainRequested) return;
    drainRequested = true;
    requestFrame(drain);
  }

  function drain() {
    drainRequested = false;
    if (!frameOpen) frameUsed = 0;
    const start = clock() - frameUsed;
    let applied = 0;
    while (applied < backlog.length) {
      apply(backlog[applied]);
      applied += 1;
      if (applied % 16 === 0 && clock() - start >= sliceMs) break;
    }
    backlog.splice(0, applied);
    afterBatch();
    frameOpen = false;
    // While events come, the next frame's drain is booked at once and what arrives before it waits
    // for it: applied by its delivery, Vue would render the list for that task and again after the
    // drain, twice for one paint. Booked here, the drain also keeps its place ahead of the frame
    // callbacks the list books as it renders (drawing older entries when a frame brought none).
    drained = applied > 0;
    if (drained) requestDrain();
  }

  // Applies at once every event received so far (Stop: what arrived before it is shown).
  function applyPending() {
    for (const event of backlog.splice(0)) apply(event);
    afterBatch();
  }

  return { receive, applyPending, pendingCount: () => backlog.length };
}
