// The drag-and-drop frame around the board: one sortable group of every card, the overlay copy of
// the dragged card, and the facility's configuration. Everything handed to the library here is
// either a module constant or memoised, because a new sensor or item list would make every card's
// handle listeners new and re-render all card bodies.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from 'react';
import {
  DndContext,
  DragOverlay,
  PointerSensor,
  closestCenter,
  defaultDropAnimation,
  useSensor,
  useSensors,
  type AutoScrollOptions,
  type DragCancelEvent,
  type DragEndEvent,
  type DragStartEvent,
  type DropAnimation,
} from '@dnd-kit/core';
import { SortableContext, rectSortingStrategy } from '@dnd-kit/sortable';
import type { Bookmark } from '../data/types';
import { OverlayCard } from './OverlayCard';
import {
  CardKeyboardSensor,
  dragAnnouncements,
  KEYBOARD_OPTIONS,
  SCREEN_READER_INSTRUCTIONS,
  setKeyboardDrag,
} from './keyboardSorting';

/** A drag starts only after the pointer has moved more than 10 px from the press on the handle. */
const POINTER_OPTIONS = { activationConstraint: { distance: 10 } };

/** Within 20% of an edge the area scrolls every 5 ms, up to 10 px per step at the edge. */
const AUTO_SCROLL: AutoScrollOptions = { threshold: { x: 0.2, y: 0.2 }, acceleration: 10, interval: 5 };

/** The overlay glides to the card's resting place; the card stays invisible meanwhile. */
const DROP_ANIMATION: DropAnimation = { ...defaultDropAnimation, duration: 250, easing: 'ease' };

const NO_ITEMS: number[] = [];

export interface SortableBoardProps {
  bookmarks: readonly Bookmark[];
  activeId: number | null;
  onDragStart(event: DragStartEvent): void;
  onDragEnd(event: DragEndEvent): void;
  /** No card can be picked up (the handles take no pointer listeners). */
  disabled?: boolean;
  children: ReactNode;
}

/**
 * The drag facility keeps its pointer listeners on the document until the release, even when the
 * board under a drag is unmounted (a reload swaps it for the loading screen). A drag that outlives
 * its board ends with nothing: its drop would name cards of a list that is no longer on screen.
 */
function useWhileMounted<E>(handler: (event: E) => void): (event: E) => void {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return useCallback(
    (event: E) => {
      if (mounted.current) handler(event);
    },
    [handler],
  );
}

export function SortableBoard({ bookmarks, activeId, onDragStart, onDragEnd, disabled = false, children }: SortableBoardProps) {
  const sensors = useSensors(useSensor(PointerSensor, POINTER_OPTIONS), useSensor(CardKeyboardSensor, KEYBOARD_OPTIONS));
  const dropWhileMounted = useWhileMounted(onDragEnd);
  const startDrag = useCallback(
    (event: DragStartEvent) => {
      setKeyboardDrag(event.activatorEvent instanceof KeyboardEvent);
      onDragStart(event);
    },
    [onDragStart],
  );
  const drop = useCallback(
    (event: DragEndEvent) => {
      setKeyboardDrag(false);
      dropWhileMounted(event);
    },
    [dropWhileMounted],
  );
  // A cancelled drag (Escape) ends like a drop on nothing: the overlay goes, nothing is stored.
  const cancel = useCallback((event: DragCancelEvent) => drop({ ...event, over: null }), [drop]);
  const accessibility = useMemo(
    () => ({ announcements: dragAnnouncements(bookmarks), screenReaderInstructions: SCREEN_READER_INSTRUCTIONS }),
    [bookmarks],
  );
  // While sorting is off the board builds plain cards, so the group needs no ids to look through.
  const items = useMemo(() => (disabled ? NO_ITEMS : bookmarks.map((bookmark) => bookmark.id)), [bookmarks, disabled]);
  const dragged = activeId === null ? undefined : bookmarks.find((bookmark) => bookmark.id === activeId);
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      autoScroll={AUTO_SCROLL}
      onDragStart={startDrag}
      onDragEnd={drop}
      onDragCancel={cancel}
      accessibility={accessibility}
    >
      <SortableContext items={items} strategy={rectSortingStrategy} disabled={disabled}>
        {children}
      </SortableContext>
      <DragOverlay dropAnimation={DROP_ANIMATION}>
        {activeId === null ? null : <OverlayCard bookmark={dragged} />}
      </DragOverlay>
    </DndContext>
  );
}
