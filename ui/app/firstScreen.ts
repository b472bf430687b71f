import { useEffect, useRef } from 'react';
import { invoke } from '../data/invoke';
import { warmDialogLayers } from '../views/dialogWarmup';
import { rehearseEditor } from '../views/editorRehearsal';
import { afterFrame } from '../data/slices';
import { firstScreenHasSettled } from './firstScreenSettled';

/** How long after compositing was turned on the dialog's layers are drawn once. */
const WARM_AFTER_MS = 700;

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
        const reported = invoke('first_screen_painted');
        reported.then(
          // The page enters compositing a moment after the host turns it on; the dialog's first
          // draw is paid for then, before the user has reached for the add button.
          () =>
            setTimeout(() => {
              warmDialogLayers();
              // A task of its own, so that neither holds a frame for the other.
              setTimeout(rehearseEditor, 0);
            }, WARM_AFTER_MS),
          (error: unknown) => console.warn('first_screen_painted:', error),
        );
        void reported
          .catch(() => undefined)
          .then(afterFrame)
          .then(afterFrame)
          .then(firstScreenHasSettled);
      }),
    );
  }, [shown]);
}
