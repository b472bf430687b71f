// A card plays its entrance animation when it is built. Cards that come into the board because the
// user narrowed or widened it (search text, a category chip) are the answer to a keystroke rather
// than a new board: they show whole at once, so the first frame after the keystroke shows the
// result, and no fading in keeps repainting the board while the user types on.

/** For this long after the filter changed, cards being built skip their entrance. */
export const QUIET_ENTRANCE_MS = 300;

/** Jumps each card's own entrance animation to its end. */
export function finishEntrances(cards: Iterable<Element>): void {
  for (const card of cards) {
    if (typeof card.getAnimations !== 'function') continue;
    for (const animation of card.getAnimations()) {
      // Transitions are hover lifts and drag shifts, not entrances; an endless animation has no end.
      if (typeof CSSAnimation !== 'undefined' && !(animation instanceof CSSAnimation)) continue;
      if (animation.effect?.getComputedTiming().endTime === Infinity) continue;
      animation.finish();
    }
  }
}
