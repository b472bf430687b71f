// The board by keyboard: arrow keys, Home and End move between cards as they are laid out; Enter
// opens like a click, "E" edits, "Delete" asks to delete, "N" shows the note. The keys are caught
// once, on the board's container, so the cards themselves stay plain memoised bodies.
import { useCallback, useEffect, useRef, type FocusEvent, type KeyboardEvent, type RefObject } from 'react';
import type { Bookmark } from '../data/types';
import { deleteQuestion, openBookmark } from './BookmarkCard';
import {
  CARD_ID_ATTRIBUTE,
  cardElement,
  cardIdOf,
  expectCardFocus,
  rememberCardFocus,
  requestCardFocus,
  settleCardFocus,
} from './cardFocus';
import { cardMoveForKey, nextCardIndex, type CardBox } from './cardNavigation';
import { keyboardDragActive } from './keyboardSorting';

export interface CardActions {
  onEdit(bookmark: Bookmark): void;
  onDelete(id: number): void;
  onViewNote(note: string): void;
}

/** The resting boxes of the cards drawn in `container`, by list index; cards not drawn are holes. */
export function drawnCardBoxes(container: HTMLElement, bookmarks: readonly Bookmark[]): (CardBox | undefined)[] {
  const indexOf = new Map<number, number>();
  bookmarks.forEach((bookmark, index) => indexOf.set(bookmark.id, index));
  const boxes: (CardBox | undefined)[] = new Array(bookmarks.length);
  // Offsets, not client rectangles: hover lifts, entrance animations and drag shifts are transforms
  // and must not move a card out of its row.
  for (const card of container.querySelectorAll<HTMLElement>(`[${CARD_ID_ATTRIBUTE}]`)) {
    const index = indexOf.get(cardIdOf(card) ?? NaN);
    if (index === undefined) continue;
    boxes[index] = { left: card.offsetLeft, top: card.offsetTop, width: card.offsetWidth, height: card.offsetHeight };
  }
  return boxes;
}

const hasModifier = (event: KeyboardEvent) => event.altKey || event.ctrlKey || event.metaKey;

/**
 * `reveal`, given by a board that builds only the cards near the view, scrolls to a card that is
 * not built and resolves once it is.
 */
export function useBoardKeyboard(
  container: RefObject<HTMLElement | null>,
  bookmarks: readonly Bookmark[],
  actions: CardActions,
  reveal?: (index: number) => Promise<HTMLElement | null>,
) {
  const latest = useRef({ bookmarks, actions, reveal });
  latest.current = { bookmarks, actions, reveal };

  // A focus asked for while the board was being rebuilt lands once the new cards are drawn.
  useEffect(() => {
    settleCardFocus((id) => bookmarks.some((bookmark) => bookmark.id === id));
  }, [bookmarks]);

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      const card = event.target as HTMLElement;
      // Keys on a button inside a card are that button's; only the card itself takes these.
      if (!card.hasAttribute?.(CARD_ID_ATTRIBUTE) || hasModifier(event) || event.nativeEvent.isComposing) return;
      // While a card is carried the keys move it, drop it or put it back (the drag sensor's).
      if (keyboardDragActive() || event.defaultPrevented) return;
      const { bookmarks: list, actions: act } = latest.current;
      const index = list.findIndex((bookmark) => bookmark.id === cardIdOf(card));
      if (index < 0) return;
      const bookmark = list[index];

      const move = cardMoveForKey(event.key);
      if (move) {
        event.preventDefault();
        if (!container.current) return;
        const { reveal: bringIn } = latest.current;
        // Home and End go to the ends of the whole list, not of the cards that happen to be built.
        let to: number;
        if (bringIn && move === 'first') to = 0;
        else if (bringIn && move === 'last') to = list.length - 1;
        else to = nextCardIndex(drawnCardBoxes(container.current, list), index, move);
        if (to === index) return;
        const id = list[to].id;
        if (bringIn && !cardElement(id, container.current)) {
          void bringIn(to).then((card) => {
            if (card) requestCardFocus(id);
          });
        } else {
          requestCardFocus(id);
        }
        return;
      }
      switch (event.key) {
        case 'Enter':
          event.preventDefault();
          void openBookmark(bookmark);
          break;
        case 'e':
        case 'E':
          event.preventDefault();
          act.onEdit(bookmark);
          break;
        case 'n':
        case 'N':
          if (bookmark.description) {
            event.preventDefault();
            act.onViewNote(bookmark.description);
          }
          break;
        case 'Delete':
          event.preventDefault();
          if (confirm(deleteQuestion(bookmark.title))) {
            // The board is rebuilt after the delete; the focus goes on to the neighbouring card.
            const neighbour = list[index + 1] ?? list[index - 1];
            act.onDelete(bookmark.id);
            if (neighbour) expectCardFocus(neighbour.id);
          }
          break;
      }
    },
    [container],
  );

  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => {
    const target = event.target as HTMLElement;
    if (target.hasAttribute?.(CARD_ID_ATTRIBUTE)) {
      const id = cardIdOf(target);
      if (id !== null) rememberCardFocus(id);
    }
  }, []);

  return { onKeyDown, onFocus };
}
