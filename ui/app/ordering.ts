// Placeholder contract; the ordering work replaces the bodies. App wires these into the board and
// the header's sort button.
import { useCallback, useState } from 'react';
import type { Bookmark } from '../data/types';

/** The part of the bookmark store that ordering uses. */
export interface OrderingStore {
  bookmarks: Bookmark[];
  setBookmarks(list: Bookmark[]): void;
  loadBookmarks(): Promise<void>;
}

export type BookmarkId = number;

export interface Ordering {
  activeId: BookmarkId | null;
  handleDragStart(event: { active: { id: string | number } }): void;
  handleDragEnd(event: { active: { id: string | number }; over: { id: string | number } | null }): void;
  handleSortByCategory(): Promise<void>;
}

export function useOrdering(_store: OrderingStore): Ordering {
  const [activeId, setActiveId] = useState<BookmarkId | null>(null);
  const handleDragStart = useCallback((event: { active: { id: string | number } }) => {
    setActiveId(Number(event.active.id));
  }, []);
  const handleDragEnd = useCallback(() => setActiveId(null), []);
  const handleSortByCategory = useCallback(async () => {}, []);
  return { activeId, handleDragStart, handleDragEnd, handleSortByCategory };
}
