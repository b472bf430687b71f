// The drag-and-drop frame around the board: the sortable group of the built cards, the overlay copy
// of the dragged card, and the facility's configuration. Everything handed to the library here is
// either a module constant or memoised, because a new sensor or item list would make every card's
// handle listeners new and re-render all card bodies.
import { useCallback, useEffect, useMemo, useRef, type ReactNode } from 'react';
import {
  DndContext,
  DragOverlay,
  MeasuringStrategy,
  PointerSensor,
  closestCenter,
  defaultDropAnimation,
  useDndContext,
  useSensor,
  useSensors,
  type AutoScrollOptions,
  type DragCancelEvent,
  type DragEndEvent,
  type DragStartEvent,
  type DropAnimation,
  type MeasuringConfiguration,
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

/**
 * The cards are measured when a drag starts and again at most every 100 ms while the pointer moves,
 * so a drag begun while the board still moves (entrances, a banner above it) drops where the screen
 * shows the cards by the time of the release.
 */
const MEASURING: MeasuringConfiguration = { droppable: { strategy: MeasuringStrategy.WhileDragging, frequency: 100 } };

const NO_ITEMS: number[] = [];

/**
 * The ids handed to the sortable group while a drag lasts. Every sortable card keeps, besides its
 * index, the part of the group's list from its own place on (`items.slice(index)`), which the
 * library reads only when a card changes size during a drag. On a board of 100,000 bookmarks the
 * 150 or so built cards copied some 7 million ids each time that list was made. A slice of this
 * list is made when something first reads it. The group maps the list it is given into one of the
 * same kind, so its own copy slices the same way.
 */
export class IdList extends Array<number> {
  slice(start?: number, end?: number): number[] {
    // A whole copy is one the caller goes on to change (the library's arrayMove): made at once.
    if (start === undefined && end === undefined) return Array.prototype.slice.call(this) as number[];
    let made: number[] | null = null;
    const real = () => (made ??= Array.prototype.slice.call(this, start, end) as number[]);
    return new Proxy<number[]>([], {
      get: (_target, key) => {
        const list = real();
        const value: unknown = Reflect.get(list, key, list);
        return typeof value === 'function' ? value.bind(list) : value;
      },
      set: (_target, key, value) => Reflect.set(real(), key, value),
      has: (_target, key) => Reflect.has(real(), key),
      ownKeys: () => Reflect.ownKeys(real()),
      getOwnPropertyDescriptor: (_target, key) => Reflect.getOwnPropertyDescriptor(real(), key),
    });
  }
}

/** Every card, measured again. */
const ALL: never[] = [];

/**
 * While a drag lasts, the cards are measured again as soon as something moves them without the
 * pointer moving: an entrance or a transition ending, or the page above the board changing height.
 */
function RemeasureOnShift() {
  const { active, measureDroppableContainers } = useDndContext();
  const dragging = active !== null;
  useEffect(() => {
    if (!dragging) return;
    const again = () => measureDroppableContainers(ALL);
    const events = ['animationend', 'animationcancel', 'transitionend'] as const;
    for (const name of events) document.addEventListener(name, again, true);
    window.addEventListener('resize', again);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(again);
    observer?.observe(document.body);
    return () => {
      for (const name of events) document.removeEventListener(name, again, true);
      window.removeEventListener('resize', again);
      observer?.disconnect();
    };
  }, [dragging, measureDroppableContainers]);
  return null;
}

export interface SortableBoardProps {
  bookmarks: readonly Bookmark[];
  activeId: number | null;
  onDragStart(event: DragStartEvent): void;
  onDragEnd(event: DragEndEvent): void;
  /** The board, whose built cards sit in a SortableCards group. */
  children: ReactNode;
}

export interface SortableCardsProps {
  /** The built cards' ids in list order. */
  built: readonly number[];
  bookmarks: readonly Bookmark[];
  /** No card can be picked up (the handles take no pointer listeners). */
  disabled?: boolean;
  children: ReactNode;
}

/**
 * The sortable group around the built cards. Between drags it holds only those: every sortable card
 * looks itself up in the group's list and the group copies and compares that list whenever it
 * changes, work that on a board of 100,000 ran over every id at each add, delete or drop. While a
 * drag lasts the group holds the whole list, which does not change meanwhile: the cards a drag's
 * scrolling builds then take their places in it without the group's list changing under the drag
 * (the library would drop every shift for a frame and measure everything again).
 */
export function SortableCards({ built, bookmarks, disabled = false, children }: SortableCardsProps) {
  const dragging = useDndContext().active !== null;
  const whole = useMemo(() => {
    if (!dragging || disabled) return null;
    const ids = new IdList();
    for (const bookmark of bookmarks) ids.push(bookmark.id);
    return ids;
  }, [bookmarks, dragging, disabled]);
  // While sorting is off the board builds plain cards, so the group needs no ids to look through.
  const items = disabled ? NO_ITEMS : (whole ?? (built as number[]));
  return (
    <SortableContext items={items} strategy={rectSortingStrategy} disabled={disabled}>
      {children}
    </SortableContext>
  );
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

/** Where the pointer let go: where it pressed, plus how far it travelled since. */
function releasePoint(event: DragEndEvent): { x: number; y: number } | null {
  const press = event.activatorEvent as PointerEvent | null;
  if (!press || typeof press.clientX !== 'number') return null;
  return { x: press.clientX + event.delta.x, y: press.clientY + event.delta.y };
}

/**
 * When the page was busy through a whole drag (a board being built), the press, the moves and the
 * release arrive together and the drag ends before the facility has worked out what lies under the
 * dragged card: it then names no target. The card under the release point is what the screen showed
 * there, so that is where the card goes.
 */
function withDropTarget(event: DragEndEvent): DragEndEvent {
  if (event.over !== null) return event;
  const at = releasePoint(event);
  const card = at ? document.elementFromPoint?.(at.x, at.y)?.closest<HTMLElement>('[data-bookmark-id]') : null;
  const id = card ? Number(card.dataset.bookmarkId) : NaN;
  if (!card || !Number.isFinite(id)) return event;
  const over = { id, rect: card.getBoundingClientRect(), disabled: false, data: { current: {} } };
  return { ...event, over } as DragEndEvent;
}

export function SortableBoard({ bookmarks, activeId, onDragStart, onDragEnd, children }: SortableBoardProps) {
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
      dropWhileMounted(withDropTarget(event));
    },
    [dropWhileMounted],
  );
  // A cancelled drag (Escape) ends like a drop on nothing: the overlay goes, nothing is stored. It
  // must not look for a card under the pointer the way a drop does.
  const cancel = useCallback(
    (event: DragCancelEvent) => {
      setKeyboardDrag(false);
      dropWhileMounted({ ...event, over: null });
    },
    [dropWhileMounted],
  );
  const accessibility = useMemo(
    () => ({ announcements: dragAnnouncements(bookmarks), screenReaderInstructions: SCREEN_READER_INSTRUCTIONS }),
    [bookmarks],
  );
  const dragged = activeId === null ? undefined : bookmarks.find((bookmark) => bookmark.id === activeId);
  return (
    <DndContext
      sensors={sensors}
      collisionDetection={closestCenter}
      autoScroll={AUTO_SCROLL}
      measuring={MEASURING}
      onDragStart={startDrag}
      onDragEnd={drop}
      onDragCancel={cancel}
      accessibility={accessibility}
    >
      <RemeasureOnShift />
      {children}
      <DragOverlay dropAnimation={DROP_ANIMATION}>
        {activeId === null ? null : <OverlayCard bookmark={dragged} />}
      </DragOverlay>
    </DndContext>
  );
}
