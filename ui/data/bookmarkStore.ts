// The single holder of the bookmark list. Reads replace the list wholesale; changes write one row
// and then reload, so the board is always a fresh copy of the table in board order.
import { useCallback, useState } from 'react';
import {
  deleteBookmarkRow,
  getAllBookmarks,
  getBookmarksByCategory,
  insertBookmark,
  searchBookmarks,
  updateBookmarkFields,
} from './database';
import { failureText } from './errorText';
import type { Bookmark, BookmarkChanges, NewBookmark } from './types';

export const STORE_ERRORS = {
  load: '加载书签失败',
  filter: '过滤书签失败',
  search: '搜索失败',
  add: '添加书签失败',
  update: '更新书签失败',
  delete: '删除书签失败',
} as const;

export interface BookmarkStore {
  bookmarks: Bookmark[];
  loading: boolean;
  error: string | null;
  setBookmarks(list: Bookmark[]): void;
  loadBookmarks(): Promise<void>;
  filterByCategory(category: string): Promise<void>;
  search(term: string): Promise<void>;
  addBookmark(bookmark: Omit<NewBookmark, 'favicon_url'> & { favicon_url?: string }): Promise<boolean>;
  updateBookmark(id: number, changes: BookmarkChanges): Promise<boolean>;
  deleteBookmark(id: number): Promise<boolean>;
}

export function useBookmarkStore(): BookmarkStore {
  const [bookmarks, setBookmarks] = useState<Bookmark[]>([]);
  // True from the start: the board shows its loading state until the first read has ended.
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  // Only reads touch the loading flag; a read never fails towards its caller.
  const read = useCallback(async (query: () => Promise<Bookmark[]>, failure: string) => {
    setLoading(true);
    try {
      const list = await query();
      setBookmarks(list);
      setError(null);
    } catch (err) {
      setError(failureText(failure, err));
      console.error(err);
    } finally {
      setLoading(false);
    }
  }, []);

  const loadBookmarks = useCallback(() => read(getAllBookmarks, STORE_ERRORS.load), [read]);

  const filterByCategory = useCallback(
    (category: string) =>
      read(() => (category === 'all' ? getAllBookmarks() : getBookmarksByCategory(category)), STORE_ERRORS.filter),
    [read],
  );

  const search = useCallback(
    (term: string) => read(() => (term.trim() === '' ? getAllBookmarks() : searchBookmarks(term)), STORE_ERRORS.search),
    [read],
  );

  // A change that succeeds reports true even when the reload behind it fails: the row was written.
  const change = useCallback(
    async (write: () => Promise<void>, failure: string) => {
      try {
        await write();
      } catch (err) {
        setError(failureText(failure, err));
        console.error(err);
        return false;
      }
      await loadBookmarks();
      return true;
    },
    [loadBookmarks],
  );

  const addBookmark = useCallback(
    (bookmark: Omit<NewBookmark, 'favicon_url'> & { favicon_url?: string }) =>
      change(() => insertBookmark({ ...bookmark, favicon_url: '' }), STORE_ERRORS.add),
    [change],
  );
  const updateBookmark = useCallback(
    (id: number, changes: BookmarkChanges) => change(() => updateBookmarkFields(id, changes), STORE_ERRORS.update),
    [change],
  );
  const deleteBookmark = useCallback(
    (id: number) => change(() => deleteBookmarkRow(id), STORE_ERRORS.delete),
    [change],
  );

  return {
    bookmarks,
    loading,
    error,
    setBookmarks,
    loadBookmarks,
    filterByCategory,
    search,
    addBookmark,
    updateBookmark,
    deleteBookmark,
  };
}
