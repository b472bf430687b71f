// The engine against a real SQLite database (this computer) and documents standing for the others,
// all sharing one folder held in memory.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { executeBatch, getAllBookmarks, getWholeBookmarks, initDatabase } from '../data/database';
import { removeFakeHost } from '../data/fakeHost';
import { installSqliteHost, openSqlite, rowsOf, type SqliteDatabase } from '../data/sqliteHost';
import { bookmarkTags } from '../data/tags';
import type { CategoryDef } from '../data/types';
import { SyncDocument } from './syncDocument';
import { SyncEngine, type SyncFileInfo, type SyncFolderHost } from './syncEngine';

/** One shared folder: device → file name → bytes, with a clock for modification times. */
class MemoryFolder {
  files = new Map<string, Map<string, { bytes: Uint8Array; modified: number }>>();
  clock = 1;
  as(device: string): SyncFolderHost {
    return {
      state: async () => ({ folder: '/shared', device, problem: null }),
      list: async () => {
        const list: SyncFileInfo[] = [];
        for (const [owner, files] of this.files)
          for (const [name, file] of files)
            list.push({ device: owner, name, size: file.bytes.length, modified: file.modified, own: owner === device });
        return list;
      },
      read: async (owner, name) => {
        const file = this.files.get(owner)?.get(name);
        if (!file) throw new Error('同步文件不存在');
        return file.bytes;
      },
      write: async (name, bytes) => this.put(device, name, bytes),
      remove: async (names) => names.forEach((name) => this.files.get(device)?.delete(name)),
    };
  }
  put(device: string, name: string, bytes: Uint8Array) {
    if (!this.files.has(device)) this.files.set(device, new Map());
    this.files.get(device)!.set(name, { bytes, modified: this.clock++ });
  }
}

let db: SqliteDatabase;
let calls: ReturnType<typeof installSqliteHost>;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
  vi.restoreAllMocks();
});

async function start(rows: [title: string, url: string, updated: string, tags?: string][]) {
  db = await openSqlite();
  calls = installSqliteHost(db);
  await initDatabase();
  rows.forEach(([title, url, updated], i) =>
    db.run("INSERT INTO bookmarks (title, url, category, sort_order, updated_at) VALUES (?, ?, '默认', ?, ?)", [title, url, i, updated]),
  );
  for (const [, url, , tags] of rows) {
    if (!tags) continue;
    db.run("INSERT OR IGNORE INTO tags (name, key) VALUES (?, lower(?))", [tags, tags]);
    db.run(
      'INSERT INTO bookmark_tags (bookmark_id, tag_id, position) SELECT b.id, t.id, 0 FROM bookmarks b, tags t WHERE b.url = ? AND t.name = ?',
      [url, tags],
    );
  }
}

/** The engine's round: merge the folder's files, then make the database hold the result in one batch. */
const apply = (engine: SyncEngine) => engine.round(getWholeBookmarks, executeBatch);

const board = async () => (await getAllBookmarks()).map((b) => `${b.title} ${b.url} [${bookmarkTags(b).join(',')}]`);
const batches = () => calls.filter((call) => call.cmd === 'plugin:sql|execute_batch').length;

describe('sync engine', () => {
  it('merges both collections at the first sync: one bookmark per address, the later edit of each wins', async () => {
    const folder = new MemoryFolder();
    const laptop = new SyncEngine(folder.as('laptop'), { document: new SyncDocument({ clientId: 1 }) });
    const at = (text: string) => Date.parse(text);
    laptop.document.addBookmark({ title: '笔记本的新标题', url: 'https://both.example/', favicon_url: null, category: '默认', description: null, preferred_browser: null, tags: [] }, { time: at('2026-06-01T00:00:00Z') });
    laptop.document.addBookmark({ title: '只在笔记本', url: 'https://laptop.example/', favicon_url: null, category: '工作', description: '备注', preferred_browser: null, tags: ['读'] });
    await laptop.push();

    await start([
      ['台式机的旧标题', 'https://both.example/', '2026-01-01 00:00:00'],
      ['只在台式机', 'https://desktop.example/', '2026-01-01 00:00:00', 'rust'],
    ]);
    const desktop = new SyncEngine(folder.as('desktop'), { document: new SyncDocument({ clientId: 2 }) });
    await apply(desktop);
    expect(await board()).toEqual([
      '笔记本的新标题 https://both.example/ []',
      '只在笔记本 https://laptop.example/ [读]',
      '只在台式机 https://desktop.example/ [rust]',
    ]);
    expect(rowsOf(db, "SELECT category, description FROM bookmarks WHERE url = 'https://laptop.example/'")).toEqual([
      { category: '工作', description: '备注' },
    ]);

    await laptop.pull();
    expect(laptop.document.bookmarks().map((b) => `${b.title} [${b.tags.join(',')}]`)).toEqual([
      '笔记本的新标题 []',
      '只在笔记本 [读]',
      '只在台式机 [rust]',
    ]);
  });

  it('fills an empty computer with a collection larger than one statement holds, every column and the order kept', async () => {
    const folder = new MemoryFolder();
    const desktop = new SyncEngine(folder.as('desktop'), { document: new SyncDocument({ clientId: 2 }) });
    const n = 253;
    desktop.document.doc.transact(() => {
      for (let i = 0; i < n; i++)
        desktop.document.addBookmark({
          title: `书签 ${i}`,
          url: `https://site${i}.example/`,
          favicon_url: i % 2 ? `https://site${i}.example/icon.png` : null,
          category: i % 3 ? '工作' : '默认',
          description: i % 4 ? `备注 ${i}` : null,
          preferred_browser: i === 7 ? 'firefox' : null,
          tags: i % 50 === 0 ? [`标签${i}`] : [],
        });
    });
    await desktop.push();

    await start([]);
    const laptop = new SyncEngine(folder.as('laptop'), { document: new SyncDocument({ clientId: 1 }) });
    expect(await apply(laptop)).toBe(true);
    const rows = await getAllBookmarks();
    expect(rows.map((row) => row.url)).toEqual(desktop.document.bookmarks().map((b) => b.url));
    expect(rows.map((row) => row.sort_order)).toEqual([...Array(n).keys()]);
    const wanted = desktop.document.bookmarks();
    rows.forEach((row, i) => {
      expect([row.title, row.favicon_url, row.category, row.description, row.preferred_browser, bookmarkTags(row)]).toEqual([
        wanted[i].title,
        wanted[i].favicon_url ?? '',
        wanted[i].category,
        wanted[i].description ?? '',
        wanted[i].preferred_browser,
        wanted[i].tags,
      ]);
    });
    // Nothing is left for a second round to write.
    const before = batches();
    expect(await apply(laptop)).toBe(false);
    expect(batches()).toBe(before);
  });

  it('turns another computer’s edits, deletions and drops into one batch', async () => {
    const folder = new MemoryFolder();
    await start([
      ['一', 'https://1.example/', '2026-01-01 00:00:00'],
      ['二', 'https://2.example/', '2026-01-01 00:00:00'],
      ['三', 'https://3.example/', '2026-01-01 00:00:00'],
    ]);
    const desktop = new SyncEngine(folder.as('desktop'), { document: new SyncDocument({ clientId: 2 }) });
    await apply(desktop);
    const laptop = new SyncEngine(folder.as('laptop'), { document: new SyncDocument({ clientId: 1 }) });
    await laptop.pull();
    const key = (title: string) => laptop.document.bookmarks().find((b) => b.title === title)!.key;
    laptop.document.editBookmark(key('一'), { title: '壹', tags: ['新'] });
    laptop.document.deleteBookmark(key('二'));
    laptop.document.setOrder([key('三'), key('壹')]);
    await laptop.push();

    const before = batches();
    await apply(desktop);
    expect(batches() - before).toBe(1);
    expect(await board()).toEqual(['三 https://3.example/ []', '壹 https://1.example/ [新]']);
    // A local change goes to the document and out to the folder.
    const [three] = await getAllBookmarks();
    desktop.noteLocal({ kind: 'rows', pairs: [[three, null]] });
    await desktop.push();
    await laptop.pull();
    expect(laptop.document.bookmarks().map((b) => b.title)).toEqual(['壹']);
  });

  it('skips a damaged or foreign file with one log line and merges the rest', async () => {
    const folder = new MemoryFolder();
    const laptop = new SyncEngine(folder.as('laptop'), { document: new SyncDocument({ clientId: 1 }) });
    laptop.document.addBookmark({ title: '好的', url: 'https://ok.example/', favicon_url: null, category: '默认', description: null, preferred_browser: null, tags: [] });
    await laptop.push();
    folder.put('phone', 'u-0', new Uint8Array([1, 2, 3]));
    folder.put('laptop', 'notes', new TextEncoder().encode('这不是同步文件'));
    await start([]);
    const lines: string[] = [];
    const desktop = new SyncEngine(folder.as('desktop'), { log: (line) => lines.push(line) });
    await apply(desktop);
    expect(await board()).toEqual(['好的 https://ok.example/ []']);
    expect(lines).toHaveLength(2);
    // Read once: the same files are not reported again at the next rescan.
    await desktop.pull();
    expect(lines).toHaveLength(2);
  });

  it('carries the user’s own categories: both lists join at the first sync, then a change on one shows on the other', async () => {
    const folder = new MemoryFolder();
    await start([]);
    const lists: Record<string, CategoryDef[]> = {
      desktop: [{ name: '旅行', icon: '✈️', color: '#111111' }],
      laptop: [{ name: '读书', icon: '📚', color: '#222222' }],
    };
    const engines = Object.fromEntries(
      Object.keys(lists).map((name) => [
        name,
        new SyncEngine(folder.as(name), { categories: { read: () => lists[name], write: (list) => (lists[name] = list) } }),
      ]),
    );
    const names = (name: string) => lists[name].map((category) => `${category.icon}${category.name}`);
    await apply(engines.desktop);
    await apply(engines.laptop);
    await apply(engines.desktop);
    expect(names('desktop').sort()).toEqual(['✈️旅行', '📚读书']);
    expect(names('laptop')).toEqual(names('desktop'));

    // A change told while the other computer's is still unread: neither undoes the other.
    lists.desktop = [...lists.desktop.filter((category) => category.name !== '读书'), { name: '音乐', icon: '🎵', color: '#333333' }];
    engines.desktop.noteCategories(lists.desktop);
    await engines.desktop.push();
    lists.laptop = lists.laptop.map((category) => (category.name === '旅行' ? { ...category, icon: '🧳' } : category));
    await apply(engines.laptop);
    await apply(engines.desktop);
    expect(names('laptop').sort()).toEqual(['🎵音乐', '🧳旅行']);
    expect(names('desktop')).toEqual(names('laptop'));
  });

  it('lists every computer by the name it wrote into its own files', async () => {
    const folder = new MemoryFolder();
    await start([]);
    const desktop = new SyncEngine(folder.as('d1'), { device: { id: 'd1', name: '台式机' } });
    const laptop = new SyncEngine(folder.as('l1'), { device: { id: 'l1', name: 'laptop-7' } });
    const phone = new SyncEngine(folder.as('p1'));
    phone.document.addBookmark({ title: '手机的', url: 'https://phone.example/', favicon_url: null, category: '默认', description: null, preferred_browser: null, tags: [] });
    await phone.push();
    await apply(desktop);
    await apply(laptop);
    await apply(desktop);
    const seen = (engine: SyncEngine) => engine.devices.map((device) => `${device.device}:${device.name}:${device.own}`).sort();
    expect(seen(desktop)).toEqual(['d1:台式机:true', 'l1:laptop-7:false', 'p1:null:false']);
    expect(seen(laptop).map((line) => line.replace(/:(true|false)$/, ''))).toEqual(['d1:台式机', 'l1:laptop-7', 'p1:null']);
  });

  it('takes another computer’s edit of fields into only that row; a move or an add merges the whole board', async () => {
    const folder = new MemoryFolder();
    await start([
      ['一', 'https://1.example/', '2026-01-01 00:00:00'],
      ['二', 'https://2.example/', '2026-01-01 00:00:00'],
    ]);
    const desktop = new SyncEngine(folder.as('desktop'));
    const laptop = new SyncEngine(folder.as('laptop'));
    await apply(desktop);
    await laptop.pull();
    const key = (url: string) => laptop.document.keyOf(url)!;
    const lastBatch = () => {
      const batch = calls.filter((call) => call.cmd === 'plugin:sql|execute_batch').at(-1)!;
      return (batch.args as { statements: { query: string }[] }).statements.map((statement) => statement.query.split(' ')[0]);
    };

    laptop.document.editBookmark(key('https://2.example/'), { title: '贰', tags: ['新'] });
    await laptop.push();
    expect(await apply(desktop)).toBe(true);
    expect(desktop.patched).toEqual(['https://2.example/']);
    expect(lastBatch()).not.toContain('INSERT INTO bookmarks');
    expect(await board()).toEqual(['一 https://1.example/ []', '贰 https://2.example/ [新]']);

    // Changed here since the last merge, then set back there: the row holds the document's winner.
    const [, two] = await getAllBookmarks();
    desktop.noteLocal({ kind: 'rows', pairs: [[two, { ...two, title: '本机改的' }]] });
    await executeBatch([{ query: "UPDATE bookmarks SET title = '本机改的' WHERE id = ?", values: [two.id] }]);
    await laptop.pull();
    laptop.document.editBookmark(key('https://2.example/'), { title: '贰' });
    await laptop.push();
    await apply(desktop);
    expect(desktop.patched).toEqual(['https://2.example/']);
    expect(await board()).toEqual(['一 https://1.example/ []', '贰 https://2.example/ [新]']);

    laptop.document.setOrder([key('https://2.example/'), key('https://1.example/')]);
    laptop.document.addBookmark({ title: '三', url: 'https://3.example/', favicon_url: null, category: '默认', description: null, preferred_browser: null, tags: [] });
    await laptop.push();
    await apply(desktop);
    expect(desktop.patched).toBeNull();
    expect(await board()).toEqual(['贰 https://2.example/ [新]', '一 https://1.example/ []', '三 https://3.example/ []']);
  });

  it('folds its update files into a snapshot that a new computer reads alone', async () => {
    const folder = new MemoryFolder();
    const laptop = new SyncEngine(folder.as('laptop'), { document: new SyncDocument({ clientId: 1 }), compactBytes: 20_000 });
    // Notes that do not deflate, so the files grow as a large collection's would.
    let seed = 7;
    const note = () => Array.from({ length: 1000 }, () => ((seed = (seed * 48271) % 2147483647), String.fromCharCode(0x4e00 + (seed % 20000)))).join('');
    for (let i = 0; laptop.document.bookmarks().length < 30; i++) {
      laptop.document.addBookmark({ title: `t${i}`, url: `https://${i}.example/`, favicon_url: null, category: '默认', description: note(), preferred_browser: null, tags: [] });
      await laptop.push();
    }
    const own = [...folder.files.get('laptop')!.keys()];
    expect(own.filter((name) => name.startsWith('s-'))).toHaveLength(1);
    expect(own.length).toBeLessThan(15);
    const size = [...folder.files.get('laptop')!.values()].reduce((sum, file) => sum + file.bytes.length, 0);
    expect(size).toBeLessThan(20_000 + 30 * 3100);
    const fresh = new SyncEngine(folder.as('phone'));
    await fresh.pull();
    expect(fresh.document.bookmarks()).toEqual(laptop.document.bookmarks());
  });

  it('writes everything again when the folder lost its files or refused a write', async () => {
    const folder = new MemoryFolder();
    const host = folder.as('laptop');
    const laptop = new SyncEngine(host, { document: new SyncDocument({ clientId: 1 }) });
    const add = (url: string) =>
      laptop.document.addBookmark({ title: url, url, favicon_url: null, category: '默认', description: null, preferred_browser: null, tags: [] });
    add('https://1.example/');
    await laptop.push();
    await laptop.pull();
    // Offline: the folder is gone, a change made meanwhile cannot be written.
    folder.files.clear();
    const write = host.write;
    host.write = async () => {
      throw new Error('同步文件夹不可用');
    };
    add('https://2.example/');
    await expect(laptop.push()).rejects.toThrow('同步文件夹不可用');
    // Back, empty.
    host.write = write;
    await laptop.pull();
    await laptop.push();
    const fresh = new SyncEngine(folder.as('phone'));
    await fresh.pull();
    expect(fresh.document.bookmarks().map((b) => b.url)).toEqual(['https://1.example/', 'https://2.example/']);
  });
});
