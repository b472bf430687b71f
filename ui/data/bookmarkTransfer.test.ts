import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, sqlAnswer, type HostAnswer, type HostCall } from './fakeHost';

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

    expect(phases).toEqual([['parse', 0], ['parse', 4], ['check', 4], ['write', 2]]);
    expect([plan.rows.length, plan.duplicates, plan.invalid]).toEqual([2, 1, 1]);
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
      'INSERT INTO temp.import_rows (title, url, category, description, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?), (?, ?, ?, ?, ?, ?, ?)',
    );
    expect(statement.values.slice(0, 7)).toEqual(['t0', 'https://0.example/', '工作', '', 0, '2026-01-01 00:00:00', '2026-01-01 00:00:00']);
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
      storedAnswer({ open_bookmark_file: () => ({ name: 'huge.html', size: 137 * 1024 * 1024, text: null }) }),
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
