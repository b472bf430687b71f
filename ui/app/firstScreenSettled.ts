// The moment the first screen is up, apart from the hook that reports it: the start's own script
// waits for it and must not carry the view layer with it.

let settle = () => {};
const settled = new Promise<void>((resolve) => {
  settle = resolve;
});

/** Called by the first screen's report once the host has answered it and two frames have passed. */
export function firstScreenHasSettled(): void {
  settle();
}

/**
 * Settles once the first screen has been reported and the host's answer has had two frames, or
 * after `limitMs` when no report comes (a start that failed, a window that draws nothing). Where
 * the host turns compositing on when told, its one-off entry lands in the first of those frames;
 * work that waits for this stays out of it, so that frame is no longer than on an empty board.
 */
export function firstScreenSettled(limitMs: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void settled.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}
