// What a drop and the sort-by-category button do, free of React so the hook stays a thin wrapper
// and the rules can be driven directly. The store decides when each write runs; these rules only
// say what the new order is.
import type { Reorder } from '../data/bookmarkStore';
import { failureText } from '../data/errorText';
import type { Bookmark } from '../data/types';
import { dropPlaces, reorderForDrop, sortByCategory } from './reorder';

/** The part of the bookmark store that ordering uses. */
export interface OrderingStore {
  bookmarks: Bookmark[];
  loadBookmarks(): Promise<void>;
  reorder(change: Reorder): Promise<void>;
  storeOrder(change: Reorder): Promise<void>;
}

export interface OrderingActions {
  /** Reorders the board at once; resolves when its position writes (and any recovery) are done. */
  drop(activeId: string | number, overId: string | number | null | undefined): Promise<void>;
  sortByCategory(): Promise<void>;
}

/** `currentStore` is read at the moment of each action, so a drop starts from the list on screen. */
export function createOrderingActions(currentStore: () => OrderingStore): OrderingActions {
  return {
    drop(activeId, overId) {
      const store = currentStore();
      if (!dropPlaces(store.bookmarks, activeId, overId)) return Promise.resolve();
      // The move is applied to the list as stored when its write runs: that is the list the screen
      // shows it over, even when a reload or an earlier drop has changed it meanwhile. The store
      // applies it to the same list more than once (for its write and for each showing); the last
      // result is kept for that.
      let given: readonly Bookmark[] | null = null;
      let made: Bookmark[] | null = null;
      const move: Reorder = (list) => {
        if (list !== given) {
          given = list;
          made = reorderForDrop(list, activeId, overId);
        }
        return made;
      };
      return store.reorder(move).catch(async (error: unknown) => {
        console.error('更新排序失败:', error);
        await store.loadBookmarks();
      });
    },

    sortByCategory() {
      return currentStore()
        .storeOrder(sortByCategory)
        .then(
          () => window.alert('已按分类排序'),
          (error: unknown) => {
            console.error('排序失败:', error);
            window.alert(failureText('排序失败', error));
          },
        );
    },
  };
}
