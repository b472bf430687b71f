// The single holder of the bookmark list.
//
// Every write and every read of the store passes through one queue, so the database sees the
// store's operations one after another, in the order the user made them. The store keeps the list
// as the database holds it once the operations ahead have run (`stored`), and the moves of drops
// still waiting for their turn. What the board shows is always the stored list with those moves
// replayed over it: a drop shows at once, a reload that lands meanwhile keeps it on screen, and a
// move is written against the stored list of its own turn, which is exactly what the screen showed
// of it. When the queue is empty the screen therefore equals the database.
//
// After its own add, edit or delete the store does not read every row again: it reads the board's
// order of ids, which also shows what the change did, and only the rows it does not hold yet (the
// added one) or that the change rewrote (the edited one). Every other record stays the very same
// object, so its card, its search text and its place in the sortable list are not rebuilt. Anything
// the order does not explain falls back to reading the whole list. When the store holds the whole
// board it does not even read the order, whose size grows with the board: it works the result out
// itself and only asks the database what confirms it (the board's size, the changed row's place).
import { useCallback, useMemo, useRef, useState } from 'react';
import {
  countBookmarks,
  deleteBookmarkRow,
  deleteTag as deleteTagRows,
  renameTag as renameTagRows,
  getAllBookmarks,
  getBoardIds,
  getBookmarksByIds,
  getBookmarksByCategory,
  getPlacedBookmark,
  insertBookmark,
  saveLinkResults,
  savePageTitles,
  type PageTitleRow,
  searchBookmarks,
  type LinkResultRow,
  updateBookmarkFields,
  updateSortOrders,
} from './database';
import { databaseFailure } from './databaseFailure';
import { errorText, failureText } from './errorText';
import { createSerialQueue } from './serialQueue';
import { bookmarkTags, joinTags, renamedTags, tagKey } from './tags';
import type { Bookmark, BookmarkChanges, NewBookmark, SortOrderEntry } from './types';

export const STORE_ERRORS = {
  load: '加载书签失败',
  filter: '过滤书签失败',
  search: '搜索失败',
  add: '添加书签失败',
  update: '更新书签失败',
  delete: '删除书签失败',
  links: '保存链接检查结果失败',
  titles: '保存网页标题失败',
  renameTag: '重命名标签失败',
  deleteTag: '删除标签失败',
} as const;

/** A change of order: the renumbered list it makes of `list`, or null when it changes nothing. */
export type Reorder = (list: readonly Bookmark[]) => Bookmark[] | null;

export interface BookmarkStore {
  bookmarks: Bookmark[];
  loading: boolean;
  error: string | null;
  /** The stored bookmark whose address an add or an edit failed on, while `error` says so; else null. */
  errorBookmark: Bookmark | null;
  /** Replaces the list outright, as the database is known to hold it. */
  setBookmarks(list: Bookmark[]): void;
  /** Reads the whole board; `source` hands over a read already under way (the start's). */
  loadBookmarks(source?: ReadQuery): Promise<void>;
  filterByCategory(category: string): Promise<void>;
  search(term: string): Promise<void>;
  addBookmark(bookmark: Omit<NewBookmark, 'favicon_url'> & { favicon_url?: string }): Promise<boolean>;
  updateBookmark(id: number, changes: BookmarkChanges): Promise<boolean>;
  deleteBookmark(id: number): Promise<boolean>;
  /**
   * Shows the change at once and stores it in its turn. Rejects with the write's error; the board
   * then falls back to the stored order (the write was all or nothing).
   */
  reorder(change: Reorder): Promise<void>;
  /**
   * Computes the change from the stored list in its turn, stores it, then reloads; nothing shows
   * before the reload. Rejects with the write's error, without reloading.
   */
  storeOrder(change: Reorder): Promise<void>;
  /**
   * Stores a group of link-check verdicts in its turn and shows them on the cards without a reload
   * (a check of thousands of addresses writes many groups). A verdict for an address that changed
   * meanwhile is neither stored nor shown. Resolves false when the write failed.
   */
  recordLinkResults(rows: LinkResultRow[]): Promise<boolean>;
  /**
   * Stores titles (and notes) read from the pages in their turn, each only where the bookmark's title
   * is still its bare address and only into an empty note, and shows them without a reload.
   * Resolves with the number of bookmarks changed, or null when the write failed.
   */
  recordPageTitles(rows: PageTitleRow[]): Promise<number | null>;
  /**
   * Renames a tag (by key) on every bookmark, merging it into the tag that already has the new
   * name, or takes it off every bookmark (`to` null). Stored in one transaction, then shown without
   * reading the list again: only the records that carried the tag are replaced. False on failure.
   */
  changeTag(fromKey: string, to: string | null): Promise<boolean>;
  /**
   * Runs changes that came from elsewhere (another computer's) in the store's turn; when `apply`
   * answers that the database changed, the whole list is read again without the loading state, so
   * the board stays on screen; when it names the only rows that changed (their fields, not their
   * place), only those are read again. Its failure is logged, never thrown.
   */
  applyRemote(apply: () => Promise<RemoteChange>): Promise<void>;
}

/** What a change from elsewhere did to the database: nothing, anything, or only these rows' fields. */
export type RemoteChange = boolean | { urls: string[] };

/**
 * A change the store has stored, for whoever passes the user's changes on (sync): the records
 * before and after (null: added or deleted), or the board's new order of addresses.
 */
export type StoredChange =
  | { kind: 'rows'; pairs: [before: Bookmark | null, after: Bookmark | null][] }
  | { kind: 'order'; urls: string[] };

/** Told of each change the store made; `describe` works out what it stored (see tellStored). */
type StoredChangeListener = (describe: () => StoredChange | null) => void;

let storedChangeListener: StoredChangeListener | null = null;

/** One listener at a time; answers the function that removes it. */
export function onStoredChange(listener: StoredChangeListener): () => void {
  storedChangeListener = listener;
  return () => {
    if (storedChangeListener === listener) storedChangeListener = null;
  };
}

/**
 * Tells the listener of a change; what it stored is worked out only if the listener asks: each
 * description is a pass over the whole list (a filter, every address), on 100,000 bookmarks a few
 * milliseconds of the change's frame that a board without a shared folder has no use for.
 */
function tellStored(describe: () => StoredChange | null): void {
  if (!storedChangeListener) return;
  try {
    storedChangeListener(describe);
  } catch (error) {
    console.error('无法传出书签的改动:', error);
  }
}

/** The records that a change replaced, paired by id. */
function replacedPairs(before: readonly Bookmark[], after: readonly Bookmark[]): StoredChange {
  const old = new Map(before.map((bookmark) => [bookmark.id, bookmark]));
  const pairs: [Bookmark, Bookmark][] = [];
  for (const bookmark of after) {
    const previous = old.get(bookmark.id);
    if (previous && previous !== bookmark) pairs.push([previous, bookmark]);
  }
  return { kind: 'rows', pairs };
}

/** The record with the page's title (and note, when it had none), or the record itself when it may not change. */
export function withPageTitle(bookmark: Bookmark, row: PageTitleRow): Bookmark {
  if (row.url !== bookmark.url || bookmark.title !== bookmark.url || !row.title) return bookmark;
  const description = bookmark.description ? bookmark.description : row.description;
  return { ...bookmark, title: row.title, description };
}

/** The list after a tag was renamed or removed: records without the tag stay the same objects. */
export function withTagChanged(list: readonly Bookmark[], fromKey: string, to: string | null): Bookmark[] {
  const toKey = to === null ? null : tagKey(to);
  // The target's own records change too when the new name spells it differently: one tag, one name.
  const affected = (tag: string) => {
    const key = tagKey(tag);
    return key === fromKey || (key === toKey && tag !== to);
  };
  return list.map((bookmark) => {
    const tags = bookmarkTags(bookmark);
    if (!tags.some(affected)) return bookmark;
    return { ...bookmark, tags: joinTags(renamedTags(tags, fromKey, to)) };
  });
}

/**
 * The position writes that turn `before` (as stored) into `after`: only rows whose key changes.
 * The stored result equals renumbering every row, without rewriting the rows that stay put.
 */
export function changedPositions(before: readonly Bookmark[], after: readonly Bookmark[]): SortOrderEntry[] {
  // A record at the same place in both lists is unchanged; only the others (a drop's few, unless it
  // moves a card far) are looked up among the stored keys, without a map of every record.
  const others = new Set<number>();
  for (let i = 0; i < after.length; i++) if (after[i] !== before[i]) others.add(after[i].id);
  const storedKey = new Map<number, number>();
  if (others.size > 0) for (const bookmark of before) if (others.has(bookmark.id)) storedKey.set(bookmark.id, bookmark.sort_order);
  const entries: SortOrderEntry[] = [];
  for (let i = 0; i < after.length; i++) {
    const bookmark = after[i];
    if (bookmark === before[i] || storedKey.get(bookmark.id) === bookmark.sort_order) continue;
    entries.push({ id: bookmark.id, sort_order: bookmark.sort_order });
  }
  return entries;
}

function sameRecord(a: Bookmark, b: Bookmark): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as (keyof Bookmark)[];
  return keys.length === Object.keys(b).length && keys.every((key) => a[key] === b[key]);
}

/** Keeps the shown array (and so every memoised card) when a replay gives the same list again. */
function sameList(a: readonly Bookmark[], b: readonly Bookmark[]): boolean {
  return a.length === b.length && a.every((bookmark, i) => sameRecord(bookmark, b[i]));
}

/** More rows than this to fetch after a change is not a change the store made: read everything. */
const REFRESH_ROWS_MAX = 200;

/**
 * The held record for each id of the board's order (`ids`), or undefined where there is none or the
 * record must be read again (`reread`). A change of the store's own leaves the order almost as it
 * was, so the ids and the held list (in its old order) are walked side by side, stepping over one
 * removed record; only an id found elsewhere is looked up, in a map built the first time one is.
 * This keeps a delete at 20,000 records from hashing every one of them twice.
 */
export function alignIds(
  ids: readonly number[],
  held: readonly Bookmark[],
  reread: ReadonlySet<number>,
): (Bookmark | undefined)[] {
  const aligned = new Array<Bookmark | undefined>(ids.length);
  let byId: Map<number, Bookmark> | null = null;
  let j = 0;
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    let record: Bookmark | undefined;
    if (j < held.length && held[j].id === id) {
      record = held[j++];
    } else if (j + 1 < held.length && held[j + 1].id === id) {
      record = held[j + 1];
      j += 2;
    } else {
      byId ??= new Map(held.map((bookmark) => [bookmark.id, bookmark]));
      record = byId.get(id);
    }
    aligned[i] = record !== undefined && !reread.has(id) ? record : undefined;
  }
  return aligned;
}

/**
 * The list the database holds: the aligned records, with the gaps filled from the rows read
 * (`fetched`); null when some id has no record, so the whole list must be read.
 */
export function rebuildList(
  ids: readonly number[],
  aligned: readonly (Bookmark | undefined)[],
  fetched: readonly Bookmark[],
): Bookmark[] | null {
  const read = new Map(fetched.map((bookmark) => [Number(bookmark.id), bookmark]));
  const list = new Array<Bookmark>(ids.length);
  for (let i = 0; i < ids.length; i++) {
    const record = aligned[i] ?? read.get(ids[i]);
    if (!record) return null;
    list[i] = record;
  }
  return list;
}

/** The held bookmark stored under `address`, when a write failed because that address is stored already. */
function storedWithAddress(held: readonly Bookmark[], address: string | undefined, error: unknown): Bookmark | null {
  if (address === undefined || databaseFailure(errorText(error))?.kind !== 'duplicate') return null;
  return held.find((bookmark) => bookmark.url === address) ?? null;
}

/**
 * What a change of the store's own made of the whole board it held, worked out from that board and
 * confirmed by the database; null when the database does not bear it out (another writer, a filter).
 */
export type Reckoning = (held: readonly Bookmark[]) => Promise<Bookmark[] | null>;

/** The board with the row just stored under `url` at the place the database gives it. */
export const reckonAdded =
  (url: string): Reckoning =>
  async (held) => {
    const placed = await getPlacedBookmark({ url });
    if (!placed || placed.total !== held.length + 1 || placed.place > held.length) return null;
    if (held.some((bookmark) => bookmark.id === placed.bookmark.id)) return null;
    // One copy and one move: spreading two slices of 100,000 records cost several times as much.
    const list = held.slice();
    list.splice(placed.place, 0, placed.bookmark);
    return list;
  };

/** The board with the edited row read again; its order keys are never edited, so it keeps its place. */
export const reckonEdited =
  (id: number): Reckoning =>
  async (held) => {
    const placed = await getPlacedBookmark({ id });
    if (!placed || placed.total !== held.length || held[placed.place]?.id !== id) return null;
    const list = held.slice();
    list[placed.place] = placed.bookmark;
    return list;
  };

/** The board without the deleted row. */
export const reckonDeleted =
  (id: number): Reckoning =>
  async (held) => {
    const index = held.findIndex((bookmark) => bookmark.id === id);
    if (index < 0 || (await countBookmarks()) !== held.length - 1) return null;
    const list = held.slice();
    list.splice(index, 1);
    return list;
  };

interface PendingMove {
  change: Reorder;
}

/** A read of the store: the list, and on the way perhaps its first page (see getAllBookmarks). */
export type ReadQuery = (showFirstPage: (rows: Bookmark[]) => void) => Promise<Bookmark[]>;

/**
 * `first`, the whole board read before the first render, is shown from that render on; without it
 * the board is loading until a read ends.
 */
export function useBookmarkStore(first?: Bookmark[] | null): BookmarkStore {
  const [bookmarks, setShown] = useState<Bookmark[]>(() => first ?? []);
  const [loading, setLoading] = useState(!first);
  const [failure, setFailure] = useState<{ text: string; bookmark: Bookmark | null } | null>(null);
  const setError = useCallback(
    (text: string | null, bookmark: Bookmark | null = null) => setFailure(text === null ? null : { text, bookmark }),
    [],
  );

  const queue = useMemo(() => createSerialQueue(), []);
  const stored = useRef<Bookmark[]>(first ?? []);
  const moves = useRef<PendingMove[]>([]);
  const shown = useRef<Bookmark[]>(first ?? []);
  // Whether `stored` is the whole board in the database's order, as a full read or the read-back of
  // the order leaves it: only then may a change be reckoned on it.
  const holdsBoard = useRef(Boolean(first));

  const show = useCallback(() => {
    const next = moves.current.reduce<Bookmark[]>((list, move) => move.change(list) ?? list, stored.current);
    if (sameList(next, shown.current)) return;
    shown.current = next;
    setShown(next);
  }, []);

  const setStored = useCallback(
    (list: Bookmark[], wholeBoard = false) => {
      stored.current = list;
      holdsBoard.current = wholeBoard;
      show();
    },
    [show],
  );

  // Only reads touch the loading flag; a read never fails towards its caller. Runs in the caller's
  // turn of the queue. A read of the whole board may show its first page while the rest comes in
  // (the queue holds every change back until it is done); a read that then fails goes back to the
  // list shown before.
  const readNow = useCallback(
    async (query: ReadQuery, failure: string, wholeBoard = false) => {
      setLoading(true);
      const before = stored.current;
      const beforeWhole = holdsBoard.current;
      let partShown = false;
      const showFirstPage = (rows: Bookmark[]) => {
        partShown = true;
        stored.current = rows;
        holdsBoard.current = false;
        show();
        setLoading(false);
      };
      try {
        setStored(await query(showFirstPage), wholeBoard);
        setError(null);
      } catch (err) {
        if (partShown) setStored(before, beforeWhole);
        setError(failureText(failure, err));
        console.error(err);
      } finally {
        setLoading(false);
      }
    },
    [setError, setStored, show],
  );

  const read = useCallback(
    (query: ReadQuery, failure: string, wholeBoard = false) =>
      queue.run(() => readNow(query, failure, wholeBoard)),
    [queue, readNow],
  );

  const loadBookmarks = useCallback(
    (source: ReadQuery = getAllBookmarks) => read(source, STORE_ERRORS.load, true),
    [read],
  );

  const filterByCategory = useCallback(
    (category: string) =>
      category === 'all'
        ? read(getAllBookmarks, STORE_ERRORS.filter, true)
        : read(() => getBookmarksByCategory(category), STORE_ERRORS.filter),
    [read],
  );

  const search = useCallback(
    (term: string) =>
      term.trim() === ''
        ? read(getAllBookmarks, STORE_ERRORS.search, true)
        : read(() => searchBookmarks(term), STORE_ERRORS.search),
    [read],
  );

  // After a change of the store's own: the order of ids, then the rows it lacks or that the change
  // rewrote. Like a read it sets or clears the error and never fails towards its caller; it leaves
  // the loading flag alone, so the board stays on screen. Runs in the caller's turn of the queue.
  const refreshNow = useCallback(
    async (rewritten: readonly number[], reckon?: Reckoning) => {
      try {
        const reckoned = reckon && holdsBoard.current ? await reckon(stored.current) : null;
        if (reckoned) {
          setStored(reckoned, true);
          setError(null);
          return;
        }
        const ids = await getBoardIds();
        let list: Bookmark[] | null = null;
        if (ids.every(Number.isFinite)) {
          const aligned = alignIds(ids, stored.current, new Set(rewritten));
          const wanted = ids.filter((_id, i) => aligned[i] === undefined);
          if (wanted.length <= REFRESH_ROWS_MAX) list = rebuildList(ids, aligned, await getBookmarksByIds(wanted));
        }
        if (!list) {
          await readNow(getAllBookmarks, STORE_ERRORS.load, true);
          return;
        }
        setStored(list, true);
        setError(null);
      } catch (err) {
        setError(failureText(STORE_ERRORS.load, err));
        console.error(err);
      }
    },
    [readNow, setError, setStored],
  );

  // The refresh belongs to the change's own turn, so no other write slips in between. A change that
  // succeeds reports true even when that refresh fails: the row was written.
  const change = useCallback(
    (
      write: () => Promise<void>,
      failure: string,
      {
        rewritten = [],
        address,
        reckon,
        describe,
      }: {
        rewritten?: readonly number[];
        address?: string;
        reckon?: Reckoning;
        /** What the change did, in rows, for the shared folder's document. */
        describe?: (before: readonly Bookmark[], after: readonly Bookmark[]) => StoredChange;
      } = {},
    ) =>
      queue.run(async () => {
        const before = stored.current;
        try {
          await write();
        } catch (err) {
          setError(failureText(failure, err), storedWithAddress(stored.current, address, err));
          console.error(err);
          return false;
        }
        await refreshNow(rewritten, reckon);
        if (describe) tellStored(() => describe(before, stored.current));
        return true;
      }),
    [queue, refreshNow, setError],
  );

  const addBookmark = useCallback(
    (bookmark: Omit<NewBookmark, 'favicon_url'> & { favicon_url?: string }) =>
      change(() => insertBookmark({ ...bookmark, favicon_url: '' }), STORE_ERRORS.add, {
        address: bookmark.url,
        reckon: reckonAdded(bookmark.url),
        describe: (_before, after) => ({
          kind: 'rows',
          pairs: after.filter((row) => row.url === bookmark.url).map((row) => [null, row]),
        }),
      }),
    [change],
  );
  const updateBookmark = useCallback(
    (id: number, changes: BookmarkChanges) =>
      change(() => updateBookmarkFields(id, changes), STORE_ERRORS.update, {
        rewritten: [id],
        address: changes.url || undefined,
        reckon: reckonEdited(id),
        describe: (before, after) =>
          replacedPairs(
            before.filter((row) => row.id === id),
            after.filter((row) => row.id === id),
          ),
      }),
    [change],
  );
  const deleteBookmark = useCallback(
    (id: number) =>
      change(() => deleteBookmarkRow(id), STORE_ERRORS.delete, {
        reckon: reckonDeleted(id),
        describe: (before) => ({
          kind: 'rows',
          pairs: before.filter((row) => row.id === id).map((row) => [row, null]),
        }),
      }),
    [change],
  );

  const reorder = useCallback(
    (changeOrder: Reorder) => {
      const move: PendingMove = { change: changeOrder };
      moves.current = [...moves.current, move];
      // Queued before the board is told: on an idle queue the write leaves before the re-render.
      const written = queue.run(async () => {
        try {
          const before = stored.current;
          const after = changeOrder(before);
          if (after) {
            await updateSortOrders(changedPositions(before, after));
            stored.current = after;
            tellStored(() => ({ kind: 'order', urls: after.map((bookmark) => bookmark.url) }));
          }
        } finally {
          moves.current = moves.current.filter((pending) => pending !== move);
          show();
        }
      });
      show();
      return written;
    },
    [queue, show],
  );

  const storeOrder = useCallback(
    (changeOrder: Reorder) =>
      queue.run(async () => {
        const before = stored.current;
        const after = changeOrder(before);
        if (after) await updateSortOrders(changedPositions(before, after));
        await readNow(getAllBookmarks, STORE_ERRORS.load, true);
        if (after) tellStored(() => ({ kind: 'order', urls: stored.current.map((bookmark) => bookmark.url) }));
      }),
    [queue, readNow],
  );

  const recordLinkResults = useCallback(
    (rows: LinkResultRow[]) =>
      queue.run(async () => {
        try {
          await saveLinkResults(rows);
        } catch (err) {
          setError(failureText(STORE_ERRORS.links, err));
          console.error(err);
          return false;
        }
        const byId = new Map(rows.map((row) => [row.id, row]));
        stored.current = stored.current.map((bookmark) => {
          const row = byId.get(bookmark.id);
          return row && row.url === bookmark.url
            ? { ...bookmark, link_status: row.status, link_checked_at: row.checkedAt, link_final_url: row.finalUrl }
            : bookmark;
        });
        show();
        return true;
      }),
    [queue, setError, show],
  );

  const recordPageTitles = useCallback(
    (rows: PageTitleRow[]) =>
      queue.run(async () => {
        const usable = rows.filter((row) => row.title !== '');
        try {
          await savePageTitles(usable);
        } catch (err) {
          setError(failureText(STORE_ERRORS.titles, err));
          console.error(err);
          return null;
        }
        const byId = new Map(usable.map((row) => [row.id, row]));
        const before = stored.current;
        let changed = 0;
        stored.current = stored.current.map((bookmark) => {
          const row = byId.get(bookmark.id);
          const next = row ? withPageTitle(bookmark, row) : bookmark;
          if (next !== bookmark) changed += 1;
          return next;
        });
        tellStored(() => replacedPairs(before, stored.current));
        show();
        return changed;
      }),
    [queue, setError, show],
  );

  const changeTag = useCallback(
    (fromKey: string, to: string | null) =>
      queue.run(async () => {
        try {
          if (to === null) await deleteTagRows(fromKey);
          else await renameTagRows(fromKey, to);
        } catch (err) {
          setError(failureText(to === null ? STORE_ERRORS.deleteTag : STORE_ERRORS.renameTag, err));
          console.error(err);
          return false;
        }
        const before = stored.current;
        stored.current = withTagChanged(stored.current, fromKey, to);
        tellStored(() => replacedPairs(before, stored.current));
        show();
        return true;
      }),
    [queue, setError, show],
  );

  // Reads back the rows at these addresses into the held whole board; false when it lacks one of
  // them, so the caller reads it whole.
  const patchRows = useCallback(
    async (urls: readonly string[]) => {
      const wanted = new Set(urls);
      const ids = stored.current.filter((bookmark) => wanted.has(bookmark.url)).map((bookmark) => bookmark.id);
      if (ids.length !== wanted.size) return false;
      const rows = new Map((await getBookmarksByIds(ids)).map((row) => [row.id, row]));
      if (rows.size !== ids.length) return false;
      stored.current = stored.current.map((bookmark) => rows.get(bookmark.id) ?? bookmark);
      show();
      return true;
    },
    [show],
  );

  const applyRemote = useCallback(
    (apply: () => Promise<RemoteChange>) =>
      queue.run(async () => {
        try {
          const result = await apply();
          if (!result) return;
          if (result !== true && holdsBoard.current && (await patchRows(result.urls))) return;
          setStored(await getAllBookmarks(), true);
        } catch (err) {
          console.error('同步失败:', err);
        }
      }),
    [queue, setStored, patchRows],
  );

  return {
    bookmarks,
    loading,
    error: failure?.text ?? null,
    errorBookmark: failure?.bookmark ?? null,
    setBookmarks: setStored,
    loadBookmarks,
    filterByCategory,
    search,
    addBookmark,
    updateBookmark,
    deleteBookmark,
    reorder,
    storeOrder,
    recordLinkResults,
    recordPageTitles,
    changeTag,
    applyRemote,
  };
}
