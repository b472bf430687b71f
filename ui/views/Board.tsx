import type { Ordering } from '../app/ordering';
import type { Bookmark } from '../data/types';
import { BookmarkCard } from './BookmarkCard';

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
export function Board({ bookmarks, layout, onEdit, onDelete, onViewNote }: BoardProps) {
  return (
    <div className={`bookmarks-${layout}`}>
      {bookmarks.map((bookmark) => (
        <BookmarkCard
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
}
