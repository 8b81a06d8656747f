import { describe, expect, it } from 'vitest';
import { createEventPacer } from './eventPacer.js';

// A pacer whose events each take `cost` ms to apply, with frames run by hand.
function pacer({ cost = 1, sliceMs = 10 } = {}) {
  let time = 0;
  const applied = [];
  const frames = [];
  const p = createEventPacer({
    apply: (event) => {
      applied.push(event);
      time += cost;
    },
    afterBatch: () => {},
    requestFrame: (fn) => frames.push(fn),
    clock: () => time,
    sliceMs,
  });
  const frame = () => frames.splice(0).forEach((fn) => fn());
  const deliver = (from, to) => {
    for (let i = from; i < to; i += 1) p.receive(i);
  };
  return { p, applied, frame, frames, deliver };
}

describe('the event pacer', () => {
  it('applies an event as it comes while nothing waits', () => {
    const h = pacer();
    h.deliver(0, 1);
    expect(h.applied).toEqual([0]);
    h.frame();
    h.deliver(1, 2);
    expect(h.applied).toEqual([0, 1]);
  });

  it('gives a delivery half of a slice and leaves the rest to the frame, in order', () => {
    const h = pacer({ cost: 1, sliceMs: 40 });
    h.deliver(0, 100);
    expect(h.applied).toEqual([...Array(20).keys()]);
    // The frame's drain has what the delivery left of the slice, not a token share.
    h.frame();
    expect(h.applied.length - 20).toBeGreaterThanOrEqual(20);
    while (h.frames.length) h.frame();
    expect(h.applied).toEqual([...Array(100).keys()]);
  });

  it('after a drain, holds what arrives for the next frame, then applies at once again', () => {
    const h = pacer({ cost: 1, sliceMs: 40 });
    h.deliver(0, 30);
    h.frame();
    expect(h.applied.length).toBe(30);
    // A delivery between the drain and the next frame: nothing applied until that frame.
    h.deliver(30, 35);
    expect(h.applied.length).toBe(30);
    expect(h.p.pendingCount()).toBe(5);
    h.frame();
    expect(h.applied).toEqual([...Array(35).keys()]);
    // A frame that finds nothing waiting ends the flood.
    h.frame();
    expect(h.frames).toEqual([]);
    h.deliver(35, 36);
    expect(h.applied.at(-1)).toBe(35);
  });
});
