import { useRef } from 'react';
import type { Ordering } from '../app/ordering';
import type { Bookmark } from '../data/types';
import { useBoardKeyboard } from './boardKeyboard';
import { BookmarkCard } from './BookmarkCard';
import { SortableBoard } from './SortableBoard';
import { SortableBookmarkCard } from './SortableBookmarkCard';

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
}

/** One card per bookmark, in list order, inside the current layout's container. */
export function Board({ bookmarks, layout, onEdit, onDelete, onViewNote, ordering, dragDisabled = false }: BoardProps) {
  const Card = ordering ? SortableBookmarkCard : BookmarkCard;
  const containerRef = useRef<HTMLDivElement>(null);
  const keys = useBoardKeyboard(containerRef, bookmarks, { onEdit, onDelete, onViewNote });
  const container = (
    <div ref={containerRef} className={`bookmarks-${layout}`} onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
      {bookmarks.map((bookmark) => (
        <Card
          key={bookmark.id}
          bookmark={bookmark}
          layout={layout}
          onEdit={onEdit}
          onDelete={onDelete}
          onViewNote={onViewNote}
          dragDisabled={dragDisabled}
        />
      ))}
    </div>
  );
  if (!ordering) return container;
  return (
    <SortableBoard
      bookmarks={bookmarks}
      activeId={ordering.activeId}
      disabled={dragDisabled}
      onDragStart={ordering.handleDragStart}
      onDragEnd={ordering.handleDragEnd}
    >
      {container}
    </SortableBoard>
  );
}
