// The shell delivers events in batches that reach tens of thousands during a fast run. Each frame
// (the delivery tasks since the last animation frame and the frame's own drain together) applies
// events for one slice of time; what is left waits, in order, for the next frames.
// apply(event) handles one event; afterBatch() runs after each drain and after applyPending.
export function createEventPacer({ apply, afterBatch, requestFrame, clock, sliceMs }) {
  // Events that arrived after the current task used up its slice, applied over the next frames.
  const backlog = [];
  let drainRequested = false;
  let frameOpen = false;
  let frameUsed = 0;

  function openFrame() {
    if (frameOpen) return;
    frameOpen = true;
    frameUsed = 0;
    // Delivery tasks and the drain before one paint share its budget: the drain closes the frame.
    requestFrame(() => {
      if (!drainRequested) frameOpen = false;
    });
  }

  function receive(event) {
    if (!backlog.length) {
      openFrame();
      if (frameUsed < sliceMs) {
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
    if (backlog.length) requestDrain();
  }

  // Applies at once every event received so far (Stop: what arrived before it is shown).
  function applyPending() {
    for (const event of backlog.splice(0)) apply(event);
    afterBatch();
  }

  return { receive, applyPending, pendingCount: () => backlog.length };
}
