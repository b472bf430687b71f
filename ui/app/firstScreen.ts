import { useEffect, useRef } from 'react';
import { invoke } from '../data/invoke';
import { afterFrame } from '../data/slices';

let settle = () => {};
const settled = new Promise<void>((resolve) => {
  settle = resolve;
});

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

/**
 * Tells the host once, when the first screen (the board or the empty board) has been painted. On a
 * machine that composites in software the host paints that screen without compositing, which is
 * quick, and turns compositing (and the effects only it draws) on when told.
 */
export function useFirstScreenReport(shown: boolean): void {
  const sent = useRef(false);
  useEffect(() => {
    if (!shown || sent.current) return;
    sent.current = true;
    // The second frame's callback runs once the first frame holding the screen has been presented.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        invoke('first_screen_painted')
          .catch((error: unknown) => console.warn('first_screen_painted:', error))
          .then(afterFrame)
          .then(afterFrame)
          .then(settle);
      }),
    );
  }, [shown]);
}
