import { useEffect, useRef } from 'react';
import { invoke } from '../data/invoke';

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
        invoke('first_screen_painted').catch((error: unknown) => console.warn('first_screen_painted:', error));
      }),
    );
  }, [shown]);
}
