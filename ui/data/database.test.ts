import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, sqlAnswer, statements, type HostCall } from './fakeHost';
import { installSqliteHost, openSqlite, rowsOf } from './sqliteHost';

// The shared handle lives for the whole run, so each test takes a fresh copy of the module.
type DatabaseModule = typeof import('./database');
async function freshModule(): Promise<DatabaseModule> {
  vi.resetModules();
  return import('./database');
}

afterEach(() => {
  removeFakeHost();
});

/** Fails every statement that starts with one of the prefixes, like SQLite refusing it. */
function failing(...prefixes: string[]) {
  return (call: HostCall) => {
    const query = String(call.args.query ?? '');
    if (prefixes.some((p) => query.startsWith(p))) throw `error for ${query.slice(0, 30)}`;
    return sqlAnswer(call);
  };
}

describe('Database handle', () => {
  it('loads by name, then names the database by the answered identifier', async () => {
    const { Database } = await freshModule();
    const calls = installFakeHost((call) => {
      if (call.cmd === 'plugin:sql|load') return 'sqlite:answered.db';
      if (call.cmd === 'plugin:sql|execute') return [3, 42];
      if (call.cmd === 'plugin:sql|select') return [{ id: 1 }];
      return null;
    });
    const db = await Database.load('sqlite:linkhaven.db');
    expect(db.path).toBe('sqlite:answered.db');
    await expect(db.execute('DELETE FROM x')).resolves.toEqual({ rowsAffected: 3, lastInsertId: 42 });
    await expect(db.select('SELECT 1', [7])).resolves.toEqual([{ id: 1 }]);
    expect(calls).toEqual([
      { cmd: 'plugin:sql|load', args: { db: 'sqlite:linkhaven.db' } },
      { cmd: 'plugin:sql|execute', args: { db: 'sqlite:answered.db', query: 'DELETE FROM x', values: [] } },
      { cmd: 'plugin:sql|select', args: { db: 'sqlite:answered.db', query: 'SELECT 1', values: [7] } },
    ]);
    expect(Database.get('sqlite:other.db').path).toBe('sqlite:other.db');
    expect(calls).toHaveLength(3);
  });
});

describe('initDatabase', () => {
  const fullSequence = (m: DatabaseModule) => [
    m.SCHEMA_TABLES,
    m.CREATE_BOOKMARKS,
    m.ADD_SORT_ORDER,
    m.ADD_PREFERRED_BROWSER,
    m.LINK_COLUMNS_PRESENT,
    ...m.LINK_COLUMNS.map((column) => `ALTER TABLE bookmarks ADD COLUMN ${column} TEXT`),
    m.CREATE_CATEGORIES,
    m.SEED_CATEGORIES,
    m.CREATE_ORDER_INDEX,
    m.CREATE_TALLY_INDEX,
    ...tagSteps(m),
  ];
  // A file without the tag tables gets them in one batch, after the notes that may hold tags are read.
  const tagSteps = (m: DatabaseModule) => [
    m.TAG_SCHEMA_PRESENT,
    m.SELECT_TAGGED_NOTES,
    m.CREATE_TAGS,
    m.CREATE_BOOKMARK_TAGS,
    m.CREATE_TAG_INDEX,
    m.CREATE_TAG_ORDER_INDEX,
    m.CREATE_BOOKMARK_DELETE_TRIGGER,
    m.CREATE_UNUSED_TAG_TRIGGER,
  ];

  it('creates, migrates and seeds in order on the loaded handle', async () => {
    const m = await freshModule();
    const calls = installFakeHost();
    await m.initDatabase();
    expect(calls[0]).toEqual({ cmd: 'plugin:sql|load', args: { db: 'sqlite:linkhaven.db' } });
    expect(statements(calls)).toEqual(fullSequence(m).map((q) => [q, []]));
    expect(calls.filter((c) => c.cmd === 'plugin:sql|select')).toHaveLength(4);
    // The link columns go in one transaction, the tag tables in another.
    expect(calls.filter((c) => c.cmd === 'plugin:sql|execute_batch')).toHaveLength(2);
    expect(calls.slice(1).every((c) => c.args.db === 'sqlite:linkhaven.db')).toBe(true);
    expect(m.CREATE_BOOKMARKS).toMatch(/^CREATE TABLE IF NOT EXISTS bookmarks/);
    expect(m.SEED_CATEGORIES).toBe(
      "INSERT OR IGNORE INTO categories (name, color, icon) VALUES ('默认', '#3b82f6', '📌')",
    );
    expect(console.log).toHaveBeenCalledWith('数据库初始化成功');
    expect(console.error).not.toHaveBeenCalled();
  });

  it('swallows both migration failures without a message and goes on', async () => {
    const m = await freshModule();
    const calls = installFakeHost(failing('ALTER TABLE'));
    await expect(m.initDatabase()).resolves.toBeUndefined();
    expect(statements(calls).map(([q]) => q)).toEqual(fullSequence(m));
    expect(console.error).not.toHaveBeenCalled();
    expect(console.log).toHaveBeenCalledWith('数据库初始化成功');
  });

  it.each([
    ['load', 'plugin:sql|load', 0],
    ['create bookmarks', 'CREATE TABLE IF NOT EXISTS bookmarks', 1],
    ['create categories', 'CREATE TABLE IF NOT EXISTS categories', 8],
    ['seed', 'INSERT OR IGNORE', 9],
  ])('a failing %s step stops the sequence and re-raises the same error', async (_name, prefix, sentBefore) => {
    const m = await freshModule();
    const calls = installFakeHost((call) => {
      if (call.cmd === prefix) throw 'cannot open';
      return failing(prefix)(call);
    });
    const error = await m.initDatabase().catch((e: unknown) => e);
    expect(typeof error).toBe('string');
    // The statements that ran are exactly those before the failing one, plus the failing one itself.
    const sent = statements(calls).map(([q]) => q);
    const expected = fullSequence(m).slice(0, prefix === 'plugin:sql|load' ? 0 : sentBefore + 1);
    expect(sent).toEqual(expected);
    expect(console.error).toHaveBeenCalledWith('数据库初始化失败:', error);
    expect(console.log).not.toHaveBeenCalledWith('数据库初始化成功');
  });

  // The answers a database gives to the two schema reads, by how far it is set up.
  const schemaAnswer = (tables: string[], columns: number, seeded: number, readFails = false, indexed = 2) => (call: HostCall) => {
    const query = String(call.args.query ?? '');
    if (call.cmd === 'plugin:sql|select' && query.startsWith('SELECT name FROM sqlite_master')) {
      if (readFails) throw 'not authorized';
      return tables.map((name) => ({ name }));
    }
    if (call.cmd === 'plugin:sql|select' && query.startsWith('SELECT (SELECT COUNT(*)')) return [{ columns, seeded, indexed }];
    // The tag tables and their order index are there: their steps are tested on their own.
    if (call.cmd === 'plugin:sql|select' && query.includes('AS present FROM sqlite_master')) return [{ present: 6, ordered: 1 }];
    return sqlAnswer(call);
  };

  // The board's indexes are made whenever the reads did not find them (here: unless they found the tables).
  it.each([
    ['a current schema: nothing is written', ['bookmarks', 'categories'], 5, 1, false, false, false],
    ['a file from before the link check', ['bookmarks', 'categories'], 2, 1, false, true, false],
    ['a file from before the browser column', ['bookmarks', 'categories'], 1, 1, false, true, false],
    ['the default category deleted', ['bookmarks', 'categories'], 5, 0, false, true, false],
    ['no categories table', ['bookmarks'], 0, 0, false, true, true],
    ['a new file', [], 0, 0, false, true, true],
    ['schema reads refused', ['bookmarks', 'categories'], 5, 1, true, true, true],
  ])('%s', async (_name, tables, columns, seeded, readFails, writes, indexes) => {
    const m = await freshModule();
    const calls = installFakeHost(schemaAnswer(tables, columns, seeded, readFails));
    await m.initDatabase();
    const executed = statements(calls.filter((c) => c.cmd !== 'plugin:sql|select')).map(([q]) => q);
    const steps = fullSequence(m).filter(
      (q) => !q.startsWith('SELECT') && q !== m.CREATE_ORDER_INDEX && q !== m.CREATE_TALLY_INDEX && !tagSteps(m).includes(q),
    );
    expect(executed).toEqual([...(writes ? steps : []), ...(indexes ? [m.CREATE_ORDER_INDEX, m.CREATE_TALLY_INDEX] : [])]);
    expect(console.log).toHaveBeenCalledWith('数据库初始化成功');
  });

  // An older file has the order index and not the counts' one (indexed 1), or neither (0); the one
  // refused does not keep the other from being made.
  it.each([
    ['a current schema without the board indexes: only the indexes are made', 0, null],
    ['a current schema with the order index only: the counts index is made too', 1, null],
    ['a read-only file without them: opens all the same', 0, 'all'],
    ['a file that refuses the counts index still gets the order index', 0, 'tally'],
  ] as const)('%s', async (_name, indexed, refused) => {
    const m = await freshModule();
    const answer = schemaAnswer(['bookmarks', 'categories'], 5, 1, false, indexed);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls = installFakeHost((call) => {
      const query = call.args.query;
      if (refused === 'all' && (query === m.CREATE_ORDER_INDEX || query === m.CREATE_TALLY_INDEX)) throw 'attempt to write a readonly database';
      if (refused === 'tally' && query === m.CREATE_TALLY_INDEX) throw 'no such column: link_status';
      return answer(call);
    });
    await expect(m.initDatabase()).resolves.toBeUndefined();
    const executed = statements(calls.filter((c) => c.cmd !== 'plugin:sql|select')).map(([q]) => q);
    expect(executed).toEqual([m.CREATE_ORDER_INDEX, m.CREATE_TALLY_INDEX]);
    expect(warn).toHaveBeenCalledTimes(refused === 'all' ? 2 : refused === 'tally' ? 1 : 0);
    expect(console.log).toHaveBeenCalledWith('数据库初始化成功');
  });

  it('a file that cannot take the tag tables still opens and is read without tags', async () => {
    const m = await freshModule();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls = installFakeHost((call) => {
      if (call.cmd === 'plugin:sql|execute_batch' && JSON.stringify(call.args).includes('CREATE TABLE IF NOT EXISTS tags'))
        throw 'attempt to write a readonly database';
      return sqlAnswer(call);
    });
    await expect(m.initDatabase()).resolves.toBeUndefined();
    expect(m.tagsAvailable()).toBe(false);
    expect(warn).toHaveBeenCalledWith('无法创建标签表，本次运行不显示标签:', 'attempt to write a readonly database');
    calls.length = 0;
    await m.getAllBookmarks();
    expect(statements(calls).map(([q]) => q)).toEqual([m.SELECT_BOARD_PAGE, m.SELECT_BOARD_PAGE]);
    // An import keeps the tags in the note's last line, as earlier versions did.
    calls.length = 0;
    const row = { title: 't', url: 'https://t.example/', category: '默认', sort_order: 0, created_at: '', updated_at: '' };
    await m.insertImportedRows([
      { ...row, description: '备注', tags: ['a', 'B'] },
      { ...row, url: 'https://u.example/', description: '', tags: [] },
    ]);
    const [[query, values]] = statements(calls);
    expect(query).not.toMatch(/tags/);
    expect(values.filter((_v, i) => i % 7 === 3)).toEqual(['备注\n标签: a, B', '']);
  });

  // Every write of the steps meets the same refusal, as on a full disk: the seed and the index fail,
  // and so would the column additions were they not guarded already.
  it.each([
    ['an older file on a full disk opens', ['bookmarks', 'categories'], 'database or disk is full', true],
    ['an older file on a read-only disk opens', ['bookmarks', 'categories'], 'attempt to write a readonly database', true],
    ['an older file another program holds opens', ['bookmarks'], 'database is locked', true],
    ['an older file failing for another reason does not', ['bookmarks', 'categories'], 'disk I/O error', false],
    ['a new file on a full disk does not: there is nothing to show', [], 'database or disk is full', false],
  ])('%s', async (_name, tables, refusal, opens) => {
    const m = await freshModule();
    const answer = schemaAnswer(tables, 2, 1, false, 0);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const calls = installFakeHost((call) => {
      const query = String(call.args.query ?? '');
      if (call.cmd === 'plugin:sql|execute_batch' || (call.cmd === 'plugin:sql|execute' && !query.startsWith('CREATE TABLE IF NOT EXISTS'))) {
        throw refusal;
      }
      return answer(call);
    });
    const outcome = await m.initDatabase().then(
      () => 'opened',
      (error: unknown) => error,
    );
    expect(outcome).toBe(opens ? 'opened' : refusal);
    if (!opens) return;
    expect(warn).toHaveBeenCalledWith('数据库现在无法写入，升级留到下次启动:', refusal);
    // The index is tried all the same, and its own failure is only a warning too.
    expect(calls.some((c) => c.args.query === m.CREATE_ORDER_INDEX)).toBe(true);
    calls.length = 0;
    await expect(m.getAllBookmarks()).resolves.toEqual([]);
    // It may lack a column the board's list names: the list is read with "*".
    const pages = statements(calls).map(([query]) => query).filter((query) => query.endsWith('LIMIT ? OFFSET ?'));
    expect(pages).toEqual([m.SELECT_PAGE_TAGGED, m.SELECT_PAGE_TAGGED]);
  });

  it('keeps the handle from a successful load even when a later step fails', async () => {
    const m = await freshModule();
    installFakeHost(failing('CREATE TABLE IF NOT EXISTS bookmarks'));
    await expect(m.initDatabase()).rejects.toBeDefined();
    await expect(m.getAllBookmarks()).resolves.toEqual([]);
  });
});

describe('the board indexes over real SQL', () => {
  // A file from before the link check: its columns come in the same start, ahead of the index over them.
  const BEFORE_THE_LINK_CHECK = [
    `CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, url TEXT NOT NULL UNIQUE,
      favicon_url TEXT, category TEXT DEFAULT 'default', description TEXT, sort_order INTEGER DEFAULT 0,
      created_at DATETIME DEFAULT CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, preferred_browser TEXT)`,
    `CREATE TABLE categories (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, color TEXT DEFAULT '#3b82f6', icon TEXT)`,
    "INSERT INTO categories (name, color, icon) VALUES ('默认', '#3b82f6', '📌')",
    "INSERT INTO bookmarks (title, url, category) VALUES ('a', 'https://a.example/', '工作'), ('b', 'https://b.example/', '工作'), ('c', 'https://c.example/', '默认')",
    'CREATE INDEX bookmarks_board_order ON bookmarks (sort_order ASC, created_at DESC)',
  ];

  it.each([
    ['a new file', []],
    ['a file from before the link check, with the order index only', BEFORE_THE_LINK_CHECK],
  ])('%s: the counts are read off their index, and a second start writes nothing', async (_name, setup) => {
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const m = await freshModule();
    const db = await openSqlite(setup);
    installSqliteHost(db);
    await m.initDatabase();
    const plan = rowsOf(db, `EXPLAIN QUERY PLAN ${m.SELECT_TALLY}`).map((row) => String(row.detail));
    expect(plan.join('\n')).toMatch(/COVERING INDEX bookmarks_tally/);
    const counts = rowsOf(db, m.SELECT_TALLY).map((row) => [row.category, Number(row.count)]);
    const plain = rowsOf(db, 'SELECT category, COUNT(*) AS count FROM bookmarks GROUP BY category').map((row) => [row.category, Number(row.count)]);
    expect(counts).toEqual(plain);
    const calls = installSqliteHost(db);
    await m.initDatabase();
    expect(calls.filter((call) => call.cmd !== 'plugin:sql|select' && call.cmd !== 'plugin:sql|load')).toEqual([]);
    vi.restoreAllMocks();
  });
});

describe('data functions', () => {
  async function ready() {
    const m = await freshModule();
    const calls = installFakeHost();
    await m.initDatabase();
    calls.length = 0;
    return { m, calls };
  }

  it('fail with "数据库未初始化" before initialisation and send nothing', async () => {
    const m = await freshModule();
    const calls = installFakeHost();
    const attempts = [
      () => m.getAllBookmarks(),
      () => m.getBookmarksByCategory('工作'),
      () => m.searchBookmarks('a'),
      () => m.insertBookmark({ title: 't', url: 'u', favicon_url: '', category: 'c' }),
      () => m.updateBookmarkFields(1, { title: 't' }),
      () => m.deleteBookmarkRow(1),
      () => m.updateSortOrders([{ id: 1, sort_order: 0 }]),
      () => m.executeBatch([]),
    ];
    for (const attempt of attempts) {
      await expect(attempt()).rejects.toThrow('数据库未初始化');
    }
    expect(calls).toEqual([]);
  });

  describe('the whole list in pages', () => {
    /** A host answering the page query from `rows(offset)`, read again at every call. */
    async function paged(rows: (offset: number) => { id: number }[]) {
      const m = await freshModule();
      const calls = installFakeHost((call) => {
        if (call.args.query !== m.SELECT_BOARD_PAGE_TAGGED) return sqlAnswer(call);
        const [limit, offset] = call.args.values as number[];
        return rows(offset).slice(offset, offset + limit);
      });
      await m.initDatabase();
      calls.length = 0;
      return { m, calls };
    }
    const ids = (n: number, from = 1) => Array.from({ length: n }, (_, i) => ({ id: from + i }));

    // The page size the list is read in.
    const P = 5000;
    it.each([0, 1, P - 1, P, P + 1, 3 * P + 7])('%i rows: every row once, in order, pages that end at a short one', async (n) => {
      const table = ids(n);
      const { m, calls } = await paged(() => table);
      await expect(m.getAllBookmarks()).resolves.toEqual(table);
      // Each page is asked for while the one before it is on its way, so one more than are read.
      expect(m.PAGE_ROWS).toBe(P);
      const offsets = Array.from({ length: Math.floor(n / P) + 2 }, (_, i) => [P, i * P]);
      expect(statements(calls)).toEqual([[m.SELECT_TAG_COUNTS, []], ...offsets.map((values) => [m.SELECT_BOARD_PAGE_TAGGED, values])]);
    });

    it('reads again from the start when a row written between pages shifts them', async () => {
      let reads = 0;
      // In the first attempt (three reads: two pages and the one asked for ahead) the pages after the
      // first see one more row at the front: the second page's first row repeats the first's last.
      const { m, calls } = await paged((offset) => (++reads <= 3 && offset > 0 ? [{ id: 0 }, ...ids(P + 500)] : ids(P + 500)));
      await expect(m.getAllBookmarks()).resolves.toEqual(ids(P + 500));
      // Each attempt also reads the tags' counts.
      expect(calls).toHaveLength(8);
    });

    it('gives up with a clear error, not a list with repeats, when every attempt is shifted', async () => {
      const { m } = await paged((offset) => (offset > 0 ? [{ id: 0 }, ...ids(P + 500)] : ids(P + 500)));
      await expect(m.getAllBookmarks()).rejects.toThrow(m.LIST_KEPT_CHANGING);
    });
  });

  it('read with the board order, the category filter and the untouched search pattern', async () => {
    const { m, calls } = await ready();
    await m.getAllBookmarks();
    await m.getBookmarksByCategory('All');
    await m.searchBookmarks('  a_b%');
    // An export and the shared folder read every column.
    await m.getWholeBookmarks();
    expect(statements(calls)).toEqual([
      [m.SELECT_TAG_COUNTS, []],
      [m.SELECT_BOARD_PAGE_TAGGED, [m.PAGE_ROWS, 0]],
      [m.SELECT_BOARD_PAGE_TAGGED, [m.PAGE_ROWS, m.PAGE_ROWS]],
      [m.SELECT_BY_CATEGORY_TAGGED, ['All']],
      [m.SEARCH_TAGGED, ['%  a_b%%', '%  a_b%%']],
      [m.SELECT_TAG_COUNTS, []],
      [m.SELECT_PAGE_TAGGED, [m.PAGE_ROWS, 0]],
      [m.SELECT_PAGE_TAGGED, [m.PAGE_ROWS, m.PAGE_ROWS]],
    ]);
    expect(m.SELECT_PAGE_TAGGED).toMatch(/^SELECT \*, \(SELECT group_concat.* AS tag_ids FROM bookmarks ORDER BY sort_order ASC, created_at DESC, id ASC LIMIT \? OFFSET \?$/);
  });

  it.each([
    [
      'every field given',
      { title: 'T', url: 'https://a.example', favicon_url: 'x', category: '工作', description: 'note', preferred_browser: '/usr/bin/b' },
      ['T', 'https://a.example', 'x', '工作', 'note', '/usr/bin/b'],
    ],
    [
      'description and browser absent',
      { title: 'T', url: 'u', favicon_url: '', category: '默认' },
      ['T', 'u', '', '默认', '', null],
    ],
    [
      'description and browser empty',
      { title: 'T', url: 'u', favicon_url: '', category: ' ', description: '', preferred_browser: '' },
      ['T', 'u', '', ' ', '', null],
    ],
  ])('insert with %s', async (_name, record, values) => {
    const { m, calls } = await ready();
    await m.insertBookmark(record);
    expect(statements(calls)).toEqual([
      [
        'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser) VALUES (?, ?, ?, ?, ?, ?)',
        values,
      ],
    ]);
  });

  it.each([
    [
      'every field, in the fixed order',
      { preferred_browser: '/b', description: 'd', category: 'c', url: 'u', title: 't' },
      'title = ?, url = ?, category = ?, description = ?, preferred_browser = ?, ' +
        'link_status = CASE WHEN url = ? THEN link_status END, ' +
        'link_checked_at = CASE WHEN url = ? THEN link_checked_at END, ' +
        'link_final_url = CASE WHEN url = ? THEN link_final_url END, updated_at = CURRENT_TIMESTAMP',
      ['t', 'u', 'c', 'd', '/b', 'u', 'u', 'u', 7],
    ],
    [
      'empty or null title, url and category skipped',
      { title: '', url: null, category: '' },
      'updated_at = CURRENT_TIMESTAMP',
      [7],
    ],
    [
      'empty description written, null description written',
      { description: '' },
      'description = ?, updated_at = CURRENT_TIMESTAMP',
      ['', 7],
    ],
    ['null description', { description: null }, 'description = ?, updated_at = CURRENT_TIMESTAMP', [null, 7]],
    [
      'browser key present without a value',
      { title: 'x', preferred_browser: undefined },
      'title = ?, preferred_browser = ?, updated_at = CURRENT_TIMESTAMP',
      ['x', null, 7],
    ],
    [
      'empty browser',
      { preferred_browser: '' },
      'preferred_browser = ?, updated_at = CURRENT_TIMESTAMP',
      [null, 7],
    ],
    ['no change at all still refreshes the timestamp', {}, 'updated_at = CURRENT_TIMESTAMP', [7]],
  ])('field update: %s', async (_name, changes, assignments, values) => {
    const { m, calls } = await ready();
    await m.updateBookmarkFields(7, changes);
    expect(statements(calls)).toEqual([[`UPDATE bookmarks SET ${assignments} WHERE id = ?`, values]]);
  });

  it('deletes by id', async () => {
    const { m, calls } = await ready();
    await m.deleteBookmarkRow(5);
    expect(statements(calls)).toEqual([['DELETE FROM bookmarks WHERE id = ?', [5]]]);
  });

  it('writes all positions in one batch, sends nothing for an empty list, and passes a failure on', async () => {
    const { m, calls } = await ready();
    await m.updateSortOrders([]);
    expect(calls).toEqual([]);

    await m.updateSortOrders([
      { id: 9, sort_order: 0 },
      { id: 4, sort_order: 1 },
    ]);
    expect(calls).toEqual([
      {
        cmd: 'plugin:sql|execute_batch',
        args: {
          db: 'sqlite:linkhaven.db',
          statements: [
            { query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [0, 9] },
            { query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [1, 4] },
          ],
        },
      },
    ]);

    installFakeHost(() => {
      throw 'UNIQUE constraint failed: bookmarks.url';
    });
    await expect(m.executeBatch([{ query: 'UPDATE bookmarks SET url = ?', values: ['x'] }])).rejects.toBe(
      'UNIQUE constraint failed: bookmarks.url',
    );
    await expect(m.updateSortOrders([{ id: 1, sort_order: 0 }])).rejects.toBe('UNIQUE constraint failed: bookmarks.url');
  });
});
