// Work over a long list done in the background, a short slice at a time, each slice a task of its
// own after a frame: slices queued straight after one another ran three or four at a time before
// the page drew again.

/** When no frame comes (a hidden window draws none), the next slice runs after this long anyway. */
const NO_FRAME_MS = 100;

/** Resolves in a task of its own after the next frame, or after NO_FRAME_MS when no frame comes. */
export function afterFrame(): Promise<void> {
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      clearTimeout(fallback);
      setTimeout(resolve, 0);
    };
    const fallback = setTimeout(go, NO_FRAME_MS);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(go);
  });
}

/**
 * Calls `slice(from)` until it answers `count` or more, the first time after `delayMs` and then
 * once after each frame; `slice` does a stretch of the work and answers where to go on from.
 * Answers a function that stops it.
 */
export function inSlices(count: number, slice: (from: number) => number, delayMs = 0): () => void {
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const cancel = () => {
    clearTimeout(timer);
    if (frame !== undefined && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
    frame = undefined;
  };
  const run = () => {
    cancel();
    next = slice(next);
    if (next >= count) return;
    timer = setTimeout(run, NO_FRAME_MS);
    if (typeof requestAnimationFrame === 'function') {
      frame = requestAnimationFrame(() => {
        frame = undefined;
        clearTimeout(timer);
        // After the frame's own work: a task of its own, not the frame's callback.
        timer = setTimeout(run, 0);
      });
    }
  };
  timer = setTimeout(run, delayMs);
  return cancel;
}

/**
 * Calls `work` on `list[from]` onwards until the list ends or `budgetMs` has passed (the clock is read
 * every 64 records); answers the index to go on from (list.length when done).
 */
export function eachWithin<T>(list: readonly T[], from: number, budgetMs: number, work: (item: T) => void): number {
  const end = performance.now() + budgetMs;
  let i = from;
  while (i < list.length) {
    work(list[i++]);
    if ((i & 63) === 0 && performance.now() >= end) break;
  }
  return i;
}
