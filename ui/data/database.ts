// The view layer's only door to SQLite. Every statement the program runs is written here, and each
// one travels through the host's SQL bridge.
import { invoke } from './invoke';
import { noteTags, TAGS_PREFIX, type ImportRow } from './bookmarkFile';
import { noteDatabaseFailure } from './recovery';
import { databaseFailure, stopsEveryWrite } from './databaseFailure';
import { errorText } from './errorText';
import { noteWriteCheck, noteWriteFailed, noteWriteSucceeded } from './saveStatus';
import { giveTagCounts, giveTagNames, tagKey, uniqueTags } from './tags';
import { giveTally, tallyOfGroups, type ListTally } from './listTally';
import { afterFrame } from './slices';
import type { Bookmark, BookmarkChanges, NewBookmark, SortOrderEntry, WholeBookmark } from './types';

export const DATABASE_NAME = 'sqlite:linkhaven.db';
export const NOT_INITIALISED = '数据库未初始化';

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** One statement of a batch: SQL with "?" placeholders and its positional values. */
export interface BatchStatement {
  query: string;
  values: unknown[];
}

/** A handle on one database of the SQL bridge, named by the identifier the bridge answered with. */
export class Database {
  constructor(readonly path: string) {}

  static async load(name: string): Promise<Database> {
    const path = await invoke<string>('plugin:sql|load', { db: name });
    return new Database(path);
  }

  /** A handle on an identifier the caller already knows; the host is not asked. */
  static get(path: string): Database {
    return new Database(path);
  }

  async execute(query: string, values: unknown[] = []): Promise<ExecuteResult> {
    const [rowsAffected, lastInsertId] = await reportingWrite(
      invoke<[number, number]>('plugin:sql|execute', { db: this.path, query, values }),
    );
    return { rowsAffected, lastInsertId };
  }

  /**
   * Runs the statements in one transaction at the host, in order: all of them are stored or none.
   * Resolves with the total rows affected; rejects with the failing statement's error text.
   */
  async executeBatch(statements: BatchStatement[]): Promise<number> {
    return reportingWrite(invoke<number>('plugin:sql|execute_batch', { db: this.path, statements }));
  }

  /** Null when changes can be written now, else the host's reason; the shell's banner follows it. */
  async checkWrites(): Promise<string | null> {
    const problem = await invoke<string | null>('plugin:sql|write_check', { db: this.path });
    noteWriteCheck(problem);
    return problem;
  }

  async select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return noticingDamage(invoke<T[]>('plugin:sql|select', { db: this.path, query, values }));
  }

  async close(name: string = this.path): Promise<unknown> {
    return invoke('plugin:sql|close', { db: name });
  }
}

/** Every write tells the save status how it went, so a banner about a full disk goes once one works. */
async function reportingWrite<T>(write: Promise<T>): Promise<T> {
  try {
    const result = await write;
    noteWriteSucceeded();
    return result;
  } catch (error) {
    noteWriteFailed(error);
    noteDatabaseFailure(error);
    throw error;
  }
}

/** A read that finds the file damaged sets off its recovery; the caller still sees the failure. */
function noticingDamage<T>(read: Promise<T>): Promise<T> {
  read.catch(noteDatabaseFailure);
  return read;
}

// Set by the first step of initDatabase and kept for the whole run, even when a later step fails:
// the connection itself is fine in that case, and nothing ever closes it.
let shared: Database | null = null;

function handle(): Database {
  if (!shared) throw new Error(NOT_INITIALISED);
  return shared;
}

export const CREATE_BOOKMARKS = `CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  title TEXT NOT NULL,
  url TEXT NOT NULL UNIQUE,
  favicon_url TEXT,
  category TEXT DEFAULT 'default',
  description TEXT,
  sort_order INTEGER DEFAULT 0,
  created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
  updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
)`;
export const ADD_SORT_ORDER = 'ALTER TABLE bookmarks ADD COLUMN sort_order INTEGER DEFAULT 0';
export const ADD_PREFERRED_BROWSER = 'ALTER TABLE bookmarks ADD COLUMN preferred_browser TEXT';
/** The link check's columns; each is added when missing, all in one batch. */
export const LINK_COLUMNS = ['link_status', 'link_checked_at', 'link_final_url'] as const;
export const LINK_COLUMNS_PRESENT =
  "SELECT name FROM pragma_table_info('bookmarks') WHERE name IN ('link_status', 'link_checked_at', 'link_final_url')";
export const CREATE_CATEGORIES = `CREATE TABLE IF NOT EXISTS categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL UNIQUE,
  color TEXT DEFAULT '#3b82f6',
  icon TEXT
)`;
export const SEED_CATEGORIES =
  "INSERT OR IGNORE INTO categories (name, color, icon) VALUES ('默认', '#3b82f6', '📌')";

// Read before the schema steps: when everything they would create is there already, they are
// skipped, so a database that can be read but not written (a full disk, a read-only file) still opens.
export const SCHEMA_TABLES =
  "SELECT name FROM sqlite_master WHERE type = 'table' AND name IN ('bookmarks', 'categories')";
export const SCHEMA_DETAILS =
  "SELECT (SELECT COUNT(*) FROM pragma_table_info('bookmarks') WHERE name IN ('sort_order', 'preferred_browser', " +
  "'link_status', 'link_checked_at', 'link_final_url')) AS columns, " +
  "(SELECT COUNT(*) FROM categories WHERE name = '默认') AS seeded, " +
  "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('bookmarks_board_order', 'bookmarks_tally')) AS indexed";
// The board's order as an index: every read of the whole list (in pages) or of the board's ids walks
// it instead of sorting the table again, and a page far down skips index entries, not rows.
export const CREATE_ORDER_INDEX =
  'CREATE INDEX IF NOT EXISTS bookmarks_board_order ON bookmarks (sort_order ASC, created_at DESC)';
// The counts around the board (SELECT_TALLY) come from this index alone, already grouped: a long
// board's first page waits for them, and grouping the table itself took 80-90 ms at 100,000 rows
// against 13 ms here.
export const CREATE_TALLY_INDEX =
  'CREATE INDEX IF NOT EXISTS bookmarks_tally ON bookmarks (category, link_status, link_checked_at)';
const BOARD_INDEXES = [CREATE_ORDER_INDEX, CREATE_TALLY_INDEX];

interface SchemaState {
  /** Every table, column and the default category are there: the schema steps are skipped. */
  current: boolean;
  /** Both of the board's indexes are there. */
  indexed: boolean;
  /** The file holds a bookmarks table already, whatever its age: there is something to show. */
  holdsBookmarks: boolean;
}

async function schemaState(db: Database): Promise<SchemaState> {
  try {
    const tables = await db.select<{ name: string }>(SCHEMA_TABLES);
    const holdsBookmarks = tables.some((table) => table.name === 'bookmarks');
    if (tables.length < 2) return { current: false, indexed: false, holdsBookmarks };
    const [details] = await db.select<{ columns: number; seeded: number; indexed: number }>(SCHEMA_DETAILS);
    return {
      current: details?.columns === 5 && details.seeded > 0,
      indexed: (details?.indexed ?? 0) >= BOARD_INDEXES.length,
      holdsBookmarks,
    };
  } catch {
    // When in doubt, the steps run as they always did and report their own failure.
    return { current: false, indexed: false, holdsBookmarks: false };
  }
}

// The whole list is read in pages, each its own bridge call: every answer is then parsed in a task of
// its own instead of one parse of megabytes that holds the page for hundreds of milliseconds. The
// order ends with the unique id, so pages neither overlap nor skip rows; ties of the first two keys
// come out in rowid order, as SQLite's stable sorter gave them before the id was named.
export const SELECT_PAGE =
  'SELECT * FROM bookmarks ORDER BY sort_order ASC, created_at DESC, id ASC LIMIT ? OFFSET ?';
// The board's own list leaves out the two times: nothing on the board shows them, and at 100,000
// bookmarks their texts took some 10 MB of the page, and as much again of answers to parse. Only a
// file with every column (the schema steps ran, or found them) is read this way: an older file that
// could not take them reads with "*", a missing column as empty.
const BOARD_COLUMNS =
  'id, title, url, favicon_url, category, description, sort_order, preferred_browser, link_status, link_checked_at, link_final_url';
let boardColumns = false;
const boardQuery = (query: string) => query.replace(/^SELECT \*/, `SELECT ${BOARD_COLUMNS}`);
export const SELECT_BOARD_PAGE = boardQuery(SELECT_PAGE);
export const PAGE_ROWS = 5000;
/** The first page of a board shown while the rest is read: a few screens of cards. */
export const FIRST_PAGE_ROWS = 1000;
/**
 * The rest of such a board comes in smaller pages, one a frame: the parse of a page of 5,000 took
 * 15-22 ms, and with that frame's own work it went past 50 ms.
 */
export const REST_PAGE_ROWS = 2500;
/**
 * A board this long shows its first page before the rest: until the rest is in (after the first
 * screen, about half a second at 20,000 and a little over a second at 100,000) the scrollbar spans
 * the first page alone. Read whole, 20,000 bookmarks held the first screen back by some 200 ms; a
 * board of one page is read whole at once.
 */
export const SHOW_FIRST_PAGE_FROM = PAGE_ROWS;
export const LIST_KEPT_CHANGING = '书签列表在读取时不断变化';
export const SELECT_BY_CATEGORY =
  'SELECT * FROM bookmarks WHERE category = ? ORDER BY sort_order ASC, created_at DESC';
// After the store's own change it reads only the board's order and the rows it does not hold yet.
export const SELECT_BOARD_IDS = 'SELECT id FROM bookmarks ORDER BY sort_order ASC, created_at DESC, id ASC';
export const SELECT_BY_IDS = 'SELECT * FROM bookmarks WHERE id IN ';
// When the store holds the whole board it does not read the order back: the size of the board, and
// for an added or edited row the row itself with its place, show whether its own reckoning holds.
// The place counts the rows ahead of it under the board's order, NULLs placed as ORDER BY places
// them (first for sort_order ascending, last for created_at descending): a few milliseconds in the
// host at 100,000 rows, against shipping and parsing every id.
export const COUNT_BOARD = 'SELECT COUNT(*) AS total FROM bookmarks';
const BOARD_PLACE =
  '(SELECT COUNT(*) FROM bookmarks) AS board_total, (SELECT COUNT(*) FROM bookmarks o WHERE ' +
  '(o.sort_order IS NULL AND bookmarks.sort_order IS NOT NULL) OR o.sort_order < bookmarks.sort_order OR ' +
  '(o.sort_order IS bookmarks.sort_order AND ((o.created_at IS NOT NULL AND bookmarks.created_at IS NULL) OR ' +
  'o.created_at > bookmarks.created_at OR (o.created_at IS bookmarks.created_at AND o.id < bookmarks.id)))) AS board_place';
const withPlace = (query: string) => query.replace(' FROM bookmarks WHERE ', `, ${BOARD_PLACE} FROM bookmarks WHERE `);
const SELECT_BY_URL = 'SELECT * FROM bookmarks WHERE url = ?';
const SELECT_BY_ID = 'SELECT * FROM bookmarks WHERE id = ?';
export const SELECT_PLACED_BY_URL = withPlace(SELECT_BY_URL);
export const SELECT_PLACED_BY_ID = withPlace(SELECT_BY_ID);
export const SEARCH = 'SELECT * FROM bookmarks WHERE title LIKE ? OR url LIKE ? ORDER BY created_at DESC';
export const INSERT_BOOKMARK =
  'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser) VALUES (?, ?, ?, ?, ?, ?)';
export const DELETE_BOOKMARK = 'DELETE FROM bookmarks WHERE id = ?';
export const UPDATE_SORT_ORDER = 'UPDATE bookmarks SET sort_order = ? WHERE id = ?';

/**
 * Opens, creates, migrates and seeds the database. Runs at every start: the schema has no version
 * number, so unless every table, column and the default category are there already, the two column
 * additions are simply tried and their "duplicate column" failures ignored. The board's order index
 * is made when missing.
 */
export async function initDatabase(): Promise<void> {
  try {
    shared = await Database.load(DATABASE_NAME);
    await upgradeSchema(shared);
    console.log('数据库初始化成功');
  } catch (error) {
    console.error('数据库初始化失败:', error);
    throw error;
  }
}

/**
 * Brings the open file to the current shape, as a start does. Also run when a file was put in place
 * under the running program (a restored or recovered copy), which may come from an older version.
 */
export async function upgradeSchema(db: Database = handle()): Promise<void> {
  const state = await schemaState(db);
  boardColumns = state.current;
  if (!state.current) boardColumns = await migrateWhenWritable(db, state.holdsBookmarks);
  if (!state.indexed) await addBoardIndexes(db);
  await migrateTags(db);
}

/**
 * An older file on a disk that takes no writes now (full, read-only, locked by another program) still
 * opens: its bookmarks are read as they are, a column it lacks reads as empty, the shell says why
 * changes cannot be saved, and the steps run again at the next start, which may be able to write.
 */
async function migrateWhenWritable(db: Database, holdsBookmarks: boolean): Promise<boolean> {
  try {
    await runSchemaSteps(db);
    return true;
  } catch (error) {
    if (!holdsBookmarks || !stopsEveryWrite(databaseFailure(errorText(error)))) throw error;
    console.warn('数据库现在无法写入，升级留到下次启动:', error);
    return false;
  }
}

async function runSchemaSteps(db: Database): Promise<void> {
  await db.execute(CREATE_BOOKMARKS);
  try {
    await db.execute(ADD_SORT_ORDER);
  } catch {
    // Present already on every table created above; only older files lack it.
  }
  try {
    await db.execute(ADD_PREFERRED_BROWSER);
  } catch {
    // Present already after the first start of this version.
  }
  await addLinkColumns(db);
  await db.execute(CREATE_CATEGORIES);
  await db.execute(SEED_CATEGORIES);
}

/**
 * Only speed rests on the indexes: a file that cannot take them (read-only, a full disk, a column
 * missing until its migration can run) opens without. Each is tried on its own.
 */
async function addBoardIndexes(db: Database): Promise<void> {
  for (const statement of BOARD_INDEXES) {
    try {
      await db.execute(statement);
    } catch (error) {
      console.warn('无法创建书签列表的索引:', error);
    }
  }
}

/** The missing link-check columns in one transaction: a file never ends up with some of them. */
async function addLinkColumns(db: Database): Promise<void> {
  try {
    const present = new Set((await db.select<{ name: string }>(LINK_COLUMNS_PRESENT)).map((row) => row.name));
    const missing = LINK_COLUMNS.filter((column) => !present.has(column));
    if (missing.length === 0) return;
    await db.executeBatch(missing.map((column) => ({ query: `ALTER TABLE bookmarks ADD COLUMN ${column} TEXT`, values: [] })));
  } catch (error) {
    // The bookmarks work without them; only storing a link check's verdicts then fails, and says so.
    console.warn('无法添加链接检查的列:', error);
  }
}

/** Asks the host whether changes can be written now; the save status (and its banner) follows. */
export async function checkWrites(): Promise<string | null> {
  return handle().checkWrites();
}

/** Each category's and link state's bookmarks, and their latest check: the counts around the board. */
export const SELECT_TALLY =
  'SELECT category, link_status, COUNT(*) AS count, MAX(link_checked_at) AS last FROM bookmarks GROUP BY category, link_status';

/**
 * Every bookmark in board order, resolved only once every page is in: the list callers get is never
 * part of it. A write landing between two pages (none of the store's own can: they wait in its
 * queue) would shift the offsets; the pages then repeat an id, and the list is read again from the
 * start. A board of SHOW_FIRST_PAGE_FROM bookmarks or more also hands its first (short) page to
 * `onFirstPage` as soon as it is in, with the whole board's counts (categories, links, tags) given
 * to it, so that the start of a long board shows while the rest is read, a page per frame.
 */
export function getAllBookmarks(onFirstPage?: (rows: Bookmark[]) => void | Promise<void>): Promise<Bookmark[]> {
  return readList(onFirstPage, false);
}

/** Every bookmark in board order with every column: what an export writes and the shared folder keeps. */
export function getWholeBookmarks(): Promise<WholeBookmark[]> {
  return readList(undefined, true) as Promise<WholeBookmark[]>;
}

async function readList(onFirstPage: ((rows: Bookmark[]) => void | Promise<void>) | undefined, whole: boolean): Promise<Bookmark[]> {
  const db = handle();
  const shaped = (query: string) => (whole || !boardColumns ? query : boardQuery(query));
  const page = (offset: number, limit: number) => {
    const ordered = tagsReady && tagsOrdered;
    const query = shaped(tagged(SELECT_PAGE, ordered ? SELECT_PAGE_TAGGED : SELECT_PAGE_TAGGED_SORTED));
    const rows = db.select<Bookmark>(query, [limit, offset]).catch((error) => {
      // The index was dropped under the running program (another program, a restored older copy).
      if (!ordered || !errorText(error).includes('no such index')) throw error;
      tagsOrdered = false;
      return db.select<Bookmark>(shaped(SELECT_PAGE_TAGGED_SORTED), [limit, offset]);
    });
    // A page asked for ahead may fail while an earlier one is awaited; its failure counts only if
    // it is awaited in turn.
    rows.catch(() => undefined);
    return rows;
  };
  for (let attempt = 0; ; attempt++) {
    const list: Bookmark[] = [];
    // The tags' counts come with the list: counting them in the page would take a pass over every
    // bookmark's tags before the first board could show. Asked for first, read with the first page.
    const counts = tagsReady ? db.select<TagCountRow>(SELECT_TAG_COUNTS) : null;
    counts?.catch(() => undefined);
    // The next page is asked for before this one is in, so the host reads it while the page parses
    // this one; after a short page the one asked for ahead comes back empty and is dropped.
    // A first page to show is a short one, and the counts shown with it are asked for right after
    // it: the host reads them before the rest of the list.
    let limit = onFirstPage ? FIRST_PAGE_ROWS : PAGE_ROWS;
    let next = page(0, limit);
    const tallyRead = onFirstPage ? readTally(db) : null;
    // Checked a page at a time, as each comes in: one pass over 100,000 ids at the end held the
    // first frame of the board back.
    const seen = new Set<number>();
    let boardTally: ListTally | null = null;
    let firstShown = false;
    for (;;) {
      const current = next;
      const asked = limit;
      limit = firstShown ? REST_PAGE_ROWS : PAGE_ROWS;
      // A first page that may be shown on its own is read alone: the next page's answer, parsed
      // while the board was first built, held that first frame back by some 50 ms.
      const ahead = !onFirstPage || list.length > 0;
      if (ahead) next = page(list.length + asked, limit);
      const rows = await current;
      if (onFirstPage && tallyRead && list.length === 0 && rows.length === asked) {
        boardTally = await tallyRead;
        if (boardTally && tallyTotal(boardTally) >= SHOW_FIRST_PAGE_FROM) {
          await handFirstPage(db, rows, counts, boardTally, onFirstPage);
          firstShown = true;
          limit = REST_PAGE_ROWS;
          // The rest waits until the first page has been painted; its first frame and the one after
          // it are the board's own.
          await afterFrame();
        }
      }
      for (const row of rows) {
        list.push(row);
        seen.add(row.id);
      }
      if (rows.length < asked) break;
      // While the first page is on screen the rest comes in one page per frame: replies that arrived
      // together were parsed one after another, up to 160 ms without a frame on 100,000 bookmarks.
      if (firstShown) await afterFrame();
      if (!ahead) next = page(list.length, limit);
    }
    if (seen.size === list.length) {
      const links = linksOf(list);
      if (tagsReady) giveTagNames(await tagNames(db, links, counts));
      await giveCounts(list, links, counts);
      // The counts read with the first page are the list's own when they add up to it: none of the
      // store's own writes can come between (they wait in its queue), and a change from elsewhere
      // meanwhile would most likely change the total.
      boardTally ??= tallyRead ? await tallyRead : null;
      if (boardTally && tallyTotal(boardTally) === list.length) giveTally(list, boardTally, true);
      return list;
    }
    if (attempt === 2) throw new Error(LIST_KEPT_CHANGING);
  }
}

type TagCountRow = { id: unknown; name: string; key: string; count: unknown };

/** The board's counts as the database has them, or null when they cannot be read. */
async function readTally(db: Database): Promise<ListTally | null> {
  const groups = await db
    .select<{ category: string; link_status: Bookmark['link_status']; count: unknown; last: unknown }>(SELECT_TALLY)
    .catch(() => null);
  return groups ? tallyOfGroups(groups.map((group) => ({ ...group, count: Number(group.count), last: group.last ? String(group.last) : null }))) : null;
}

const tallyTotal = (tally: ListTally) => {
  let total = 0;
  for (const count of tally.categories.values()) total += count;
  return total;
};

/** Gives the first page the whole board's counts, then hands it on; tag counts that fail are left out. */
async function handFirstPage(
  db: Database,
  rows: Bookmark[],
  counts: Promise<TagCountRow[]> | null,
  tally: ListTally,
  onFirstPage: (rows: Bookmark[]) => void | Promise<void>,
) {
  giveTally(rows, tally, false);
  const tagRows = counts ? await counts.catch(() => null) : null;
  if (tagRows) {
    giveTagCounts(rows, tagRows.map((row) => ({ name: String(row.name), key: String(row.key), count: Number(row.count) })));
    // The tags the rows carry are among those in use; the whole list's names follow it.
    giveTagNames(namesOf(tagRows));
  } else if (tagsReady) {
    giveTagNames(namesOf(await db.select<{ id: unknown; name: unknown }>(SELECT_ALL_TAG_NAMES)));
  }
  // Settles once someone shows the page: read before the view layer asked for it, it is kept until then.
  await onFirstPage(rows);
}

const namesOf = (rows: readonly { id: unknown; name: unknown }[]) => new Map(rows.map((row) => [String(row.id), String(row.name)]));

/** The number of tag links a list's rows carry, in either form. */
function linksOf(list: readonly Bookmark[]): number {
  let listed = 0;
  for (const bookmark of list) {
    const text = bookmark.tags !== undefined ? bookmark.tags : bookmark.tag_ids;
    if (!text) continue;
    listed++;
    for (let at = text.indexOf(','); at !== -1; at = text.indexOf(',', at + 1)) listed++;
  }
  return listed;
}

/**
 * The names for the ids the list's rows carry: the tags in use, read with it, when they add up to
 * the list's `links` (a write from elsewhere between the reads would most likely change the sum);
 * otherwise every tag of the file, read now. A tag the file no longer has is then left out.
 */
async function tagNames(db: Database, links: number, counts: Promise<TagCountRow[]> | null): Promise<Map<string, string>> {
  const rows = counts ? await counts.catch(() => null) : null;
  if (rows) {
    let total = 0;
    for (const row of rows) total += Number(row.count);
    if (total === links) return namesOf(rows);
  }
  return namesOf(await db.select<{ id: unknown; name: unknown }>(SELECT_ALL_TAG_NAMES));
}

/**
 * Hands the database's tag counts to the page's tag rules, when they match the list: their sum is
 * the number of the list's tags, which a write between the two reads would most likely change. A
 * count that failed or does not match is dropped; the page then counts the list itself.
 */
async function giveCounts(list: readonly Bookmark[], links: number, counts: Promise<TagCountRow[]> | null) {
  if (counts === null) return;
  const rows = await counts.catch(() => null);
  if (rows === null) return;
  let total = 0;
  for (const row of rows) total += Number(row.count);
  if (total !== links) return;
  giveTagCounts(
    list,
    rows.map((row) => ({ name: String(row.name), key: String(row.key), count: Number(row.count) })),
  );
}

/** The ids of every bookmark in board order. */
export async function getBoardIds(): Promise<number[]> {
  const rows = await handle().select<{ id: unknown }>(SELECT_BOARD_IDS);
  return rows.map((row) => Number(row.id));
}

/** How many bookmarks the board holds. */
export async function countBookmarks(): Promise<number> {
  const [row] = await handle().select<{ total: unknown }>(COUNT_BOARD);
  return Number(row?.total);
}

/** A row, its place in the board's order (from 0) and the board's size. */
export interface PlacedBookmark {
  bookmark: Bookmark;
  place: number;
  total: number;
}

/** The row stored under this address or id with its place on the board, or null when there is none. */
export async function getPlacedBookmark(key: { url: string } | { id: number }): Promise<PlacedBookmark | null> {
  const byUrl = 'url' in key;
  const query = byUrl
    ? tagged(SELECT_PLACED_BY_URL, SELECT_PLACED_BY_URL_TAGGED)
    : tagged(SELECT_PLACED_BY_ID, SELECT_PLACED_BY_ID_TAGGED);
  const [row] = await handle().select<Bookmark & { board_place: unknown; board_total: unknown }>(query, [
    byUrl ? key.url : key.id,
  ]);
  if (!row) return null;
  const { board_place: place, board_total: total, ...bookmark } = row;
  return { bookmark, place: Number(place), total: Number(total) };
}

/** The rows with these ids, in no particular order; one placeholder per id. */
export async function getBookmarksByIds(ids: readonly number[]): Promise<Bookmark[]> {
  if (ids.length === 0) return [];
  const query = tagged(SELECT_BY_IDS, SELECT_BY_IDS_TAGGED);
  return handle().select<Bookmark>(`${query}(${ids.map(() => '?').join(', ')})`, [...ids]);
}

export async function getBookmarksByCategory(category: string): Promise<Bookmark[]> {
  return handle().select<Bookmark>(tagged(SELECT_BY_CATEGORY, SELECT_BY_CATEGORY_TAGGED), [category]);
}

/** The term is matched as typed: "%" and "_" inside it stay wildcards. */
export async function searchBookmarks(term: string): Promise<Bookmark[]> {
  const pattern = `%${term}%`;
  return handle().select<Bookmark>(tagged(SEARCH, SEARCH_TAGGED), [pattern, pattern]);
}

export async function insertBookmark(bookmark: NewBookmark): Promise<void> {
  const db = handle();
  const insert = {
    query: INSERT_BOOKMARK,
    values: [
      bookmark.title,
      bookmark.url,
      bookmark.favicon_url,
      bookmark.category,
      bookmark.description || '',
      bookmark.preferred_browser || null,
    ],
  };
  const tags = uniqueTags(bookmark.tags ?? []);
  if (tags.length === 0) {
    await db.execute(insert.query, insert.values);
    return;
  }
  // The row and its tags together: a bookmark is never stored without the tags it was given.
  await db.executeBatch([
    insert,
    ...insertTagStatements(tags),
    ...linkTagStatements([{ bookmark: bookmark.url, tags }]),
  ]);
}

/** Builds the UPDATE from fixed fragments; only which fragments appear depends on the changes. */
export function buildFieldUpdate(id: number, changes: BookmarkChanges): { query: string; values: unknown[] } {
  const assignments: string[] = [];
  const values: unknown[] = [];
  // Title, address and category are never written empty.
  for (const key of ['title', 'url', 'category'] as const) {
    const value = changes[key];
    if (value) {
      assignments.push(`${key} = ?`);
      values.push(value);
    }
  }
  if (changes.description !== undefined) {
    assignments.push('description = ?');
    values.push(changes.description);
  }
  // Naming the key at all means "set it": an empty choice is the system default browser, stored as null.
  if ('preferred_browser' in changes) {
    assignments.push('preferred_browser = ?');
    values.push(changes.preferred_browser || null);
  }
  // A new address has not been checked: the old one's verdict goes with it. SQLite evaluates every
  // right-hand side against the row as it was, so "url" here is the address before this change.
  if (changes.url) {
    assignments.push(
      'link_status = CASE WHEN url = ? THEN link_status END',
      'link_checked_at = CASE WHEN url = ? THEN link_checked_at END',
      'link_final_url = CASE WHEN url = ? THEN link_final_url END',
    );
    values.push(changes.url, changes.url, changes.url);
  }
  assignments.push('updated_at = CURRENT_TIMESTAMP');
  values.push(id);
  return { query: `UPDATE bookmarks SET ${assignments.join(', ')} WHERE id = ?`, values };
}

export async function updateBookmarkFields(id: number, changes: BookmarkChanges): Promise<void> {
  const db = handle();
  const { query, values } = buildFieldUpdate(id, changes);
  if (changes.tags === undefined) {
    await db.execute(query, values);
    return;
  }
  await db.executeBatch([{ query, values }, ...setTagsStatements(id, changes.tags)]);
}

export async function deleteBookmarkRow(id: number): Promise<void> {
  await handle().execute(DELETE_BOOKMARK, [id]);
}

/** Statements that must be stored together, on the shared handle: all of them or none. */
export async function executeBatch(statements: BatchStatement[]): Promise<number> {
  return handle().executeBatch(statements);
}

/**
 * All positions in one transaction: a failure or a crash part-way leaves the previous order whole,
 * never a mix of old and new positions. An empty list sends nothing.
 */
export async function updateSortOrders(entries: SortOrderEntry[]): Promise<void> {
  const db = handle();
  if (entries.length === 0) return;
  await db.executeBatch(entries.map((entry) => ({ query: UPDATE_SORT_ORDER, values: [entry.sort_order, entry.id] })));
}

// ---- the link check's verdicts ----

export interface LinkResultRow {
  id: number;
  /** The address that was checked: a verdict for an address edited meanwhile is not stored. */
  url: string;
  status: string;
  checkedAt: string;
  finalUrl: string | null;
}

export const UPDATE_LINK_RESULT =
  'UPDATE bookmarks SET link_status = ?, link_checked_at = ?, link_final_url = ? WHERE id = ? AND url = ?';

/** One transaction per group of verdicts. Resolves with the rows written. */
export async function saveLinkResults(rows: readonly LinkResultRow[]): Promise<number> {
  if (rows.length === 0) return 0;
  return handle().executeBatch(
    rows.map((row) => ({ query: UPDATE_LINK_RESULT, values: [row.status, row.checkedAt, row.finalUrl, row.id, row.url] })),
  );
}

// ---- bringing bookmarks in from a bookmark file ----

export const SELECT_URLS = 'SELECT url FROM bookmarks';
export const SELECT_LAST_SORT_ORDER = 'SELECT MAX(sort_order) AS last FROM bookmarks';

/** What an import must know first: the stored addresses and the largest position key (-1 when empty). */
export async function getImportContext(): Promise<{ urls: string[]; lastSortOrder: number }> {
  const db = handle();
  const urls = await db.select<{ url: string }>(SELECT_URLS);
  const [row] = await db.select<{ last: number | null }>(SELECT_LAST_SORT_ORDER);
  return { urls: urls.map((r) => r.url), lastSortOrder: row?.last ?? -1 };
}

export const INSERT_IMPORTED =
  'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser, sort_order, created_at, updated_at) VALUES ';
const IMPORTED_ROW = "(?, ?, '', ?, ?, NULL, ?, ?, ?)";
// Rows go in groups, one statement each: the batch then carries the statement text once per group
// instead of once per row, and SQLite prepares 200 statements for 20,000 rows instead of 20,000.
// 100 rows bind 700 values, far below any limit SQLite is built with.
export const IMPORT_GROUP_SIZE = 100;

/** Rows as multi-row inserts of one group each: fixed fragments only, one placeholder group per row. */
function groupedInserts(insert: string, placeholders: string, rows: ImportRow[], values: (row: ImportRow) => unknown[]): BatchStatement[] {
  const statements: BatchStatement[] = [];
  for (let start = 0; start < rows.length; start += IMPORT_GROUP_SIZE) {
    const group = rows.slice(start, start + IMPORT_GROUP_SIZE);
    statements.push({ query: insert + group.map(() => placeholders).join(', '), values: group.flatMap(values) });
  }
  return statements;
}

const importedValues = (row: ImportRow): unknown[] => [
  row.title,
  row.url,
  row.category,
  row.description,
  row.sort_order,
  row.created_at,
  row.updated_at,
];

/** The batch for a list of imported rows. */
export function importStatements(rows: ImportRow[]): BatchStatement[] {
  return groupedInserts(INSERT_IMPORTED, IMPORTED_ROW, rows, importedValues);
}

/** Every row in one transaction: a failure part-way stores none of them. */
export async function insertImportedRows(rows: ImportRow[]): Promise<void> {
  if (rows.length === 0) return;
  // Without tag tables the tags are kept the way earlier versions kept them, in the note's last line,
  // from where a later start that can make the tables moves them out.
  const kept = tagsReady ? rows : rows.map(withTagsInNote);
  await handle().executeBatch([...importStatements(kept), ...importTagStatements(kept)]);
}

function withTagsInNote(row: ImportRow): ImportRow {
  const tags = uniqueTags(row.tags ?? []);
  if (tags.length === 0) return row;
  const line = TAGS_PREFIX + tags.join(', ');
  return { ...row, description: row.description === '' ? line : `${row.description}\n${line}`, tags: [] };
}

/** The imported rows' tags, in the same transaction as the rows; none on a file without tag tables. */
export function importTagStatements(rows: readonly ImportRow[]): BatchStatement[] {
  const tagged = rows.filter((row) => row.tags && row.tags.length > 0);
  if (tagged.length === 0 || !tagsReady) return [];
  return [
    ...insertTagStatements(tagged.flatMap((row) => row.tags ?? [])),
    ...linkTagStatements(tagged.map((row) => ({ bookmark: row.url, tags: row.tags ?? [] }))),
  ];
}

// ---- tags ----
//
// A tags table (one row per tag: its shown spelling and the folded key that makes two spellings one
// tag) and a join table (one row per bookmark and tag, with the tag's place among the bookmark's).
// A rename or a merge then rewrites one tag row or moves the links of one tag, never thousands of
// bookmark rows, and every link is a row of its own for a later sync to carry. Triggers keep the
// two tables clean whatever deletes a row: a deleted bookmark takes its links with it, and a tag
// whose last link goes is dropped.

export const CREATE_TAGS = `CREATE TABLE IF NOT EXISTS tags (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  key TEXT NOT NULL UNIQUE
)`;
export const CREATE_BOOKMARK_TAGS = `CREATE TABLE IF NOT EXISTS bookmark_tags (
  bookmark_id INTEGER NOT NULL,
  tag_id INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (bookmark_id, tag_id)
) WITHOUT ROWID`;
export const CREATE_TAG_INDEX = 'CREATE INDEX IF NOT EXISTS bookmark_tags_by_tag ON bookmark_tags (tag_id)';
// Each bookmark's links in their order, with the tag: the list's pages read a row's tags from it
// alone, without sorting them or visiting the table. Files made before it get it at their next start.
export const CREATE_TAG_ORDER_INDEX =
  'CREATE INDEX IF NOT EXISTS bookmark_tags_in_order ON bookmark_tags (bookmark_id, position, tag_id)';
export const CREATE_BOOKMARK_DELETE_TRIGGER = `CREATE TRIGGER IF NOT EXISTS bookmark_tags_follow_bookmark
AFTER DELETE ON bookmarks BEGIN
  DELETE FROM bookmark_tags WHERE bookmark_id = OLD.id;
END`;
export const CREATE_UNUSED_TAG_TRIGGER = `CREATE TRIGGER IF NOT EXISTS tags_drop_unused
AFTER DELETE ON bookmark_tags
WHEN NOT EXISTS (SELECT 1 FROM bookmark_tags WHERE tag_id = OLD.tag_id) BEGIN
  DELETE FROM tags WHERE id = OLD.tag_id;
END`;
const TAG_SCHEMA_NAMES = ['tags', 'bookmark_tags', 'bookmark_tags_by_tag', 'bookmark_tags_follow_bookmark', 'tags_drop_unused'];
export const TAG_SCHEMA_PRESENT =
  `SELECT SUM(name = 'bookmark_tags_in_order') AS ordered, COUNT(*) AS present FROM sqlite_master ` +
  `WHERE name IN (${[...TAG_SCHEMA_NAMES, 'bookmark_tags_in_order'].map((n) => `'${n}'`).join(', ')})`;
// Every tag in use with its number of bookmarks, for the list read with it; the ids name the tags
// of the list's pages.
export const SELECT_TAG_COUNTS =
  'SELECT bt.tag_id AS id, t.name AS name, t.key AS key, COUNT(*) AS count FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id GROUP BY bt.tag_id';
export const SELECT_ALL_TAG_NAMES = 'SELECT id, name FROM tags';
// Notes whose last line may be the tags line earlier imports wrote; the page decides which really are.
export const SELECT_TAGGED_NOTES = "SELECT id, description FROM bookmarks WHERE description LIKE '%标签: %'";

// The record's tags column: the names joined by commas in the bookmark's own order.
const TAGS_OF_ROW =
  "(SELECT group_concat(name, ',') FROM (SELECT t.name AS name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id " +
  'WHERE bt.bookmark_id = bookmarks.id ORDER BY bt.position)) AS tags';
const withTags = (query: string, tags = TAGS_OF_ROW) => query.replace('SELECT * FROM bookmarks', `SELECT *, ${tags} FROM bookmarks`);
// The list's pages carry each row's tag ids instead (the ids joined by commas in the bookmark's own
// order, see data/tags.ts), named from the tags read with the list when a bookmark's tags are first
// asked for: a few digits per tag instead of its escaped text, no visit to the tags table for every
// link, and no pass over every row before the board shows. The order index holds each bookmark's
// links in their order, so the ids are gathered as its entries are walked, without a sort (or the
// subquery a sort needs) per row; a file that could not take the index sorts them.
const TAG_IDS_OF_ROW =
  "(SELECT group_concat(tag_id, ',') FROM bookmark_tags bt INDEXED BY bookmark_tags_in_order WHERE bt.bookmark_id = bookmarks.id) AS tag_ids";
const TAG_IDS_OF_ROW_SORTED =
  "(SELECT group_concat(tag_id, ',') FROM (SELECT tag_id FROM bookmark_tags bt WHERE bt.bookmark_id = bookmarks.id " +
  'ORDER BY bt.position)) AS tag_ids';
export const SELECT_PAGE_TAGGED = withTags(SELECT_PAGE, TAG_IDS_OF_ROW);
export const SELECT_PAGE_TAGGED_SORTED = withTags(SELECT_PAGE, TAG_IDS_OF_ROW_SORTED);
export const SELECT_BOARD_PAGE_TAGGED = boardQuery(SELECT_PAGE_TAGGED);
export const SELECT_BOARD_PAGE_TAGGED_SORTED = boardQuery(SELECT_PAGE_TAGGED_SORTED);
export const SELECT_BY_IDS_TAGGED = withTags(SELECT_BY_IDS);
export const SELECT_BY_CATEGORY_TAGGED = withTags(SELECT_BY_CATEGORY);
export const SEARCH_TAGGED = withTags(SEARCH);
export const SELECT_PLACED_BY_URL_TAGGED = withPlace(withTags(SELECT_BY_URL));
export const SELECT_PLACED_BY_ID_TAGGED = withPlace(withTags(SELECT_BY_ID));

// Whether this file has the tag tables: a file that could not take them (read-only, a full disk)
// is still read, without tags.
let tagsReady = false;
// Whether the file has the order index of each bookmark's links (see TAG_IDS_OF_ROW).
let tagsOrdered = false;
const tagged = (plain: string, withTagsQuery: string) => (tagsReady ? withTagsQuery : plain);

export function tagsAvailable(): boolean {
  return tagsReady;
}

// Several rows per statement, like the import's groups: a batch of thousands of tags carries the
// statement text once per group.
const TAG_GROUP_SIZE = 100;
const groups = <T>(items: readonly T[]): T[][] => {
  const result: T[][] = [];
  for (let start = 0; start < items.length; start += TAG_GROUP_SIZE) result.push(items.slice(start, start + TAG_GROUP_SIZE));
  return result;
};
const placeholders = (count: number, group: string) => Array.from({ length: count }, () => group).join(', ');

/** Makes the tags that are missing; a spelling of a tag already there keeps that tag's name. */
export function insertTagStatements(names: readonly string[]): BatchStatement[] {
  const unique = uniqueTags(names);
  return groups(unique).map((group) => ({
    query: `INSERT OR IGNORE INTO tags (name, key) VALUES ${placeholders(group.length, '(?, ?)')}`,
    values: group.flatMap((name) => [name, tagKey(name)]),
  }));
}

/** One bookmark (by address or by id) and its tags' keys in their order. */
export interface TagLinks {
  bookmark: string | number;
  tags: readonly string[];
}

/**
 * Links bookmarks to tags that exist (made by `insertTagStatements` earlier in the same batch).
 * Bookmarks are found by address, which is unique, so a batch can tag rows it inserts itself.
 */
export function linkTagStatements(links: readonly TagLinks[]): BatchStatement[] {
  const byUrl: unknown[][] = [];
  const byId: unknown[][] = [];
  for (const link of links) {
    const into = typeof link.bookmark === 'number' ? byId : byUrl;
    uniqueTags(link.tags).forEach((name, position) => into.push([link.bookmark, tagKey(name), position]));
  }
  const statements = (triples: unknown[][], column: 'id' | 'url') =>
    groups(triples).map((group) => ({
      query:
        'INSERT OR IGNORE INTO bookmark_tags (bookmark_id, tag_id, position) SELECT b.id, t.id, v.column3 FROM (VALUES ' +
        placeholders(group.length, '(?, ?, ?)') +
        `) AS v JOIN bookmarks b ON b.${column} = v.column1 JOIN tags t ON t.key = v.column2`,
      values: group.flat(),
    }));
  return [...statements(byUrl, 'url'), ...statements(byId, 'id')];
}

export const CLEAR_BOOKMARK_TAGS = 'DELETE FROM bookmark_tags WHERE bookmark_id = ?';

/** The statements that give one stored bookmark exactly these tags. */
export function setTagsStatements(id: number, tags: readonly string[]): BatchStatement[] {
  return [
    { query: CLEAR_BOOKMARK_TAGS, values: [id] },
    ...insertTagStatements(tags),
    ...linkTagStatements([{ bookmark: id, tags }]),
  ];
}

/**
 * Creates the tag tables when any part is missing and, in the same batch, moves the tags out of
 * notes whose last line is exactly the tags line earlier imports wrote; no other note is touched.
 * A file that cannot take the tables still opens, without tags.
 */
export async function migrateTags(db: Database = handle()): Promise<void> {
  try {
    const [row] = await db.select<{ present: number; ordered: number }>(TAG_SCHEMA_PRESENT);
    const ordered = Number(row?.ordered) > 0;
    if (Number(row?.present) - (ordered ? 1 : 0) === TAG_SCHEMA_NAMES.length) {
      tagsReady = true;
      tagsOrdered = ordered;
      // Only speed rests on it: without it (a read-only file, a full disk) each row's tags are sorted.
      if (!ordered) {
        tagsOrdered = await db.execute(CREATE_TAG_ORDER_INDEX).then(
          () => true,
          (error) => (console.warn('无法创建标签顺序的索引:', error), false),
        );
      }
      return;
    }
    const notes = await db.select<{ id: number; description: string | null }>(SELECT_TAGGED_NOTES);
    const moved: { id: number; before: string; note: string; tags: string[] }[] = [];
    for (const { id, description } of notes) {
      const split = noteTags(description ?? '');
      if (split) moved.push({ id: Number(id), before: description ?? '', ...split });
    }
    await db.executeBatch([
      { query: CREATE_TAGS, values: [] },
      { query: CREATE_BOOKMARK_TAGS, values: [] },
      { query: CREATE_TAG_INDEX, values: [] },
      { query: CREATE_TAG_ORDER_INDEX, values: [] },
      { query: CREATE_BOOKMARK_DELETE_TRIGGER, values: [] },
      { query: CREATE_UNUSED_TAG_TRIGGER, values: [] },
      // The note is rewritten only when it is still the one read above.
      ...moved.map(({ id, before, note }) => ({
        query: 'UPDATE bookmarks SET description = ? WHERE id = ? AND description = ?',
        values: [note, id, before],
      })),
      ...insertTagStatements(moved.flatMap((m) => m.tags)),
      ...linkTagStatements(moved.map((m) => ({ bookmark: m.id, tags: m.tags }))),
    ]);
    tagsReady = true;
    tagsOrdered = true;
  } catch (error) {
    tagsReady = false;
    tagsOrdered = false;
    console.warn('无法创建标签表，本次运行不显示标签:', error);
  }
}

export const RENAME_TARGET = 'UPDATE tags SET name = ? WHERE key = ?';
export const RENAME_TAG = 'UPDATE tags SET name = ?, key = ? WHERE key = ? AND NOT EXISTS (SELECT 1 FROM tags WHERE key = ?)';
export const MERGE_TAG_LINKS =
  'INSERT OR IGNORE INTO bookmark_tags (bookmark_id, tag_id, position) SELECT bookmark_id, (SELECT id FROM tags WHERE key = ?), position ' +
  'FROM bookmark_tags WHERE tag_id IN (SELECT id FROM tags WHERE key = ?)';
export const DROP_TAG_LINKS = 'DELETE FROM bookmark_tags WHERE tag_id IN (SELECT id FROM tags WHERE key = ? AND key <> ?)';
export const DELETE_TAG_LINKS = 'DELETE FROM bookmark_tags WHERE tag_id IN (SELECT id FROM tags WHERE key = ?)';
export const DELETE_TAG = 'DELETE FROM tags WHERE key = ?';

/**
 * Renames the tag `fromKey` to `toName`, in one batch that is right whatever the file holds: a new
 * spelling of the same tag only changes its name; a name no tag has renames the tag row; a name
 * another tag has merges the two (that tag's links gain this one's, then this one's go, and with
 * its last link the tag row).
 */
export function renameTagStatements(fromKey: string, toName: string): BatchStatement[] {
  const toKey = tagKey(toName);
  return [
    { query: RENAME_TARGET, values: [toName, toKey] },
    { query: RENAME_TAG, values: [toName, toKey, fromKey, toKey] },
    { query: MERGE_TAG_LINKS, values: [toKey, fromKey] },
    { query: DROP_TAG_LINKS, values: [fromKey, toKey] },
  ];
}

export async function renameTag(fromKey: string, toName: string): Promise<void> {
  await handle().executeBatch(renameTagStatements(fromKey, toName));
}

/** Takes the tag off every bookmark and drops it. */
export async function deleteTag(key: string): Promise<void> {
  await handle().executeBatch([
    { query: DELETE_TAG_LINKS, values: [key] },
    { query: DELETE_TAG, values: [key] },
  ]);
}

// ---- titles filled in from the pages themselves ----

export interface PageTitleRow {
  id: number;
  /** The address that was fetched: a bookmark whose address changed meanwhile is left alone. */
  url: string;
  title: string;
  description: string;
}

/** Only a title that is still the bare address is replaced, and only an empty description filled. */
export const UPDATE_BARE_TITLE =
  "UPDATE bookmarks SET title = ?, description = CASE WHEN description IS NULL OR description = '' THEN ? ELSE description END, updated_at = CURRENT_TIMESTAMP WHERE id = ? AND url = ? AND title = url";

/** One transaction per group. Resolves with the rows written. */
export async function savePageTitles(rows: readonly PageTitleRow[]): Promise<number> {
  if (rows.length === 0) return 0;
  return handle().executeBatch(
    rows.map((row) => ({ query: UPDATE_BARE_TITLE, values: [row.title, row.description, row.id, row.url] })),
  );
}

// ---- a large import, staged in groups ----

// A large import goes to a temporary table of this connection a group at a time, then into the
// bookmarks in one statement: every group is a small message instead of one of the whole file,
// the import can stop between two groups with nothing stored, and other changes made meanwhile are
// never caught in its transaction.
export const STAGE_ROWS = 2000;
export const STAGE_DROP = 'DROP TABLE IF EXISTS temp.import_rows';
export const STAGE_CREATE =
  'CREATE TEMP TABLE import_rows (title TEXT, url TEXT, category TEXT, description TEXT, sort_order INTEGER, created_at TEXT, updated_at TEXT, position INTEGER)';
const STAGED_INSERT =
  'INSERT INTO temp.import_rows (title, url, category, description, sort_order, created_at, updated_at, position) VALUES ';
const STAGED_ROW = '(?, ?, ?, ?, ?, ?, ?, ?)';
export const STAGE_STORE =
  "INSERT INTO main.bookmarks (title, url, favicon_url, category, description, preferred_browser, sort_order, created_at, updated_at) SELECT title, url, '', category, description, NULL, sort_order, created_at, updated_at FROM temp.import_rows ORDER BY rowid";
/** A file the program wrote comes back in the board order it carries; the keys the rows took stay. */
export const STAGE_STORE_BY_POSITION =
  "INSERT INTO main.bookmarks (title, url, favicon_url, category, description, preferred_browser, sort_order, created_at, updated_at) SELECT title, url, '', category, description, NULL, (SELECT MIN(sort_order) FROM temp.import_rows) + row_number() OVER (ORDER BY position, rowid) - 1, created_at, updated_at FROM temp.import_rows ORDER BY position, rowid";

// Writes to the temporary table say nothing about whether the database file takes writes, so they
// do not touch the save status.
function stage(statements: BatchStatement[]): Promise<number> {
  return invoke<number>('plugin:sql|execute_batch', { db: handle().path, statements });
}

function stagedStatements(rows: ImportRow[]): BatchStatement[] {
  return groupedInserts(STAGED_INSERT, STAGED_ROW, rows, (row) => [...importedValues(row), row.position ?? null]);
}

/** The rows in the board order a file of the program's own carries, keeping the keys they were given. */
function inPositionOrder(rows: ImportRow[]): ImportRow[] {
  const keys = rows.map((row) => row.sort_order);
  return [...rows].sort((a, b) => (a.position ?? 0) - (b.position ?? 0)).map((row, i) => ({ ...row, sort_order: keys[i] }));
}

/**
 * Stores the rows of an import as they are planned, all together or not at all. Up to one group
 * they wait in memory and go in with one batch; past that they go to a temporary table of this
 * connection a group at a time, and from there into the bookmarks in one statement: every group is
 * a small message, the page never holds more than one group, the import can stop between two
 * groups with nothing stored, and other changes made meanwhile are never caught in its transaction.
 */
export class ImportWriter {
  private waiting: ImportRow[] = [];
  private staging = false;
  // Only the tagged rows' addresses and tags are kept to the end, where they join the last statement.
  private tagged: ImportRow[] = [];

  constructor(private readonly options: { signal?: AbortSignal; groupRows?: number } = {}) {}

  private get groupRows(): number {
    return this.options.groupRows ?? STAGE_ROWS;
  }

  async add(rows: readonly ImportRow[]): Promise<void> {
    for (const row of rows) this.waiting.push(row);
    if (this.waiting.length <= this.groupRows) return;
    if (!this.staging) {
      this.options.signal?.throwIfAborted();
      this.staging = true;
      await stage([
        { query: STAGE_DROP, values: [] },
        { query: STAGE_CREATE, values: [] },
      ]);
    }
    while (this.waiting.length >= this.groupRows) await this.flush(this.waiting.splice(0, this.groupRows));
  }

  private async flush(rows: ImportRow[]): Promise<void> {
    this.options.signal?.throwIfAborted();
    const kept = tagsReady ? rows : rows.map(withTagsInNote);
    for (const row of kept) {
      if (row.tags && row.tags.length > 0) this.tagged.push({ ...row, title: '', description: '', category: '' });
    }
    await stage(stagedStatements(kept));
  }

  /** Stores every row added; `byPosition` when every link of the file carried its board position. */
  async store(byPosition: boolean): Promise<void> {
    this.options.signal?.throwIfAborted();
    if (!this.staging) {
      const rows = this.waiting;
      this.waiting = [];
      return insertImportedRows(byPosition ? inPositionOrder(rows) : rows);
    }
    if (this.waiting.length > 0) await this.flush(this.waiting.splice(0));
    this.options.signal?.throwIfAborted();
    // The tags name their bookmarks by address: in the same transaction, right after the rows.
    await handle().executeBatch([
      { query: byPosition ? STAGE_STORE_BY_POSITION : STAGE_STORE, values: [] },
      ...importTagStatements(this.tagged),
    ]);
  }

  /** Clears what was staged; called once the import has ended, however it ended. */
  async close(): Promise<void> {
    this.waiting = [];
    this.tagged = [];
    if (!this.staging) return;
    this.staging = false;
    await stage([{ query: STAGE_DROP, values: [] }]).catch((error: unknown) => console.warn('无法删除导入用的临时表:', error));
  }
}

/**
 * Stores imported rows all together or not at all, as insertImportedRows does; more than one group
 * of rows goes through the temporary table. When the signal aborts between two groups, nothing is
 * stored and the call rejects with the signal's reason.
 */
export async function storeImportedRows(
  rows: ImportRow[],
  options: { signal?: AbortSignal; groupRows?: number } = {},
): Promise<void> {
  const writer = new ImportWriter(options);
  try {
    await writer.add(rows);
    await writer.store(false);
  } finally {
    await writer.close();
  }
}
