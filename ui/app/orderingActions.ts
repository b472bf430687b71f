// What a drop and the sort-by-category button do to the store and the database, free of React so
// the hook stays a thin wrapper and the rules can be driven directly.
import { failureText } from '../data/errorText';
import type { Bookmark, SortOrderEntry } from '../data/types';
import { reorderForDrop, sortByCategory, sortOrderEntries } from './reorder';
import { createSerialQueue, type SerialQueue } from './serialQueue';

/** The part of the bookmark store that ordering uses. */
export interface OrderingStore {
  bookmarks: Bookmark[];
  setBookmarks(list: Bookmark[]): void;
  loadBookmarks(): Promise<void>;
}

export type WriteSortOrders = (entries: SortOrderEntry[]) => Promise<void>;

export interface OrderingActions {
  /** Reorders the board at once; resolves when its position writes (and any recovery) are done. */
  drop(activeId: string | number, overId: string | number | null | undefined): Promise<void>;
  sortByCategory(): Promise<void>;
}

/**
 * `currentStore` is read at the moment of each action, so a drop always starts from the list on
 * screen. Every write run goes through one queue: a drop's writes, and a sort's writes with its
 * reload, start only after the previous run has settled, so runs never interleave at the host.
 */
export function createOrderingActions(
  currentStore: () => OrderingStore,
  writeSortOrders: WriteSortOrders,
  queue: SerialQueue = createSerialQueue(),
): OrderingActions {
  return {
    drop(activeId, overId) {
      const store = currentStore();
      const next = reorderForDrop(store.bookmarks, activeId, overId);
      if (!next) return Promise.resolve();
      store.setBookmarks(next);
      const entries = sortOrderEntries(next);
      return queue.run(async () => {
        try {
          await writeSortOrders(entries);
        } catch (error) {
          console.error('更新排序失败:', error);
          await store.loadBookmarks();
        }
      });
    },

    sortByCategory() {
      const store = currentStore();
      return queue.run(async () => {
        try {
          const sorted = sortByCategory(store.bookmarks);
          await writeSortOrders(sortOrderEntries(sorted));
        } catch (error) {
          console.error('排序失败:', error);
          window.alert(failureText('排序失败', error));
          return;
        }
        await store.loadBookmarks();
        window.alert('已按分类排序');
      });
    },
  };
}
