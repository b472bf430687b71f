// Thin sortable wrapper around the memoised card body. Every wrapper re-renders when the drag
// context changes (that is how the sorting hook learns about the drag), but it hands the body one
// binding object that keeps its identity until one of its own values changes, so only the cards
// that actually move, and the dragged one, render their bodies again.
import { memo, useMemo, useRef } from 'react';
import { useSortable } from '@dnd-kit/sortable';
import { CSS, type Transform } from '@dnd-kit/utilities';
import { BookmarkCard, type BookmarkCardProps, type SortableBinding } from './BookmarkCard';

/** Shifts glide while a drag lasts; at the drop the library switches to a 0 ms transition itself. */
const DRAG_TRANSITION = { duration: 200, easing: 'ease' } as const;

/** translate3d(x, y, 0) scaleX() scaleY(), or undefined for a card that is not displaced at all. */
export function transformText(transform: Transform | null): string | undefined {
  if (!transform) return undefined;
  const still =
    Math.round(transform.x) === 0 && Math.round(transform.y) === 0 && transform.scaleX === 1 && transform.scaleY === 1;
  return still ? undefined : CSS.Transform.toString(transform);
}

/** A card is a named group holding its actions, not a button: its buttons are controls of their own. */
const CARD_ATTRIBUTES = { role: 'group', roleDescription: '书签' } as const;

export type SortableBookmarkCardProps = Omit<BookmarkCardProps, 'sortable'>;

export const SortableBookmarkCard = memo(function SortableBookmarkCard(props: SortableBookmarkCardProps) {
  const { setNodeRef, setActivatorNodeRef, attributes, listeners, transform, transition, isDragging, isSorting } =
    useSortable({ id: props.bookmark.id, transition: DRAG_TRANSITION, attributes: CARD_ATTRIBUTES });
  const shift = transformText(transform);

  // The drag transition only matters to a card whose transform changes. Handing it to cards that
  // never move would re-render every body at the start and the end of each drag, so a card takes
  // the library's transition from its first shift (or from being picked up) until the drag has
  // fully settled, and keeps its resting transition otherwise.
  const moved = useRef(false);
  if (shift !== undefined || isDragging) moved.current = true;
  else if (!isSorting && !transition) moved.current = false;
  const ownTransition = moved.current ? transition || undefined : undefined;

  // The key that picks a card up is pressed on the card (the Tab stop); the pointer grabs the handle.
  const { cardProps, handleListeners } = useMemo(() => {
    const { onKeyDown, ...pointer } = (listeners ?? {}) as Record<string, unknown>;
    return {
      cardProps: { ...(attributes as unknown as Record<string, unknown>), onKeyDown },
      handleListeners: listeners ? pointer : undefined,
    };
  }, [attributes, listeners]);

  const sortable = useMemo<SortableBinding>(
    () => ({
      setNodeRef,
      setActivatorNodeRef,
      attributes: cardProps,
      listeners: handleListeners,
      transform: shift,
      transition: ownTransition,
      isDragging,
    }),
    [setNodeRef, setActivatorNodeRef, cardProps, handleListeners, shift, ownTransition, isDragging],
  );
  return <BookmarkCard {...props} sortable={sortable} />;
});
