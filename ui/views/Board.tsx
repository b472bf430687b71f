import { useCallback, useImperativeHandle, useRef, type ReactNode, type Ref } from 'react';
import type { Bookmark } from '../data/types';
import type { Ordering } from './boardOrdering';
import { useBoardKeyboard } from './boardKeyboard';
import { BookmarkCard } from './BookmarkCard';
import { SortableBoard, SortableCards } from './SortableBoard';
import { SortableBookmarkCard } from './SortableBookmarkCard';
import { WindowedBoard, type BoardHandle, type CardPlacement } from './WindowedBoard';

export type { BoardHandle } from './WindowedBoard';

export interface BoardProps {
  bookmarks: readonly Bookmark[];
  layout: string;
  onEdit(bookmark: Bookmark): void;
  onDelete(id: number): void;
  onViewNote(note: string): void;
  /** Drag state and handlers for the sortable board. */
  ordering?: Ordering;
  /** While the board shows only part of the list no drag may start: the stored order is the whole list's. */
  dragDisabled?: boolean;
  /** Changes with the search and category filter (see WindowedBoard). */
  filterKey?: string;
  /** Scrolls a card into view and builds it (see BoardHandle). */
  handle?: Ref<BoardHandle>;
}

/**
 * One card per bookmark, in list order, inside the current layout's container. Only the cards in
 * and near the viewport are built, and the sortable group holds those (every card while a drag lasts).
 */
export function Board({
  bookmarks,
  layout,
  onEdit,
  onDelete,
  onViewNote,
  ordering,
  dragDisabled = false,
  filterKey,
  handle,
}: BoardProps) {
  const sortable = ordering !== undefined;
  const containerRef = useRef<HTMLDivElement>(null);
  const windowed = useRef<BoardHandle>(null);
  useImperativeHandle(handle, () => ({ revealIndex: (index) => windowed.current?.revealIndex(index) ?? Promise.resolve(null) }), []);
  const reveal = useCallback((index: number) => windowed.current?.revealIndex(index) ?? Promise.resolve(null), []);
  const keys = useBoardKeyboard(containerRef, bookmarks, { onEdit, onDelete, onViewNote }, reveal);
  const renderCard = useCallback(
    (bookmark: Bookmark, placement: CardPlacement | undefined) => {
      // While no drag can start the cards need none of the sortable group's bookkeeping.
      const Card = sortable && !dragDisabled ? SortableBookmarkCard : BookmarkCard;
      return (
        <Card
          key={bookmark.id}
          bookmark={bookmark}
          layout={layout}
          onEdit={onEdit}
          onDelete={onDelete}
          onViewNote={onViewNote}
          dragDisabled={dragDisabled}
          gridRow={placement?.row}
          gridColumn={placement?.column}
        />
      );
    },
    [sortable, layout, onEdit, onDelete, onViewNote, dragDisabled],
  );
  const group = useCallback(
    (built: readonly number[], board: ReactNode) => (
      <SortableCards built={built} bookmarks={bookmarks} disabled={dragDisabled}>
        {board}
      </SortableCards>
    ),
    [bookmarks, dragDisabled],
  );
  const container = (
    <WindowedBoard
      bookmarks={bookmarks}
      layout={layout}
      renderCard={renderCard}
      handle={windowed}
      containerRef={containerRef}
      onKeyDown={keys.onKeyDown}
      onFocus={keys.onFocus}
      filterKey={filterKey}
      group={sortable ? group : undefined}
    />
  );
  if (!ordering) return container;
  return (
    <SortableBoard
      bookmarks={bookmarks}
      activeId={ordering.activeId}
      onDragStart={ordering.handleDragStart}
      onDragEnd={ordering.handleDragEnd}
    >
      {container}
    </SortableBoard>
  );
}
