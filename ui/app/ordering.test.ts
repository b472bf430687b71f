import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Reorder } from '../data/bookmarkStore';
import type { Bookmark } from '../data/types';
import { createOrderingActions, type OrderingStore } from './orderingActions';
import { useOrdering } from './ordering';
import { reorderForDrop, sortByCategory } from './reorder';

function bookmark(id: number, title = `t${id}`, category = '默认', sort_order = id - 1): Bookmark {
  return {
    id,
    title,
    url: `https://example${id}.test/`,
    favicon_url: null,
    category,
    description: null,
    sort_order,
    created_at: '2026-01-01 00:00:00',
    updated_at: '2026-01-01 00:00:00',
    preferred_browser: null,
  };
}

const four = () => [bookmark(1), bookmark(2), bookmark(3), bookmark(4)];
const ids = (list: readonly Bookmark[]) => list.map((b) => b.id);
const orders = (list: readonly Bookmark[]) => list.map((b) => b.sort_order);

/**
 * A store double: `reorder` applies the change to its list at once and then settles as `outcome`
 * says; `storeOrder` applies it when it settles. Every call is logged.
 */
function fakeStore(initial: Bookmark[], outcome: () => Promise<void> = async () => {}) {
  const log: string[] = [];
  const store: OrderingStore = {
    bookmarks: initial,
    loadBookmarks: vi.fn(async () => {
      log.push('load');
    }),
    reorder: vi.fn(async (change: Reorder) => {
      const next = change(store.bookmarks);
      if (next) store.bookmarks = next;
      log.push(`reorder ${ids(store.bookmarks).join(',')}`);
      await outcome();
    }),
    storeOrder: vi.fn(async (change: Reorder) => {
      await outcome();
      const next = change(store.bookmarks);
      if (next) store.bookmarks = next;
      log.push(`stored ${orders(store.bookmarks).join(',')} ${ids(store.bookmarks).join(',')}`);
    }),
  };
  return { store, log };
}

let alertSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
});

describe('reorder rules', () => {
  it.each([
    { name: 'first onto third', from: 0, to: 2, want: [2, 3, 1, 4] },
    { name: 'fourth onto first', from: 3, to: 0, want: [4, 1, 2, 3] },
    { name: 'second onto fourth', from: 1, to: 3, want: [1, 3, 4, 2] },
    { name: 'onto the neighbour before', from: 2, to: 1, want: [1, 3, 2, 4] },
  ])('a drop moves the card out and in again: $name', ({ from, to, want }) => {
    const list = four();
    expect(ids(reorderForDrop(list, list[from].id, list[to].id)!)).toEqual(want);
    expect(ids(list)).toEqual([1, 2, 3, 4]);
  });

  it('a drop of the first of four onto the third gives second, third, first, fourth numbered 0..3', () => {
    const list = four().map((b) => ({ ...b, sort_order: 7 }));
    const next = reorderForDrop(list, 1, 3)!;
    expect(ids(next)).toEqual([2, 3, 1, 4]);
    expect(orders(next)).toEqual([0, 1, 2, 3]);
    // Only sort_order changes on the copies.
    expect(next[2]).toEqual({ ...list[0], sort_order: 2 });
    expect(orders(list)).toEqual([7, 7, 7, 7]);
  });

  it('renumbers the whole list even when old keys were shared (new rows all carry 0)', () => {
    const list = [bookmark(9, 'new', '默认', 0), ...four().map((b, i) => ({ ...b, sort_order: i }))];
    const next = reorderForDrop(list, 4, 9)!;
    expect(ids(next)).toEqual([4, 9, 1, 2, 3]);
    expect(orders(next)).toEqual([0, 1, 2, 3, 4]);
  });

  it.each([
    { name: 'no target', over: null },
    { name: 'target undefined', over: undefined },
    { name: 'onto itself', over: 2 },
    { name: 'target gone from the list', over: 99 },
  ])('a drop changes nothing: $name', ({ over }) => {
    expect(reorderForDrop(four(), 2, over)).toBeNull();
  });

  it('a dragged id that is gone changes nothing', () => {
    expect(reorderForDrop(four(), 42, 1)).toBeNull();
  });

  it('ids named as texts by the drag facility find the same cards', () => {
    expect(ids(reorderForDrop(four(), '1', '3')!)).toEqual([2, 3, 1, 4]);
    expect(reorderForDrop(four(), '1', 'x')).toBeNull();
  });

  it('matches string ids from the drag facility against numeric bookmark ids', () => {
    expect(ids(reorderForDrop(four(), '1', '3')!)).toEqual([2, 3, 1, 4]);
  });
});

describe('category sort', () => {
  it('orders categories, then titles, by locale collation, keeping equal keys in their order', () => {
    const list = [
      bookmark(1, 'zeta', 'b'),
      bookmark(2, 'Alpha', 'B'),
      bookmark(3, 'same', 'a'),
      bookmark(4, 'beta', 'b'),
      bookmark(5, 'same', 'a'),
      bookmark(6, 'alpha', 'b'),
      bookmark(7, 'same', 'a'),
    ];
    const sorted = sortByCategory(list);
    // Locale collation puts "a" before "b" before "B" (code units would put "B" first), and
    // "alpha" before "beta" before "zeta"; the three equal "a"/"same" rows keep 3, 5, 7.
    expect(ids(sorted)).toEqual([3, 5, 7, 6, 4, 1, 2]);
    expect(orders(sorted)).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('keeps the previous order among rows with equal category and title, whatever it was', () => {
    const forward = [bookmark(1, 'x', 'c'), bookmark(2, 'x', 'c'), bookmark(3, 'x', 'c')];
    expect(ids(sortByCategory(forward))).toEqual([1, 2, 3]);
    expect(ids(sortByCategory(forward.slice().reverse()))).toEqual([3, 2, 1]);
  });
});

describe('drop', () => {
  it('hands the store the move, which it shows at once; no reload and no message on success', async () => {
    const { store, log } = fakeStore(four());
    await createOrderingActions(() => store).drop(1, 3);
    expect(log).toEqual(['reorder 2,3,1,4']);
    expect(orders(store.bookmarks)).toEqual([0, 1, 2, 3]);
    expect(console.error).not.toHaveBeenCalled();
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it('on a failing write logs "更新排序失败:" with the error and reloads, without a dialog', async () => {
    const { store, log } = fakeStore(four(), async () => {
      throw 'database is locked';
    });
    await createOrderingActions(() => store).drop(4, 1);
    expect(console.error).toHaveBeenCalledWith('更新排序失败:', 'database is locked');
    expect(log).toEqual(['reorder 4,1,2,3', 'load']);
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'onto itself', active: 2, over: 2 },
    { name: 'without a target', active: 2, over: null },
    { name: 'of a card no longer on the board', active: 7, over: 1 },
  ])('$name touches neither the board nor the database', async ({ active, over }) => {
    const { store } = fakeStore(four());
    await createOrderingActions(() => store).drop(active, over);
    expect(store.reorder).not.toHaveBeenCalled();
  });

  it('the move it hands over applies to whatever list it is given, by ids', async () => {
    const { store } = fakeStore(four());
    await createOrderingActions(() => store).drop(1, 3);
    const move = vi.mocked(store.reorder).mock.calls[0][0];
    expect(ids(move([bookmark(3), bookmark(2), bookmark(1)])!)).toEqual([1, 3, 2]);
    expect(move([bookmark(2), bookmark(3)])).toBeNull();
  });
});

describe('sort by category', () => {
  it('has the store write the sorted positions and reload, then confirms', async () => {
    const list = [bookmark(1, 'b', '工作'), bookmark(2, 'a', '学习'), bookmark(3, 'a', '工作')];
    const { store, log } = fakeStore(list);
    alertSpy.mockImplementation((text?: string) => void log.push(`alert ${text}`));
    await createOrderingActions(() => store).sortByCategory();
    expect(log).toEqual([`stored 0,1,2 ${ids(sortByCategory(list)).join(',')}`, 'alert 已按分类排序']);
    expect(store.reorder).not.toHaveBeenCalled();
  });

  it('on a failing write logs "排序失败:", alerts "排序失败" with the reason and does not reload', async () => {
    const { store } = fakeStore(four(), async () => {
      throw 'constraint failed';
    });
    await createOrderingActions(() => store).sortByCategory();
    expect(console.error).toHaveBeenCalledWith('排序失败:', 'constraint failed');
    expect(alertSpy).toHaveBeenCalledWith('排序失败: constraint failed');
    expect(alertSpy).toHaveBeenCalledTimes(1);
    expect(store.loadBookmarks).not.toHaveBeenCalled();
  });
});

describe('useOrdering', () => {
  it('tracks the dragged id, clears it on drop, and keeps its handlers while reading the newest store', async () => {
    const { store } = fakeStore(four());
    const { result, rerender } = renderHook(({ s }) => useOrdering(s), { initialProps: { s: store } });
    const { handleDragEnd, handleSortByCategory } = result.current;

    act(() => result.current.handleDragStart({ active: { id: 3 } }));
    expect(result.current.activeId).toBe(3);
    act(() => result.current.handleDragEnd({ active: { id: 3 }, over: { id: 1 } }));
    expect(result.current.activeId).toBeNull();
    expect(ids(store.bookmarks)).toEqual([3, 1, 2, 4]);

    const other = fakeStore([bookmark(8), bookmark(9)]).store;
    rerender({ s: other });
    expect(result.current.handleDragEnd).toBe(handleDragEnd);
    expect(result.current.handleSortByCategory).toBe(handleSortByCategory);
    act(() => result.current.handleDragEnd({ active: { id: 9 }, over: { id: 8 } }));
    expect(ids(other.bookmarks)).toEqual([9, 8]);
  });
});
