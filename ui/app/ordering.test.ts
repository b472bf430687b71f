import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bookmark, SortOrderEntry } from '../data/types';
import { createOrderingActions, type OrderingStore } from './orderingActions';
import { moveItem, reorderForDrop, sortByCategory } from './reorder';

const writes = vi.hoisted(() => ({ impl: null as null | ((entries: SortOrderEntry[]) => Promise<void>) }));
vi.mock('../data/database', () => ({
  updateSortOrders: (entries: SortOrderEntry[]) => (writes.impl ? writes.impl(entries) : Promise.resolve()),
}));
// Imported after the mock is declared; vitest hoists vi.mock above every import.
import { useOrdering } from './ordering';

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

/** A store double holding a list like the real one: setBookmarks replaces it, every call is logged. */
function fakeStore(initial: Bookmark[]) {
  const log: string[] = [];
  const store: OrderingStore = {
    bookmarks: initial,
    setBookmarks: vi.fn((list: Bookmark[]) => {
      log.push(`set ${ids(list).join(',')}`);
      store.bookmarks = list;
    }),
    loadBookmarks: vi.fn(async () => {
      log.push('load');
    }),
  };
  return { store, log };
}

/** A position writer whose runs finish only when the test says so. */
function controlledWriter(log: string[]) {
  const pending: { entries: SortOrderEntry[]; resolve(): void; reject(e: unknown): void }[] = [];
  const write = vi.fn(
    (entries: SortOrderEntry[]) =>
      new Promise<void>((resolve, reject) => {
        log.push(`write start ${entries.map((e) => `${e.id}:${e.sort_order}`).join(',')}`);
        pending.push({
          entries,
          resolve: () => {
            log.push('write done');
            resolve();
          },
          reject,
        });
      }),
  );
  return { write, pending };
}

const flush = () => new Promise<void>((r) => setTimeout(r, 0));

let consoleError: ReturnType<typeof vi.spyOn>;
let alertSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  writes.impl = null;
});

describe('reorder rules', () => {
  it.each([
    { name: 'first onto third', from: 0, to: 2, want: [2, 3, 1, 4] },
    { name: 'fourth onto first', from: 3, to: 0, want: [4, 1, 2, 3] },
    { name: 'second onto fourth', from: 1, to: 3, want: [1, 3, 4, 2] },
    { name: 'onto the neighbour before', from: 2, to: 1, want: [1, 3, 2, 4] },
  ])('moveItem: $name', ({ from, to, want }) => {
    const list = [1, 2, 3, 4];
    expect(moveItem(list, from, to)).toEqual(want);
    expect(list).toEqual([1, 2, 3, 4]);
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
  it('shows the new order first, then writes every row once, with no reload or message', async () => {
    const { store, log } = fakeStore(four());
    const { write, pending } = controlledWriter(log);
    const done = createOrderingActions(() => store, write).drop(1, 3);
    await flush();
    expect(log).toEqual(['set 2,3,1,4', 'write start 2:0,3:1,1:2,4:3']);
    pending[0].resolve();
    await done;
    expect(store.loadBookmarks).not.toHaveBeenCalled();
    expect(consoleError).not.toHaveBeenCalled();
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it('on a failing write logs "更新排序失败:" with the error and reloads, without a dialog', async () => {
    const { store, log } = fakeStore(four());
    const { write, pending } = controlledWriter(log);
    const done = createOrderingActions(() => store, write).drop(4, 1);
    await flush();
    expect(ids(store.bookmarks)).toEqual([4, 1, 2, 3]);
    pending[0].reject('database is locked');
    await done;
    expect(consoleError).toHaveBeenCalledWith('更新排序失败:', 'database is locked');
    expect(log.at(-1)).toBe('load');
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it.each([
    { name: 'onto itself', over: 2 },
    { name: 'without a target', over: null },
  ])('$name touches neither the board nor the database', async ({ over }) => {
    const { store } = fakeStore(four());
    const write = vi.fn(async () => {});
    await createOrderingActions(() => store, write).drop(2, over);
    expect(store.setBookmarks).not.toHaveBeenCalled();
    expect(write).not.toHaveBeenCalled();
  });

  it('runs the writes of two quick drops one after another, each with its own full list', async () => {
    const { store, log } = fakeStore(four());
    const { write, pending } = controlledWriter(log);
    const actions = createOrderingActions(() => store, write);
    const first = actions.drop(1, 3); // 2,3,1,4
    const second = actions.drop(4, 2); // 4,2,3,1
    await flush();
    // Both drops show at once; only the first run's writes have started.
    expect(log).toEqual(['set 2,3,1,4', 'set 4,2,3,1', 'write start 2:0,3:1,1:2,4:3']);
    pending[0].resolve();
    await first;
    await flush();
    expect(log.slice(3)).toEqual(['write done', 'write start 4:0,2:1,3:2,1:3']);
    pending[1].resolve();
    await second;
    expect(write).toHaveBeenCalledTimes(2);
  });

  it('a failed run still lets the next drop write, after the recovery reload', async () => {
    const { store, log } = fakeStore(four());
    const { write, pending } = controlledWriter(log);
    const actions = createOrderingActions(() => store, write);
    const first = actions.drop(1, 2);
    const second = actions.drop(3, 1);
    await flush();
    pending[0].reject('disk I/O error');
    await first;
    await flush();
    expect(log.slice(2)).toEqual(['write start 2:0,1:1,3:2,4:3', 'load', 'write start 2:0,3:1,1:2,4:3']);
    pending[1].resolve();
    await second;
    expect(consoleError).toHaveBeenCalledTimes(1);
  });
});

describe('sort by category', () => {
  it('writes the sorted positions, reloads, then confirms, without touching the board first', async () => {
    const list = [bookmark(1, 'b', '工作'), bookmark(2, 'a', '学习'), bookmark(3, 'a', '工作')];
    const { store, log } = fakeStore(list);
    const { write, pending } = controlledWriter(log);
    alertSpy.mockImplementation((text?: string) => void log.push(`alert ${text}`));
    const done = createOrderingActions(() => store, write).sortByCategory();
    await flush();
    const expected = sortByCategory(list).map((b) => `${b.id}:${b.sort_order}`).join(',');
    expect(log).toEqual([`write start ${expected}`]);
    pending[0].resolve();
    await done;
    expect(log.slice(1)).toEqual(['write done', 'load', 'alert 已按分类排序']);
    expect(store.setBookmarks).not.toHaveBeenCalled();
  });

  it('on an empty board writes nothing, reloads and confirms', async () => {
    const { store } = fakeStore([]);
    const write = vi.fn(async () => {});
    await createOrderingActions(() => store, write).sortByCategory();
    expect(write).toHaveBeenCalledWith([]);
    expect(store.loadBookmarks).toHaveBeenCalledTimes(1);
    expect(alertSpy).toHaveBeenCalledWith('已按分类排序');
  });

  it('on a failing write logs "排序失败:", alerts "排序失败" with the reason and does not reload', async () => {
    const { store } = fakeStore(four());
    const write = vi.fn(async () => {
      throw 'constraint failed';
    });
    await createOrderingActions(() => store, write).sortByCategory();
    expect(consoleError).toHaveBeenCalledWith('排序失败:', 'constraint failed');
    expect(alertSpy).toHaveBeenCalledWith('排序失败: constraint failed');
    expect(alertSpy).toHaveBeenCalledTimes(1);
    expect(store.loadBookmarks).not.toHaveBeenCalled();
  });

  it('waits for the writes of a drop still in progress before writing its own', async () => {
    const { store, log } = fakeStore(four());
    const { write, pending } = controlledWriter(log);
    const actions = createOrderingActions(() => store, write);
    const drop = actions.drop(1, 3);
    const sort = actions.sortByCategory();
    await flush();
    expect(write).toHaveBeenCalledTimes(1);
    pending[0].resolve();
    await drop;
    await flush();
    expect(write).toHaveBeenCalledTimes(2);
    pending[1].resolve();
    await sort;
    expect(log.at(-1)).toBe('load');
  });
});

describe('useOrdering', () => {
  it('tracks the dragged id, clears it on drop and writes through the database module', async () => {
    const { store } = fakeStore(four());
    const seen: SortOrderEntry[][] = [];
    writes.impl = async (entries) => void seen.push(entries);
    const { result, rerender } = renderHook(({ s }) => useOrdering(s), { initialProps: { s: store } });
    const { handleDragEnd, handleSortByCategory } = result.current;

    act(() => result.current.handleDragStart({ active: { id: 3 } }));
    expect(result.current.activeId).toBe(3);
    await act(async () => {
      result.current.handleDragEnd({ active: { id: 3 }, over: { id: 1 } });
      await flush();
    });
    expect(result.current.activeId).toBeNull();
    expect(ids(store.bookmarks)).toEqual([3, 1, 2, 4]);
    expect(seen).toEqual([[{ id: 3, sort_order: 0 }, { id: 1, sort_order: 1 }, { id: 2, sort_order: 2 }, { id: 4, sort_order: 3 }]]);

    // The handlers keep their identity across renders and read the newest store.
    const other = fakeStore([bookmark(8), bookmark(9)]).store;
    rerender({ s: other });
    expect(result.current.handleDragEnd).toBe(handleDragEnd);
    expect(result.current.handleSortByCategory).toBe(handleSortByCategory);
    await act(async () => {
      result.current.handleDragEnd({ active: { id: 9 }, over: { id: 8 } });
      await flush();
    });
    expect(ids(other.bookmarks)).toEqual([9, 8]);
  });
});
