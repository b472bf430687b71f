import { act, renderHook } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { alignIds, changedPositions, useBookmarkStore } from './bookmarkStore';
import { renumber } from '../app/reorder';
import { listTally } from './listTally';
import { bookmarkTags } from './tags';
import { FIRST_PAGE_ROWS, initDatabase, SHOW_FIRST_PAGE_FROM, SELECT_TALLY, SEARCH_TAGGED, SELECT_BY_CATEGORY_TAGGED, SELECT_BOARD_PAGE_TAGGED, SELECT_TAG_COUNTS } from './database';
import { installFakeHost, removeFakeHost, sqlAnswer, statements, type HostAnswer, type HostCall } from './fakeHost';
import type { Bookmark } from './types';

const row = (id: number, title = `b${id}`): Bookmark => ({
  id,
  title,
  url: `https://s${id}.example/`,
  favicon_url: '',
  category: '工作',
  description: null,
  sort_order: 0,
  created_at: '2025-01-01 00:00:00',
  updated_at: '2025-01-01 00:00:00',
  preferred_browser: null,
});

// One host for the whole file; each test swaps the answer.
let answer: HostAnswer = sqlAnswer;
let calls: HostCall[] = [];
beforeAll(async () => {
  calls = installFakeHost((call) => answer(call));
  // Runs before the per-test console spies: the start-up line would otherwise reach the output.
  vi.spyOn(console, 'log').mockImplementation(() => {});
  await initDatabase();
});
afterAll(() => removeFakeHost());

beforeEach(() => {
  calls.length = 0;
  answer = sqlAnswer;
});

/** Answers selects with `rows`, fails statements that start with `failPrefix`. */
function table(rows: Bookmark[], failPrefix?: string): HostAnswer {
  return (call) => {
    const query = String(call.args.query ?? '');
    if (failPrefix && query.startsWith(failPrefix)) throw `refused: ${failPrefix}`;
    if (call.cmd === 'plugin:sql|select') return rows;
    return sqlAnswer(call);
  };
}

describe('useBookmarkStore', () => {
  it('starts with an empty list, loading and no error', () => {
    const { result } = renderHook(() => useBookmarkStore());
    expect(result.current.bookmarks).toEqual([]);
    expect(result.current.loading).toBe(true);
    expect(result.current.error).toBeNull();
    expect(calls).toEqual([]);
  });

  it('raises loading during a read and lowers it after; a failed read keeps the list and sets its text', async () => {
    const { result } = renderHook(() => useBookmarkStore());
    answer = table([row(1), row(2)]);
    await act(() => result.current.loadBookmarks());
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([1, 2]);
    expect(result.current.loading).toBe(false);

    // Every page asked for is held, then refused.
    const refusals: (() => void)[] = [];
    const release = () => refusals.forEach((refuse) => refuse());
    answer = (call) =>
      call.cmd === 'plugin:sql|select' ? new Promise((_, reject) => refusals.push(() => reject('boom'))) : null;
    let pending!: Promise<void>;
    act(() => {
      pending = result.current.loadBookmarks();
    });
    await vi.waitFor(() => expect(refusals.length).toBeGreaterThan(0));
    // The read starts in its turn of the store's queue, a few tasks after the call.
    await vi.waitFor(() => expect(result.current.loading).toBe(true));
    await act(async () => {
      release();
      await pending;
    });
    expect(result.current.loading).toBe(false);
    expect(result.current.error).toBe('加载书签失败: boom');
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([1, 2]);
    expect(console.error).toHaveBeenCalledWith('boom');
  });

  // The host has the tag tables, so every read carries each row's tags.
  const page = SELECT_BOARD_PAGE_TAGGED;
  // The whole (here empty) list: the tags' counts, its short first page and the board's counts; a
  // first page that may be shown alone is read alone, and a short one ends the list.
  const wholeList = [
    [SELECT_TAG_COUNTS, []],
    [page, [FIRST_PAGE_ROWS, 0]],
    [SELECT_TALLY, []],
  ];
  it.each([
    ['filterByCategory', 'all', wholeList, '过滤书签失败'],
    [
      'filterByCategory',
      'All',
      [[SELECT_BY_CATEGORY_TAGGED, ['All']]],
      '过滤书签失败',
    ],
    ['search', '   ', wholeList, '搜索失败'],
    [
      'search',
      ' doc',
      [[SEARCH_TAGGED, ['% doc%', '% doc%']]],
      '搜索失败',
    ],
  ] as const)('%s(%j) reads with the right queries and fails with its own text', async (op, arg, sent, text) => {
    const { result } = renderHook(() => useBookmarkStore());
    await act(() => result.current[op](arg));
    expect(statements(calls)).toEqual(sent);
    answer = table([], 'SELECT');
    await act(() => result.current[op](arg));
    expect(result.current.error).toBe(`${text}: refused: SELECT`);
    expect(result.current.loading).toBe(false);
  });

  it('a board longer than a page shows its first page with the whole board’s counts while the rest is read, or goes back when the rest fails', async () => {
    // Long enough to show its first page first; a shorter one is read whole before it shows.
    const board: Bookmark[] = Array.from({ length: SHOW_FIRST_PAGE_FROM + 3 }, (_, i) => ({ ...row(i + 1), category: i % 2 ? '工作' : '学习', sort_order: i }));
    // Tags on the first page and in the rest, as the list reads them: by id, named by the counts.
    board[0] = { ...board[0], tag_ids: '7,3' };
    board[FIRST_PAGE_ROWS + 1] = { ...board[FIRST_PAGE_ROWS + 1], tag_ids: '3' };
    const tagsShown = () => [0, FIRST_PAGE_ROWS + 1].map((i) => [...bookmarkTags(result.current.store.bookmarks[i])]);
    let hold: { release(): void } | null = null;
    let failRest = false;
    answer = (call) => {
      const query = String(call.args.query ?? '');
      if (query === SELECT_TALLY) {
        return [
          { category: '工作', link_status: null, count: Math.floor(board.length / 2), last: null },
          { category: '学习', link_status: null, count: Math.ceil(board.length / 2), last: null },
        ];
      }
      if (query === SELECT_TAG_COUNTS) {
        return [
          { id: 7, name: '七', key: '七', count: 1 },
          { id: 3, name: 'Three', key: 'three', count: 2 },
        ];
      }
      if (call.cmd !== 'plugin:sql|select') return sqlAnswer(call);
      const [limit, offset] = call.args.values as number[];
      if (offset !== FIRST_PAGE_ROWS) return board.slice(offset, offset + limit);
      // The second page waits until the test has looked at the first.
      return new Promise((resolve, reject) => {
        hold = { release: () => (failRest ? reject('gone') : resolve(board.slice(offset, offset + limit))) };
      });
    };
    const { result } = renderHook(() => {
      const store = useBookmarkStore();
      return { store, tally: listTally(store.bookmarks) };
    });
    for (const fail of [false, true]) {
      failRest = fail;
      hold = null;
      let pending!: Promise<void>;
      act(() => {
        pending = result.current.store.loadBookmarks();
      });
      await vi.waitFor(() => expect(result.current.store.bookmarks).toHaveLength(fail ? board.length : FIRST_PAGE_ROWS));
      if (fail) await vi.waitFor(() => expect(result.current.store.bookmarks).toHaveLength(FIRST_PAGE_ROWS));
      expect(result.current.store.loading).toBe(false);
      expect(result.current.store.bookmarks).toEqual(board.slice(0, FIRST_PAGE_ROWS));
      expect(bookmarkTags(result.current.store.bookmarks[0])).toEqual(['七', 'Three']);
      // The chips count the whole board from the start.
      expect(Object.fromEntries(result.current.tally.categories)).toEqual({ 工作: Math.floor(board.length / 2), 学习: Math.ceil(board.length / 2) });
      await vi.waitFor(() => expect(hold).not.toBeNull());
      await act(async () => {
        hold!.release();
        await pending;
      });
      // Whole, or, when the rest failed, the whole list read the time before.
      expect(result.current.store.bookmarks).toEqual(board);
      expect(tagsShown()).toEqual([['七', 'Three'], ['Three']]);
      expect(result.current.store.error).toBe(fail ? '加载书签失败: gone' : null);
      expect(Object.fromEntries(result.current.tally.categories)).toEqual({ 工作: Math.floor(board.length / 2), 学习: Math.ceil(board.length / 2) });
    }
  });

  it('a failed add leaves the list, sets "添加书签失败" with the reason, reloads nothing and resolves false', async () => {
    const { result } = renderHook(() => useBookmarkStore());
    answer = table([row(1)]);
    await act(() => result.current.loadBookmarks());
    calls.length = 0;
    answer = table([row(1), row(2)], 'INSERT');
    let ok: boolean | undefined;
    await act(async () => {
      ok = await result.current.addBookmark({ title: 't', url: 'https://s1.example/', category: '工作' });
    });
    expect(ok).toBe(false);
    expect(result.current.error).toBe('添加书签失败: refused: INSERT');
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([1]);
    expect(result.current.loading).toBe(false);
    expect(statements(calls).map(([q]) => q.split(' ')[0])).toEqual(['INSERT']);
    expect(console.error).toHaveBeenCalledWith('refused: INSERT');
  });

  it('a successful add with a failing reload resolves true and shows "加载书签失败"; the next good change clears it', async () => {
    const { result } = renderHook(() => useBookmarkStore());
    answer = table([row(1)]);
    await act(() => result.current.loadBookmarks());
    answer = table([], 'SELECT');
    let ok: boolean | undefined;
    await act(async () => {
      ok = await result.current.addBookmark({ title: 't', url: 'u', category: 'c', favicon_url: 'ignored' } as never);
    });
    expect(ok).toBe(true);
    expect(result.current.error).toBe('加载书签失败: refused: SELECT');
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([1]);
    // The store always writes an empty icon address, whatever the caller passed.
    const insert = statements(calls).find(([q]) => q.startsWith('INSERT'))!;
    expect(insert[1][2]).toBe('');

    answer = table([row(1), row(3)]);
    await act(async () => {
      ok = await result.current.deleteBookmark(2);
    });
    expect(ok).toBe(true);
    expect(result.current.error).toBeNull();
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([1, 3]);
  });

  it.each([
    ['updateBookmark', (s: ReturnType<typeof useBookmarkStore>) => s.updateBookmark(4, { title: 'x' }), 'UPDATE', '更新书签失败'],
    ['deleteBookmark', (s: ReturnType<typeof useBookmarkStore>) => s.deleteBookmark(4), 'DELETE', '删除书签失败'],
  ])('%s failing resolves false with its own text and no reload', async (_name, run, prefix, text) => {
    const { result } = renderHook(() => useBookmarkStore());
    answer = table([row(4)]);
    await act(() => result.current.loadBookmarks());
    calls.length = 0;
    answer = table([], prefix);
    let ok: boolean | undefined;
    await act(async () => {
      ok = await run(result.current);
    });
    expect(ok).toBe(false);
    expect(result.current.error).toBe(`${text}: refused: ${prefix}`);
    expect(statements(calls)).toHaveLength(1);
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([4]);
  });

  it('setBookmarks replaces the list without touching the flags, and the operations stay the same functions', async () => {
    const { result, rerender } = renderHook(() => useBookmarkStore());
    answer = table([], 'SELECT');
    await act(() => result.current.loadBookmarks());
    const before = result.current;
    act(() => result.current.setBookmarks([row(2), row(1)]));
    expect(result.current.bookmarks.map((b) => b.id)).toEqual([2, 1]);
    expect(result.current.error).toBe('加载书签失败: refused: SELECT');
    expect(result.current.loading).toBe(false);
    rerender();
    for (const key of ['loadBookmarks', 'addBookmark', 'updateBookmark', 'deleteBookmark', 'setBookmarks'] as const) {
      expect(result.current[key]).toBe(before[key]);
    }
  });
});

describe('alignIds', () => {
  const rec = (id: number) => ({ id }) as Bookmark;
  const held = [1, 2, 3, 4, 5, 6].map(rec);
  // What the walk must agree with: a plain lookup of every id.
  const byLookup = (ids: number[], reread: number[]) =>
    ids.map((id) => (reread.includes(id) ? undefined : held.find((bookmark) => bookmark.id === id)));
  it.each([
    ['nothing changed', [1, 2, 3, 4, 5, 6], []],
    ['the first deleted', [2, 3, 4, 5, 6], []],
    ['one in the middle deleted', [1, 2, 4, 5, 6], []],
    ['the last deleted', [1, 2, 3, 4, 5], []],
    ['two neighbours deleted', [1, 4, 5, 6], []],
    ['one added at the front', [9, 1, 2, 3, 4, 5, 6], []],
    ['one added at the end', [1, 2, 3, 4, 5, 6, 9], []],
    ['one moved far up', [6, 1, 2, 3, 4, 5], []],
    ['one moved far down', [2, 3, 4, 5, 6, 1], []],
    ['reversed', [6, 5, 4, 3, 2, 1], []],
    ['one rewritten', [1, 2, 3, 4, 5, 6], [3]],
    ['an unknown id only', [42], []],
    ['empty', [], []],
  ])('%s', (_name, ids, reread) => {
    const aligned = alignIds(ids, held, new Set(reread));
    expect(aligned).toEqual(byLookup(ids, reread));
    // The very same objects, so memoised cards stay.
    aligned.forEach((record, i) => record && expect(record).toBe(held[held.findIndex((b) => b.id === ids[i])]));
  });
});

describe('changedPositions', () => {
  const list = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ id: i + 1, title: `t${i}`, url: `u${i}`, sort_order: i }) as Bookmark);
  // What it must equal: every record of the new list whose stored key differs, in the new list's order.
  const plain = (before: readonly Bookmark[], after: readonly Bookmark[]) => {
    const stored = new Map(before.map((b) => [b.id, b.sort_order]));
    return after.filter((b) => stored.get(b.id) !== b.sort_order).map((b) => ({ id: b.id, sort_order: b.sort_order }));
  };
  const move = (l: Bookmark[], from: number, to: number) => {
    const next = l.slice();
    next.splice(to, 0, next.splice(from, 1)[0]);
    return renumber(next);
  };
  it.each<[string, (l: Bookmark[]) => Bookmark[]]>([
    ['a short move', (l) => move(l, 0, 2)],
    ['a move from the end to the front', (l) => move(l, l.length - 1, 0)],
    ['nothing moved', (l) => renumber(l)],
    ['copies with the same keys', (l) => l.map((b) => ({ ...b }))],
    ['a record new to the stored list', (l) => [...l, { ...l[0], id: 999, sort_order: l.length }]],
    ['keys that were shared', (l) => renumber(l.map((b) => ({ ...b, sort_order: 0 })))],
    ['a shorter list', (l) => renumber(l.slice(3))],
  ])('writes only what changed: %s', (_name, change) => {
    const before = list(12);
    const after = change(before);
    expect(changedPositions(before, after)).toEqual(plain(before, after));
  });
});
