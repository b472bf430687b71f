// Keyboard focus on the board's cards across rebuilds. The board is rebuilt after every reload (and
// a windowed board builds cards only near the view), so focus that should land on a card is asked
// for by bookmark id and settled when the board has drawn that card.

/** Every card element carries its bookmark's id under this attribute (BookmarkCard writes it). */
export const CARD_ID_ATTRIBUTE = 'data-bookmark-id';

let pendingId: number | null = null;
let lastFocusedId: number | null = null;

export function cardIdOf(element: Element | null): number | null {
  const card = element?.closest?.(`[${CARD_ID_ATTRIBUTE}]`);
  if (!card) return null;
  const id = Number(card.getAttribute(CARD_ID_ATTRIBUTE));
  return Number.isFinite(id) ? id : null;
}

export function cardElement(id: number, root: ParentNode = document): HTMLElement | null {
  return root.querySelector<HTMLElement>(`[${CARD_ID_ATTRIBUTE}="${id}"]:not(.drag-overlay-card)`);
}

/** Marks focus the keyboard moved, which the browser's own :focus-visible does not always count. */
export const KEYBOARD_FOCUS_ATTRIBUTE = 'data-keyboard-focus';

/** Focuses the card and brings it just into view, the least scrolling that shows it. */
export function focusCardElement(card: HTMLElement): void {
  card.setAttribute(KEYBOARD_FOCUS_ATTRIBUTE, '');
  card.addEventListener('blur', () => card.removeAttribute(KEYBOARD_FOCUS_ATTRIBUTE), { once: true });
  card.focus({ preventScroll: true });
  card.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

/** The card the user was last on; where the board's focus returns from the search field. */
export function rememberCardFocus(id: number): void {
  lastFocusedId = id;
}

export function lastCardFocus(): number | null {
  return lastFocusedId;
}

/** Moves focus to the card now when it is drawn, else as soon as the board draws it. */
export function requestCardFocus(id: number | null): void {
  pendingId = null;
  if (id === null) return;
  const card = cardElement(id);
  if (card) focusCardElement(card);
  else pendingId = id;
}

/** Focus for a card once the board has been rebuilt (after a delete, say), not before. */
export function expectCardFocus(id: number): void {
  pendingId = id;
}

/**
 * Called by the board after it has drawn a new list: settles a pending request. A request for a
 * card that is no longer on the board is dropped, so it cannot steal focus later.
 */
export function settleCardFocus(onBoard: (id: number) => boolean, root: ParentNode = document): void {
  if (pendingId === null) return;
  if (!onBoard(pendingId)) {
    pendingId = null;
    return;
  }
  const card = cardElement(pendingId, root);
  if (!card) return;
  pendingId = null;
  focusCardElement(card);
}

export function hasPendingCardFocus(): boolean {
  return pendingId !== null;
}
