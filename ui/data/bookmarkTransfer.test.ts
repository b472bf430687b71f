import { afterEach, describe, expect, it, vi } from 'vitest';
import { writeBookmarkFile } from './bookmarkFile';
import { installFakeHost, removeFakeHost, sqlAnswer, type HostAnswer, type HostCall } from './fakeHost';

import { storedBookmark } from './testBookmark';

type Modules = { transfer: typeof import('./bookmarkTransfer'); database: typeof import('./database') };
// The database handle is shared for the whole run, so each test loads fresh modules and opens it.
async function opened(answer: HostAnswer): Promise<Modules & { calls: HostCall[] }> {
  vi.resetModules();
  const database = await import('./database');
  const transfer = await import('./bookmarkTransfer');
  const calls = installFakeHost(answer);
  await database.initDatabase();
  calls.length = 0;
  return { database, transfer, calls };
}

const FILE = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<DL><p>
    <DT><H3>工作</H3>
    <DL><p>
        <DT><A HREF="https://stored.example/">already stored</A>
        <DT><A HREF="https://new-1.example/" ADD_DATE="1700000000">new one</A>
        <DT><A HREF="javascript:void(0)">script</A>
        <DT><A HREF="https://new-2.example/">new two</A>
    </DL><p>
</DL><p>`;

function storedAnswer(overrides: Record<string, (call: HostCall) => unknown> = {}): HostAnswer {
  return (call) => {
    if (overrides[call.cmd]) return overrides[call.cmd](call);
    if (call.cmd === 'plugin:sql|select' && call.args.query === 'SELECT url FROM bookmarks')
      return [{ url: 'https://stored.example/' }];
    if (call.cmd === 'plugin:sql|select' && String(call.args.query).startsWith('SELECT MAX(sort_order)'))
      return [{ last: 7 }];
    if (call.cmd === 'plugin:sql|execute_batch') return (call.args.statements as unknown[]).length;
    return sqlAnswer(call);
  };
}

afterEach(() => {
  removeFakeHost();
});

describe('importBookmarkText', () => {
  it('writes only the new links, after the stored ones, in one batch, and reports each phase', async () => {
    const { transfer, calls } = await opened(storedAnswer());
    const phases: Array<[string, number]> = [];
    const plan = await transfer.importBookmarkText(FILE, (phase, count) => phases.push([phase, count]), new Date('2026-12-16T00:00:00Z'));

    expect(phases).toEqual([['parse', 0], ['parse', 4], ['write', 2]]);
    expect([plan.stored, plan.duplicates, plan.invalid]).toEqual([2, 1, 1]);
    const batches = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch');
    expect(batches).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === 'plugin:sql|execute')).toHaveLength(0);
    const statements = batches[0].args.statements as Array<{ query: string; values: unknown[] }>;
    expect(statements).toHaveLength(1);
    expect(statements[0].values).toEqual([
      ...['new one', 'https://new-1.example/', '工作', '', 8, '2023-11-14 22:13:20', '2023-11-14 22:13:20'],
      ...['new two', 'https://new-2.example/', '工作', '', 9, '2026-12-16 00:00:00', '2026-12-16 00:00:00'],
    ]);
    expect(statements[0].query).toMatch(/^INSERT INTO bookmarks \(.*\) VALUES \(.*\), \(.*\)$/);
  });

  it('starts at position 0 in an empty database', async () => {
    const { transfer, calls } = await opened(
      storedAnswer({ 'plugin:sql|select': (call) => (String(call.args.query).startsWith('SELECT MAX') ? [{ last: null }] : []) }),
    );
    await transfer.importBookmarkText(FILE);
    const [batch] = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch');
    const [statement] = batch.args.statements as Array<{ values: unknown[] }>;
    expect([statement.values[4], statement.values[11], statement.values[18]]).toEqual([0, 1, 2]);
  });

  it('stores nothing for a file that is not a bookmark file, and passes a failed write on', async () => {
    const { transfer, calls } = await opened(storedAnswer());
    await expect(transfer.importBookmarkText('<!DOCTYPE html><p>hello</p>')).rejects.toThrow('这不是浏览器书签文件');
    expect(calls).toHaveLength(0);

    const failing = await opened(
      storedAnswer({
        'plugin:sql|execute_batch': () => {
          throw 'UNIQUE constraint failed: bookmarks.url';
        },
      }),
    );
    await expect(failing.transfer.importBookmarkText(FILE)).rejects.toBe('UNIQUE constraint failed: bookmarks.url');
  });
});

describe('a large import', () => {
  const rows = (n: number) =>
    Array.from({ length: n }, (_, i) => ({
      title: `t${i}`,
      url: `https://${i}.example/`,
      category: '工作',
      description: '',
      sort_order: i,
      created_at: '2026-01-01 00:00:00',
      updated_at: '2026-01-01 00:00:00',
    }));
  const head = (query: string) => query.split(' (')[0];
  const batches = (calls: HostCall[]) =>
    calls
      .filter((c) => c.cmd === 'plugin:sql|execute_batch')
      .map((c) => (c.args.statements as Array<{ query: string; values: unknown[] }>).map((s) => head(s.query)));

  it('goes through the temporary table a group at a time and into the bookmarks in one statement', async () => {
    const { database, calls } = await opened(storedAnswer());
    await database.storeImportedRows(rows(5), { groupRows: 2 });
    const staged = 'INSERT INTO temp.import_rows';
    expect(batches(calls)).toEqual([
      [database.STAGE_DROP, head(database.STAGE_CREATE)],
      [staged],
      [staged],
      [staged],
      [head(database.STAGE_STORE)],
      [database.STAGE_DROP],
    ]);
    const [, first] = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch');
    const [statement] = first.args.statements as Array<{ query: string; values: unknown[] }>;
    expect(statement.query).toBe(
      'INSERT INTO temp.import_rows (title, url, category, description, sort_order, created_at, updated_at, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?, ?)',
    );
    expect(statement.values.slice(0, 8)).toEqual(['t0', 'https://0.example/', '工作', '', 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00', null]);
  });

  it('stopped between two groups, or failing in one, stores nothing and clears the temporary table', async () => {
    const stop = new AbortController();
    let groups = 0;
    const { database, calls } = await opened(
      storedAnswer({
        'plugin:sql|execute_batch': (call) => {
          const [first] = call.args.statements as Array<{ query: string }>;
          if (first.query.startsWith('INSERT INTO temp') && ++groups === 2) stop.abort();
          return 1;
        },
      }),
    );
    await expect(database.storeImportedRows(rows(9), { groupRows: 2, signal: stop.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(batches(calls).flat().filter((q) => q.startsWith('INSERT INTO main'))).toEqual([]);
    expect(batches(calls).at(-1)).toEqual([database.STAGE_DROP]);
    expect(groups).toBe(2);

    const failing = await opened(
      storedAnswer({
        'plugin:sql|execute_batch': (call) => {
          if ((call.args.statements as Array<{ query: string }>)[0].query.startsWith('INSERT INTO temp')) throw 'database or disk is full';
          return 1;
        },
      }),
    );
    await expect(failing.database.storeImportedRows(rows(9), { groupRows: 2 })).rejects.toBe('database or disk is full');
    expect(batches(failing.calls).at(-1)).toEqual([failing.database.STAGE_DROP]);
  });

  it('a file over the limit is refused with its size, the host having read none of it', async () => {
    const { transfer, calls } = await opened(
      storedAnswer({ open_bookmark_file: () => ({ name: 'huge.html', size: 137 * 1024 * 1024, file: null }) }),
    );
    await expect(transfer.chooseBookmarkFile()).rejects.toThrow('文件太大 (137 MB)：书签文件通常小于 20 MB，最多可导入 64 MB');
    expect(calls[0].args).toEqual({ maxBytes: 64 * 1024 * 1024 });
  });

  it('a file that does not start like a bookmark file is refused before it is parsed', async () => {
    const { transfer, calls } = await opened(storedAnswer());
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    const page = `<!DOCTYPE html><html><body>${'<p>text</p>'.repeat(10000)}<dl><dt><a href="https://x.example">x</a></dl>`;
    await expect(transfer.importBookmarkText(page)).rejects.toThrow('这不是浏览器书签文件');
    expect(parse).not.toHaveBeenCalled();
    expect(calls).toHaveLength(0);
  });
});

describe('a file read in pieces', () => {
  // 2,500 bookmarks (past one group) of the program's own export, whose folders regroup the board by
  // category: the file order is not the board order its positions name. The notes make it more than
  // one slice.
  const boardOf = (n: number, note: string) =>
    Array.from({ length: n }, (_, i) => storedBookmark(i + 1, { category: ['工作', '学习', '娱乐'][i % 3], description: i % 2 ? `备注 ${i}${note}` : '' }));
  const board = boardOf(2500, '，长'.repeat(500));
  const text = writeBookmarkFile(board, new Date('2026-12-16T10:00:00Z'));
  const small = writeBookmarkFile(boardOf(150, ''), new Date('2026-12-16T10:00:00Z'));

  /** A host that hands the file over `size` characters at a time, counting the pieces asked for. */
  function pieceHost(file: string, size: number, overrides: Record<string, (call: HostCall) => unknown> = {}) {
    const state = { reads: 0, closed: [] as unknown[] };
    const answer = storedAnswer({
      open_bookmark_file: () => ({ name: 'bookmarks.html', size: file.length, file: 7 }),
      read_bookmark_file: (call) => {
        expect(call.args).toEqual({ file: 7 });
        const from = state.reads++ * size;
        return { text: file.slice(from, from + size), done: from + size >= file.length };
      },
      close_bookmark_file: (call) => state.closed.push(call.args.file),
      ...overrides,
    });
    return { answer, state };
  }
  const staged = (calls: HostCall[]) =>
    calls
      .filter((c) => c.cmd === 'plugin:sql|execute_batch')
      .flatMap((c) => c.args.statements as Array<{ query: string; values: unknown[] }>)
      .filter((s) => s.query.startsWith('INSERT INTO temp.import_rows'));

  it('stages each slice as it is read and stores the board order an own export carries', async () => {
    const { answer, state } = pieceHost(text, 100003);
    const { transfer, calls } = await opened(answer);
    const file = await transfer.chooseBookmarkFile();
    const result = await transfer.importBookmarkFile(file!.pieces, () => {}, new Date('2026-12-16T00:00:00Z'));
    expect([result.stored, result.duplicates, result.invalid]).toEqual([2500, 0, 0]);
    expect(state.reads).toBe(Math.ceil(text.length / 100003));
    expect(state.closed).toEqual([]);
    // Staged in the file's order with each link's position; the last statement orders by position.
    const values = staged(calls).flatMap((s) => s.values);
    const urls = values.filter((_, i) => i % 8 === 1);
    const positions = values.filter((_, i) => i % 8 === 7);
    expect(urls).toHaveLength(2500);
    expect(urls.slice(0, 2)).toEqual([board[0].url, board[3].url]);
    expect(positions.slice(0, 2)).toEqual([0, 3]);
    expect(new Set(urls).size).toBe(2500);
    const last = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch').at(-2)!;
    expect((last.args.statements as Array<{ query: string }>)[0].query).toBe((await import('./database')).STAGE_STORE_BY_POSITION);
  });

  it('reads the same links whatever the pieces, including pieces that cut inside a tag', async () => {
    const links = async (size: number) => {
      const { answer } = pieceHost(small, size);
      const { transfer, calls } = await opened(answer);
      const file = await transfer.chooseBookmarkFile();
      await transfer.importBookmarkFile(file!.pieces, () => {}, new Date('2026-12-16T00:00:00Z'));
      const [batch] = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch');
      return (batch.args.statements as Array<{ values: unknown[] }>).flatMap((s) => s.values);
    };
    const whole = await links(1 << 30);
    expect(whole.length).toBe(150 * 7);
    for (const size of [1, 13, 4096]) expect(await links(size), `pieces of ${size}`).toEqual(whole);
  });

  it('stopped while reading, refused or grown past the limit: the file is closed and nothing stored', async () => {
    const stop = new AbortController();
    const stopping = pieceHost(text, 50000);
    const { transfer, calls } = await opened(stopping.answer);
    const file = await transfer.chooseBookmarkFile();
    const reading = transfer.importBookmarkFile(file!.pieces, (_phase, count) => count > 0 && stop.abort(), undefined, stop.signal);
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(stopping.state.closed).toEqual([7]);
    expect(stopping.state.reads).toBeLessThan(Math.ceil(text.length / 50000));
    const queries = calls.filter((c) => c.cmd === 'plugin:sql|execute_batch').flatMap((c) => (c.args.statements as Array<{ query: string }>).map((s) => s.query));
    expect(queries.filter((q) => q.includes('main.bookmarks') || q.startsWith('INSERT INTO bookmarks'))).toEqual([]);

    const page = pieceHost(`<!DOCTYPE html>${'<p>text</p>'.repeat(10000)}`, 4096);
    const refused = await opened(page.answer);
    const pageFile = await refused.transfer.chooseBookmarkFile();
    await expect(refused.transfer.importBookmarkFile(pageFile!.pieces)).rejects.toThrow('这不是浏览器书签文件');
    expect([page.state.reads, page.state.closed]).toEqual([2, [7]]);

    const growing = pieceHost(text, 50000, { read_bookmark_file: () => ({ text: null, done: true, size: 70 * 1024 * 1024 }) });
    const grown = await opened(growing.answer);
    const grownFile = await grown.transfer.chooseBookmarkFile();
    await expect(grown.transfer.importBookmarkFile(grownFile!.pieces)).rejects.toThrow('文件太大 (70 MB)');
    expect(grown.calls.filter((c) => c.cmd === 'plugin:sql|execute_batch')).toEqual([]);
  });
});

describe('importStatements', () => {
  it('groups rows so that every row binds its seven values to its own placeholders', async () => {
    const { database } = await opened(storedAnswer());
    const row = (n: number) => ({
      title: `t${n}`, url: `https://${n}.example/`, category: 'c', description: '', sort_order: n,
      created_at: 'c', updated_at: 'u',
    });
    const rows = Array.from({ length: database.IMPORT_GROUP_SIZE * 2 + 1 }, (_, n) => row(n));
    const statements = database.importStatements(rows);
    expect(statements.map((s) => s.values.length / 7)).toEqual([database.IMPORT_GROUP_SIZE, database.IMPORT_GROUP_SIZE, 1]);
    for (const s of statements) expect(s.query.split('?').length - 1).toBe(s.values.length);
    expect(statements.flatMap((s) => s.values.filter((_, i) => i % 7 === 1))).toEqual(rows.map((r) => r.url));
  });
});

describe('exportBookmarks', () => {
  it('offers the dated name and the whole list, and reports a cancelled dialog as null', async () => {
    let answer: string | null = '/home/me/out.html';
    const rows = [
      { id: 1, title: 'A & B', url: 'https://a.example/', category: '工作', description: '', created_at: '2024-01-01 00:00:00', updated_at: '2024-01-01 00:00:00' },
    ];
    const { transfer, calls } = await opened((call) => {
      if (call.cmd === 'plugin:sql|select') return rows;
      if (call.cmd === 'save_bookmark_file') return answer;
      return sqlAnswer(call);
    });
    const now = new Date(2026, 11, 16, 9, 0);
    expect(await transfer.exportBookmarks(now)).toEqual({ path: '/home/me/out.html', count: 1 });
    const [save] = calls.filter((c) => c.cmd === 'save_bookmark_file');
    expect(save.args.suggestedName).toBe('linkhaven-bookmarks-2026-12-16.html');
    expect(save.args.text).toContain('<DT><H3');
    expect(save.args.text).toContain('>A &amp; B</A>');

    answer = null;
    expect(await transfer.exportBookmarks(now)).toBeNull();
  });
});
