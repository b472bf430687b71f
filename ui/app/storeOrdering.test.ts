// The real store and ordering hooks over a host that answers asynchronously: whatever the
// interleaving of drops, sorts, changes and host answers, once everything has settled the board
// shows exactly what the database holds.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useBookmarkStore } from '../data/bookmarkStore';
import {
  COUNT_BOARD,
  DELETE_BOOKMARK,
  INSERT_BOOKMARK,
  SELECT_BOARD_IDS,
  SELECT_BOARD_PAGE,
  SELECT_TALLY,
  SELECT_PLACED_BY_ID,
  SELECT_PLACED_BY_URL,
  initDatabase,
} from '../data/database';
import { removeFakeHost, statements } from '../data/fakeHost';
import { installSqlHost, isBatch, isQuery, type SqlHost } from '../data/fakeSqlHost';
import type { Bookmark } from '../data/types';
import { useOrdering } from './ordering';

type Ui = ReturnType<typeof mount>['result'];

function mount() {
  return renderHook(() => {
    const store = useBookmarkStore();
    const ordering = useOrdering(store);
    return { store, ordering };
  });
}

const screenIds = (ui: Ui) => ui.current.store.bookmarks.map((b) => b.id);
const keys = (list: { id: number; sort_order: number }[]) => list.map((b) => [b.id, b.sort_order]);
// What the board holds of each row: the list it reads leaves the two times out.
const onBoard = (list: readonly Bookmark[]) => list.map(({ created_at: _c, updated_at: _u, ...fields }) => fields);

function drop(ui: Ui, active: number, over: number) {
  act(() => ui.current.ordering.handleDragEnd({ active: { id: active }, over: { id: over } }));
}

async function start(titles: string[]) {
  const host = installSqlHost(titles);
  await initDatabase();
  const { result: ui } = mount();
  await act(() => ui.current.store.loadBookmarks());
  host.calls.length = 0;
  return { host, ui };
}

async function settle(host: SqlHost) {
  await act(() => host.idle());
}

let alertSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
});

interface Scenario {
  name: string;
  titles: string[];
  run(host: SqlHost, ui: Ui): Promise<void>;
  order: number[];
}

const five = ['a', 'b', 'c', 'd', 'e'];

const scenarios: Scenario[] = [
  {
    name: 'a delete confirmed while a drop is being written',
    titles: five,
    async run(host, ui) {
      const write = host.hold(isBatch);
      drop(ui, 1, 5);
      expect(screenIds(ui)).toEqual([2, 3, 4, 5, 1]);
      await write.reached;
      void ui.current.store.deleteBookmark(3);
      write.release();
    },
    order: [2, 4, 5, 1],
  },
  {
    name: 'a drop made while a delete is being written',
    titles: five,
    async run(host, ui) {
      const removal = host.hold(isQuery(DELETE_BOOKMARK));
      void ui.current.store.deleteBookmark(3);
      await removal.reached;
      drop(ui, 1, 5);
      expect(screenIds(ui)).toEqual([2, 3, 4, 5, 1]);
      removal.release();
    },
    order: [2, 4, 5, 1],
  },
  {
    name: 'an add confirmed while a drop is being written',
    titles: five.slice(0, 4),
    async run(host, ui) {
      const write = host.hold(isBatch);
      drop(ui, 1, 3);
      await write.reached;
      void ui.current.store.addBookmark({ title: 'n', url: 'https://n.example/', category: '默认' });
      write.release();
    },
    // The new row carries position 0 and, being newest, comes before the first card.
    order: [5, 2, 3, 1, 4],
  },
  {
    name: 'a drop made while an add is being written',
    titles: five.slice(0, 4),
    async run(host, ui) {
      const insert = host.hold(isQuery(INSERT_BOOKMARK));
      void ui.current.store.addBookmark({ title: 'n', url: 'https://n.example/', category: '默认' });
      await insert.reached;
      drop(ui, 1, 3);
      insert.release();
    },
    order: [5, 2, 3, 1, 4],
  },
  {
    name: 'two quick drops',
    titles: five.slice(0, 4),
    async run(host, ui) {
      const write = host.hold(isBatch);
      drop(ui, 1, 4);
      await write.reached;
      drop(ui, 2, 1);
      expect(screenIds(ui)).toEqual([3, 4, 1, 2]);
      write.release();
    },
    order: [3, 4, 1, 2],
  },
  {
    name: "a sort by category, then a drop before the sort's reload",
    titles: ['d', 'c', 'b', 'a'],
    async run(host, ui) {
      const reload = host.hold(isQuery(SELECT_BOARD_PAGE));
      void ui.current.ordering.handleSortByCategory();
      await reload.reached;
      // The board still shows the old order; the drop is made on it.
      expect(screenIds(ui)).toEqual([1, 2, 3, 4]);
      drop(ui, 1, 2);
      reload.release();
    },
    // Sorted 4, 3, 2, 1; the drop then puts 1 where 2 stands.
    order: [4, 3, 1, 2],
  },
  {
    name: 'a failed batch, with a second drop made before it failed',
    titles: five.slice(0, 4),
    async run(host, ui) {
      host.failNext(isBatch, 'disk I/O error');
      const write = host.hold(isBatch);
      drop(ui, 1, 3);
      await write.reached;
      drop(ui, 4, 2);
      expect(screenIds(ui)).toEqual([4, 2, 3, 1]);
      write.release();
    },
    // The first drop is rolled back whole; the second puts 4 where 2 stands in the stored order.
    order: [1, 4, 2, 3],
  },
];

describe('the screen equals the database once everything settles', () => {
  it.each(scenarios)('$name', async ({ titles, run, order }) => {
    const { host, ui } = await start(titles);
    await run(host, ui);
    await settle(host);
    expect(host.order()).toEqual(order);
    expect(screenIds(ui)).toEqual(order);
    expect(keys(ui.current.store.bookmarks)).toEqual(keys(host.rows()));
    expect(ui.current.store.loading).toBe(false);
    expect(ui.current.store.error).toBeNull();
  });

  it('a failed batch is logged, changes nothing stored and takes the board back to the stored order', async () => {
    const { host, ui } = await start(five);
    host.failNext(isBatch, 'disk I/O error');
    drop(ui, 1, 5);
    await settle(host);
    expect(console.error).toHaveBeenCalledWith('更新排序失败:', 'disk I/O error');
    expect(screenIds(ui)).toEqual([1, 2, 3, 4, 5]);
    expect(host.order()).toEqual([1, 2, 3, 4, 5]);
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it('writes one batch per drop holding only the rows whose position changes', async () => {
    const { host, ui } = await start(five);
    drop(ui, 2, 4);
    await settle(host);
    const batches = host.calls.filter(isBatch);
    expect(batches).toHaveLength(1);
    expect(batches[0].args.statements).toEqual([
      { query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [1, 3] },
      { query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [2, 4] },
      { query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [3, 2] },
    ]);
    expect(host.order()).toEqual([1, 3, 4, 2, 5]);
    // No reload after a drop that was stored.
    expect(host.calls.filter(isQuery(SELECT_BOARD_PAGE))).toHaveLength(0);
  });

  it('a failed sort alerts "排序失败" with the reason in plain words, stores nothing and keeps the board as it was', async () => {
    const { host, ui } = await start(['d', 'c', 'b', 'a']);
    host.failNext(isBatch, 'database is locked');
    await act(() => ui.current.ordering.handleSortByCategory());
    await settle(host);
    expect(console.error).toHaveBeenCalledWith('排序失败:', 'database is locked');
    expect(alertSpy).toHaveBeenCalledWith('排序失败: 数据库正被其他程序占用');
    expect(screenIds(ui)).toEqual([1, 2, 3, 4]);
    expect(host.order()).toEqual([1, 2, 3, 4]);
  });
});

describe('after its own change the store reads back only what confirms it', () => {
  const reads = (host: SqlHost) =>
    statements(host.calls.filter((call) => call.cmd === 'plugin:sql|select')).map(([query, values]) => [
      query.replace(/\(\?(, \?)*\)$/, '(…)'),
      values,
    ]);

  it('add, edit and delete on the whole board read one row or the count, never the order, and keep every untouched record', async () => {
    const { host, ui } = await start(five);
    const before = ui.current.store.bookmarks;

    await act(async () => void (await ui.current.store.addBookmark({ title: 'n', url: 'https://n.example/', category: '默认' })));
    await act(async () => void (await ui.current.store.updateBookmark(3, { title: 'c2' })));
    await act(async () => void (await ui.current.store.deleteBookmark(4)));
    await settle(host);

    expect(reads(host)).toEqual([
      [SELECT_PLACED_BY_URL, ['https://n.example/']],
      [SELECT_PLACED_BY_ID, [3]],
      [COUNT_BOARD, []],
    ]);
    const after = ui.current.store.bookmarks;
    expect(onBoard(after)).toEqual(onBoard(host.rows()));
    expect(after.map((b) => b.title)).toEqual(['n', 'a', 'b', 'c2', 'e']);
    for (const id of [1, 2, 5]) expect(after.find((b) => b.id === id)).toBe(before.find((b) => b.id === id));
    expect(after.find((b) => b.id === 3)).not.toBe(before.find((b) => b.id === 3));
    expect(ui.current.store.loading).toBe(false);
  });

  it('a change made while the board is filtered reads the order back and then holds the whole board', async () => {
    const { host, ui } = await start(five);
    await act(() => ui.current.store.filterByCategory('默认'));
    host.calls.length = 0;
    await act(async () => void (await ui.current.store.deleteBookmark(2)));
    await settle(host);
    expect(reads(host).map(([query]) => query)).toEqual([SELECT_BOARD_IDS]);
    expect(onBoard(ui.current.store.bookmarks)).toEqual(onBoard(host.rows()));
    host.calls.length = 0;
    await act(async () => void (await ui.current.store.deleteBookmark(3)));
    await settle(host);
    expect(reads(host).map(([query]) => query)).toEqual([COUNT_BOARD]);
    expect(onBoard(ui.current.store.bookmarks)).toEqual(onBoard(host.rows()));
  });

  it.each([
    ['one row', 1, 'delete', [COUNT_BOARD, SELECT_BOARD_IDS, 'SELECT * FROM bookmarks WHERE id IN (…)']],
    // The whole list again: its first page (short here, so the list ends there) and the board's counts.
    ['more rows than a change makes', 300, 'delete', [COUNT_BOARD, SELECT_BOARD_IDS, SELECT_BOARD_PAGE, SELECT_TALLY]],
    ['one row', 1, 'add', [SELECT_PLACED_BY_URL, SELECT_BOARD_IDS, 'SELECT * FROM bookmarks WHERE id IN (…)']],
    ['one row', 1, 'edit', [SELECT_PLACED_BY_ID, SELECT_BOARD_IDS, 'SELECT * FROM bookmarks WHERE id IN (…)']],
  ] as const)('rows another writer added meanwhile (%s: %i) show after the next %s', async (_name, extra, op, read) => {
    const { host, ui } = await start(five);
    for (let i = 0; i < extra; i++) host.writeElsewhere(INSERT_BOOKMARK, [`o${i}`, `https://o${i}.example/`, '', '默认', '', null]);
    const { store } = ui.current;
    await act(async () => {
      if (op === 'delete') await store.deleteBookmark(2);
      else if (op === 'add') await store.addBookmark({ title: 'n', url: 'https://n.example/', category: '默认' });
      else await store.updateBookmark(2, { title: 'b2' });
    });
    await settle(host);
    expect(reads(host).map(([query]) => query)).toEqual(read);
    expect(onBoard(ui.current.store.bookmarks)).toEqual(onBoard(host.rows()));
    expect(ui.current.store.bookmarks).toHaveLength(host.order().length);
  });
});
