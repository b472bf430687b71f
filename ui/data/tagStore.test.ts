// The store and the migration against a real SQLite database behind an asynchronous host.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { importBookmarkText } from './bookmarkTransfer';
import { parseBookmarkFile, writeBookmarkFile } from './bookmarkFile';
import { useBookmarkStore } from './bookmarkStore';
import {
  CREATE_BOOKMARK_DELETE_TRIGGER,
  CREATE_BOOKMARK_TAGS,
  CREATE_TAG_INDEX,
  CREATE_TAG_ORDER_INDEX,
  CREATE_TAGS,
  CREATE_UNUSED_TAG_TRIGGER,
  getAllBookmarks,
  getWholeBookmarks,
  initDatabase,
} from './database';
import { removeFakeHost } from './fakeHost';
import { installSqliteHost, openSqlite, rowsOf, type SqliteDatabase } from './sqliteHost';
import { bookmarkTags, tagCounts, tagKey } from './tags';
import type { Bookmark } from './types';

// The table as versions before tags made it, with the columns later starts added.
const OLD_SCHEMA = [
  `CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
    favicon_url TEXT, category TEXT DEFAULT 'default', description TEXT, sort_order INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    preferred_browser TEXT, link_status TEXT, link_checked_at TEXT, link_final_url TEXT)`,
  `CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, color TEXT DEFAULT '#3b82f6', icon TEXT)`,
  "INSERT INTO categories (name, color, icon) VALUES ('默认', '#3b82f6', '📌')",
];

let db: SqliteDatabase;

async function start(setup: string[] = []) {
  db = await openSqlite(setup);
  installSqliteHost(db);
  await initDatabase();
}

/** What the file holds: each bookmark's tags by title, in order, from the tables themselves. */
function storedTags(): Record<string, string[]> {
  const result: Record<string, string[]> = {};
  for (const row of rowsOf(db, 'SELECT id, title FROM bookmarks ORDER BY id')) {
    result[String(row.title)] = rowsOf(
      db,
      'SELECT t.name FROM bookmark_tags bt JOIN tags t ON t.id = bt.tag_id WHERE bt.bookmark_id = ? ORDER BY bt.position',
      [row.id],
    ).map((r) => String(r.name));
  }
  return result;
}

const count = (table: string) => Number(rowsOf(db, `SELECT COUNT(*) AS n FROM ${table}`)[0].n);
const shownTags = (list: readonly Bookmark[]) => Object.fromEntries(list.map((b) => [b.title, [...bookmarkTags(b)]]));

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

describe('tags in the store over real SQL', () => {
  it('adds, edits and deletes bookmarks with tags, leaving no orphan rows', async () => {
    await start();
    const { result } = renderHook(() => useBookmarkStore());
    await act(() => result.current.loadBookmarks());
    const add = (title: string, tags: string[]) =>
      act(() => result.current.addBookmark({ title, url: `https://${title}.example/`, category: '工作', tags }));

    expect(await add('a', ['React', ' 前端 ', 'react', 'ＪＳ'])).toBe(true);
    expect(await add('b', ['js'])).toBe(true);
    // A spelling of a tag in use is that tag: one row, the first spelling.
    expect(storedTags()).toEqual({ a: ['React', '前端', 'ＪＳ'], b: ['ＪＳ'] });
    expect(shownTags(result.current.bookmarks)).toEqual({ a: ['React', '前端', 'ＪＳ'], b: ['ＪＳ'] });

    const a = result.current.bookmarks.find((b) => b.title === 'a')!;
    expect(await act(() => result.current.updateBookmark(a.id, { title: 'a', tags: ['新', 'react'] }))).toBe(true);
    expect(storedTags().a).toEqual(['新', 'react']);
    expect(shownTags(result.current.bookmarks).a).toEqual(['新', 'react']);
    // "前端" lost its last bookmark and went with it.
    expect(rowsOf(db, 'SELECT name FROM tags ORDER BY name').map((r) => r.name)).toEqual(['react', '新', 'ＪＳ']);

    // An edit that names no tags leaves them.
    await act(() => result.current.updateBookmark(a.id, { title: 'a2' }));
    expect(storedTags().a2).toEqual(['新', 'react']);

    // A failed add stores neither the row nor its tags.
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await add('b', ['孤儿'])).toBe(false);
    expect(rowsOf(db, "SELECT * FROM tags WHERE name = '孤儿'")).toEqual([]);

    for (const bookmark of [...result.current.bookmarks]) await act(() => result.current.deleteBookmark(bookmark.id));
    expect([count('bookmarks'), count('bookmark_tags'), count('tags')]).toEqual([0, 0, 0]);
  });

  it('renames, merges and deletes a tag in one batch each, and shows it without reading the list again', async () => {
    await start();
    const { result } = renderHook(() => useBookmarkStore());
    await act(() => result.current.loadBookmarks());
    const plan: [string, string[]][] = [
      ['one', ['js', 'web']],
      ['two', ['JavaScript', 'web']],
      ['three', ['javascript', 'js']],
      ['four', ['other']],
    ];
    for (const [title, tags] of plan)
      await act(() => result.current.addBookmark({ title, url: `https://${title}.example/`, category: '工作', tags }));
    const untouched = result.current.bookmarks.find((b) => b.title === 'four');
    const calls = installSqliteHost(db);

    // Plain rename.
    expect(await act(() => result.current.changeTag('web', 'Web 开发'))).toBe(true);
    // Merge: "js" onto the existing "javascript", spelt anew.
    expect(await act(() => result.current.changeTag(tagKey('js'), 'JavaScript'))).toBe(true);
    const expected = { one: ['JavaScript', 'Web 开发'], two: ['JavaScript', 'Web 开发'], three: ['JavaScript'], four: ['other'] };
    expect(storedTags()).toEqual(expected);
    expect(shownTags(result.current.bookmarks)).toEqual(expected);
    expect(rowsOf(db, 'SELECT name FROM tags ORDER BY name').map((r) => r.name)).toEqual(['JavaScript', 'Web 开发', 'other']);

    // A new spelling of the same tag only changes its name.
    await act(() => result.current.changeTag('javascript', 'javascript'));
    expect(storedTags().three).toEqual(['javascript']);

    expect(await act(() => result.current.changeTag(tagKey('Web 开发'), null))).toBe(true);
    expect(storedTags()).toEqual({ one: ['javascript'], two: ['javascript'], three: ['javascript'], four: ['other'] });
    expect(shownTags(result.current.bookmarks)).toEqual(storedTags());

    // Each action was one batch, and nothing read the list again; the bookmark without the tag
    // kept its very record.
    expect(calls.map((call) => call.cmd)).toEqual(Array(4).fill('plugin:sql|execute_batch'));
    expect(result.current.bookmarks.find((b) => b.title === 'four')).toBe(untouched);
    expect(count('bookmark_tags')).toBe(4);
  });

  it('reads the tag counts with the list, the same as counting the list, and drops counts a write made stale', async () => {
    await start();
    const { result } = renderHook(() => useBookmarkStore());
    await act(() => result.current.loadBookmarks());
    const adds: [string, string[]][] = [
      ['a', ['b', 'a', 'Ｃ']],
      ['b', ['c', 'a']],
      ['c', ['a']],
      ['d', ['甲', 'B']],
      ['e', []],
    ];
    for (const [title, tags] of adds) {
      await act(() => result.current.addBookmark({ title, url: `https://${title}.example/`, category: '工作', tags }));
    }
    const counted = (list: readonly Bookmark[]) => tagCounts(list).map(({ name, key, count }) => [name, key, count]);
    const list = await getAllBookmarks();
    // A copy is a list the database gave no counts for: the page counts it itself.
    expect(counted(list)).toEqual(counted([...list]));
    expect(counted(list)).toEqual([
      ['a', 'a', 3],
      ['b', 'b', 2],
      ['Ｃ', 'c', 2],
      ['甲', '甲', 1],
    ]);

    // A link written by someone else between the counts and the pages: they no longer add up to
    // the list's tags, and the page counts the list itself.
    const prepare = db.prepare.bind(db);
    let counting = false;
    let linked = false;
    vi.spyOn(db, 'prepare').mockImplementation((query: string) => {
      counting ||= query.includes('COUNT(*) AS count');
      if (counting && !linked && query.includes('OFFSET')) {
        linked = true;
        db.run("INSERT INTO bookmark_tags (bookmark_id, tag_id, position) SELECT b.id, t.id, 9 FROM bookmarks b, tags t WHERE b.title = 'e' AND t.key = '甲'");
      }
      return prepare(query);
    });
    const stale = await getAllBookmarks();
    expect(linked).toBe(true);
    expect(shownTags(stale).e).toEqual(['甲']);
    expect(counted(stale)).toEqual(counted([...stale]));
  });

  it('a failed rename changes nothing and says so', async () => {
    await start();
    const { result } = renderHook(() => useBookmarkStore());
    await act(() => result.current.addBookmark({ title: 'a', url: 'https://a.example/', category: '工作', tags: ['x'] }));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    db.run("CREATE TRIGGER refuse BEFORE UPDATE ON tags BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    expect(await act(() => result.current.changeTag('x', 'y'))).toBe(false);
    expect(result.current.error).toMatch(/^重命名标签失败/);
    expect(storedTags()).toEqual({ a: ['x'] });
    expect(shownTags(result.current.bookmarks)).toEqual({ a: ['x'] });
  });
});

describe('the tag migration', () => {
  const note = (id: number, description: string | null) =>
    `INSERT INTO bookmarks (id, title, url, description) VALUES (${id}, 'b${id}', 'https://b${id}.example/', ${
      description === null ? 'NULL' : `'${description.replace(/'/g, "''")}'`
    })`;

  it('moves the import line out of notes, and only that line', async () => {
    const notes: [string | null, string | null, string[]][] = [
      ['标签: a, b', '', ['a', 'b']],
      ['第一行\n标签: 前端, React', '第一行', ['前端', 'React']],
      ['标签: x\n后面还有', '标签: x\n后面还有', []],
      ['标签: a,b', '标签: a,b', []],
      ['标签:a', '标签:a', []],
      ['说明 标签: a', '说明 标签: a', []],
      ['no tags', 'no tags', []],
      [null, null, []],
    ];
    await start([...OLD_SCHEMA, ...notes.map(([text], i) => note(i + 1, text))]);
    const rows = rowsOf(db, 'SELECT id, description FROM bookmarks ORDER BY id');
    expect(rows.map((r) => r.description)).toEqual(notes.map(([, after]) => after));
    expect(Object.values(storedTags())).toEqual(notes.map(([, , tags]) => tags));
    // The board reads them.
    // The rows were made in whatever second the machine was at: compare them in id order.
    const list = [...(await getAllBookmarks())].sort((a, b) => a.id - b.id);
    expect(list.map((b) => [...bookmarkTags(b)])).toEqual(notes.map(([, , tags]) => tags));
  });

  // The tags as the version before the order index stored them. Their order on each bookmark is
  // neither the tags' ids nor their names, so only the positions give it.
  const BEFORE_THE_ORDER_INDEX = [
    ...OLD_SCHEMA,
    CREATE_TAGS,
    CREATE_BOOKMARK_TAGS,
    CREATE_TAG_INDEX,
    CREATE_BOOKMARK_DELETE_TRIGGER,
    CREATE_UNUSED_TAG_TRIGGER,
    "INSERT INTO tags (id, name, key) VALUES (1, 'a', 'a'), (2, '乙', '乙'), (3, 'C', 'c'), (4, 'b', 'b')",
    note(1, null),
    note(2, null),
    note(3, null),
    'INSERT INTO bookmark_tags (bookmark_id, tag_id, position) VALUES (1, 3, 0), (1, 1, 1), (1, 4, 2), (1, 2, 3), (3, 2, 0), (3, 1, 1)',
  ];
  const inOrder = { b1: ['C', 'a', 'b', '乙'], b2: [], b3: ['乙', 'a'] };
  const hasOrderIndex = () => rowsOf(db, "SELECT name FROM sqlite_master WHERE name = 'bookmark_tags_in_order'").length === 1;

  it.each([
    ['the file takes it', false],
    ['the file refuses it (read-only)', true],
  ])('an older file gets the order index of its tags when %s, and reads every bookmark\'s tags in order', async (_name, refused) => {
    db = await openSqlite(BEFORE_THE_ORDER_INDEX);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    if (refused) {
      const run = db.run.bind(db);
      vi.spyOn(db, 'run').mockImplementation((query, values) => {
        if (query === CREATE_TAG_ORDER_INDEX) throw new Error('attempt to write a readonly database');
        return run(query, values);
      });
    }
    installSqliteHost(db);
    await initDatabase();
    expect(hasOrderIndex()).toBe(!refused);
    expect(warn).toHaveBeenCalledTimes(refused ? 1 : 0);
    expect(shownTags(await getAllBookmarks())).toEqual(inOrder);
    expect(storedTags()).toEqual(inOrder);
  });

  it('reads the tags in order when the index goes while the program runs', async () => {
    await start(BEFORE_THE_ORDER_INDEX);
    expect(hasOrderIndex()).toBe(true);
    db.run('DROP INDEX bookmark_tags_in_order');
    expect(shownTags(await getAllBookmarks())).toEqual(inOrder);
  });

  it('gives a database without any tags its tables and changes nothing else; a second start does nothing', async () => {
    await start([...OLD_SCHEMA, note(1, 'plain note')]);
    expect(count('tags') + count('bookmark_tags')).toBe(0);
    expect(rowsOf(db, 'SELECT description FROM bookmarks')).toEqual([{ description: 'plain note' }]);
    const calls = installSqliteHost(db);
    await initDatabase();
    expect(calls.filter((call) => call.cmd !== 'plugin:sql|select' && call.cmd !== 'plugin:sql|load')).toEqual([]);
  });
});

describe('import and export with tags', () => {
  it('brings TAGS in as tags and writes them back out the same', async () => {
    await start();
    const file = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<DL><p>
  <DT><H3>工具</H3>
  <DL><p>
    <DT><A HREF="https://a.example/" TAGS="Dev, 前端，dev">A</A>
    <DD>一条备注
    <DT><A HREF="https://b.example/" TAGS="">B</A>
    <DT><A HREF="https://c.example/" TAGS="前端">C</A>
  </DL><p>
</DL><p>`;
    await importBookmarkText(file, () => {}, new Date('2026-01-01T00:00:00Z'));
    expect(storedTags()).toEqual({ A: ['Dev', '前端'], B: [], C: ['前端'] });
    expect(rowsOf(db, "SELECT description FROM bookmarks WHERE title = 'A'")).toEqual([{ description: '一条备注' }]);

    const written = writeBookmarkFile(await getWholeBookmarks(), new Date('2026-01-02T00:00:00Z'));
    expect(parseBookmarkFile(written).map((link) => [link.title, link.tags, link.note])).toEqual([
      ['A', ['Dev', '前端'], '一条备注'],
      ['B', [], ''],
      ['C', ['前端'], ''],
    ]);
  });
});
