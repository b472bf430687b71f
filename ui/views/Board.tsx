import type { Ordering } from '../app/ordering';
import type { Bookmark } from '../data/types';
import { BookmarkCard } from './BookmarkCard';
import { SortableBoard } from './SortableBoard';
import { SortableBookmarkCard } from './SortableBookmarkCard';

export interface BoardProps {
  bookmarks: Bookmark[];
  layout: string;
  onEdit(bookmark: Bookmark): void;
  onDelete(id: number): void;
  onViewNote(note: string): void;
  /** Drag state and handlers for the sortable board. */
  ordering?: Ordering;
}

/** One card per bookmark, in list order, inside the current layout's container. */
export function Board({ bookmarks, layout, onEdit, onDelete, onViewNote, ordering }: BoardProps) {
  const Card = ordering ? SortableBookmarkCard : BookmarkCard;
  const container = (
    <div className={`bookmarks-${layout}`}>
      {bookmarks.map((bookmark) => (
        <Card
          key={bookmark.id}
          bookmark={bookmark}
          layout={layout}
          onEdit={onEdit}
          onDelete={onDelete}
          onViewNote={onViewNote}
        />
      ))}
    </div>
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
