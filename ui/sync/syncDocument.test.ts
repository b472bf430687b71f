// @vitest-environment node
import { SyncDocument, type SyncedFields } from './syncDocument';
import * as CRC32 from 'crc-32';
import * as Y from 'yjs';
import { vi } from 'vitest';
import { decodeSyncFile, decodeSyncFileAsync, encodeSyncFile, HEADER_BYTES, SYNC_FILE_VERSION } from './syncFile';

/** A file of the given header version holding `payload` as it stands (not deflated), checksum right. */
function rawFile(version: number, payload: Uint8Array): Uint8Array {
  const file = new Uint8Array(HEADER_BYTES + payload.length);
  const view = new DataView(file.buffer);
  file.set([0x4c, 0x48, 0x53, 0x59], 0);
  view.setUint8(4, version);
  view.setUint8(5, 2);
  view.setUint32(8, payload.length, true);
  view.setUint32(12, CRC32.buf(payload) >>> 0, true);
  file.set(payload, HEADER_BYTES);
  return file;
}

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const fields = (overrides: Partial<SyncedFields> = {}): SyncedFields => ({
  title: '标题',
  url: 'https://a.example/',
  favicon_url: null,
  category: '默认',
  description: null,
  preferred_browser: null,
  tags: [],
  ...overrides,
});

/** A document whose clock is under the test's control. */
function device(clientId: number, rand: () => number = Math.random) {
  const clock = { now: 1_000 };
  let n = 0;
  const doc = new SyncDocument({
    clientId,
    now: () => clock.now,
    newKey: () => `${clientId}-${n++}-${Math.floor(rand() * 1e6)}`,
  });
  return { doc, clock };
}

function exchange(...docs: SyncDocument[]) {
  const files = docs.map((doc) => doc.snapshotFile());
  docs.forEach((doc) => files.forEach((file) => doc.applyFile(file)));
}

describe('sync document', () => {
  it('converges whatever order, repeats, delays and cut-off copies the files arrive in', () => {
    const URLS = Array.from({ length: 10 }, (_, i) => `https://site${i}.example/`);
    const CATEGORIES = ['默认', '工作', '阅读'];
    const TAGS = ['js', 'rust', '新闻', '音乐'];
    let nonEmpty = 0;
    for (let seed = 1; seed <= Number(process.env.SEEDS ?? 500); seed++) {
      const rand = mulberry32(seed);
      const pick = <T>(items: readonly T[]): T => items[Math.floor(rand() * items.length)];
      const devices = [1, 2, 3].map((id) => device(id, rand));
      devices.forEach((d) => (d.clock.now += Math.floor(rand() * 100)));
      const queue: { to: number; file: Uint8Array }[] = [];
      const deliver = (index: number) => {
        const [message] = queue.splice(index, 1);
        // Plain checks in the inner loops: a matcher per delivered file costs more than the merge.
        if (!devices[message.to].doc.applyFile(message.file, '', () => undefined)) throw new Error('a whole file was refused');
      };
      try {
        for (let step = 0; step < 30; step++) {
          const from = Math.floor(rand() * 3);
          const { doc, clock } = devices[from];
          clock.now += Math.floor(rand() * 3);
          const list = doc.bookmarks();
          const op = rand();
          const some = list.length > 0 ? pick(list) : null;
          if (op < 0.3 || !some) {
            doc.addBookmark(
              fields({ url: pick(URLS), title: `t${step}`, category: pick(CATEGORIES), tags: TAGS.filter(() => rand() < 0.3) }),
            );
          } else if (op < 0.5) {
            const name = pick(['title', 'url', 'category', 'description', 'preferred_browser'] as const);
            const value = name === 'url' ? pick(URLS) : name === 'category' ? pick(CATEGORIES) : `v${seed}-${step}`;
            doc.editBookmark(some.key, { [name]: value });
          } else if (op < 0.6) {
            doc.editBookmark(some.key, { tags: TAGS.filter(() => rand() < 0.4) });
          } else if (op < 0.7) {
            doc.deleteBookmark(some.key);
          } else if (op < 0.85) {
            const keys = list.map((bookmark) => bookmark.key);
            const [moved] = keys.splice(Math.floor(rand() * keys.length), 1);
            keys.splice(Math.floor(rand() * (keys.length + 1)), 0, moved);
            doc.setOrder(keys);
          } else if (op < 0.95) {
            doc.setCategory({ name: pick(['工作', '旅行']), icon: pick(['🧰', '✈️']), color: pick(['#111111', '#222222']), custom: true });
          } else {
            doc.deleteCategory(pick(['工作', '旅行']));
          }
          const file = doc.takeUpdateFile();
          if (file) {
            for (let to = 0; to < 3; to++) {
              if (to === from) continue;
              queue.push({ to, file });
              if (rand() < 0.2) queue.push({ to, file });
            }
          }
          // Some files arrive now, in any order; a copy cut off half-way is refused and the whole
          // file comes later.
          while (queue.length > 0 && rand() < 0.5) {
            const index = Math.floor(rand() * queue.length);
            if (rand() < 0.2) {
              const { to, file: whole } = queue[index];
              const cut = whole.subarray(0, Math.floor(rand() * whole.length));
              if (devices[to].doc.applyFile(cut, '', () => undefined)) throw new Error('a cut-off file was taken');
            } else {
              deliver(index);
            }
          }
        }
        while (queue.length > 0) deliver(Math.floor(rand() * queue.length));
        const [first, ...rest] = devices.map(({ doc }) => ({ bookmarks: doc.bookmarks(), categories: doc.categories() }));
        for (const other of rest) expect(other).toEqual(first);
        // A computer that joins later from snapshots alone sees the same.
        const late = new SyncDocument({ clientId: 9 });
        devices.forEach(({ doc }) => late.applyFile(doc.snapshotFile()));
        expect({ bookmarks: late.bookmarks(), categories: late.categories() }).toEqual(first);
        expect(new Set(first.bookmarks.map((bookmark) => bookmark.url)).size).toBe(first.bookmarks.length);
        if (first.bookmarks.length > 0) nonEmpty++;
      } catch (error) {
        throw new Error(`seed ${seed}: ${String(error)}`, { cause: error });
      }
    }
    // The runs must exercise something: nearly all end with bookmarks on the board.
    expect(nonEmpty).toBeGreaterThan(Number(process.env.SEEDS ?? 500) * 0.8);
    // About 15 s of one core; a shared machine under load may need several times that.
  }, 240_000);

  it('merges one address added on two computers, each field from the later edit', () => {
    const a = device(1);
    const b = device(2);
    a.doc.addBookmark(fields({ title: '旧标题', description: 'A 的备注' }), { time: 100 });
    b.doc.addBookmark(fields({ title: '新标题', description: 'B 的备注' }), { time: 200 });
    a.clock.now = 300;
    a.doc.editBookmark(a.doc.bookmarks()[0].key, { description: 'A 后来改的' });
    exchange(a.doc, b.doc);
    for (const { doc } of [a, b]) {
      const list = doc.bookmarks();
      expect(list).toHaveLength(1);
      expect(list[0]).toMatchObject({ title: '新标题', description: 'A 后来改的' });
      expect(list[0].entries).toHaveLength(2);
    }
    // Deleting the merged bookmark removes both computers' entries.
    b.doc.deleteBookmark(b.doc.bookmarks()[0].key);
    exchange(a.doc, b.doc);
    expect(a.doc.bookmarks()).toEqual([]);
  });

  it('lets an edit made after seeing a future-stamped one win, even on a slow clock', () => {
    const a = device(1);
    const b = device(2);
    b.clock.now = 1_000_000;
    a.doc.addBookmark(fields({ title: '一' }));
    exchange(a.doc, b.doc);
    b.doc.editBookmark(b.doc.bookmarks()[0].key, { title: '二' });
    exchange(a.doc, b.doc);
    a.doc.editBookmark(a.doc.bookmarks()[0].key, { title: '三' });
    exchange(a.doc, b.doc);
    expect(b.doc.bookmarks()[0].title).toBe('三');
  });

  it('keeps both of two concurrent drops of different bookmarks and writes only what moved', () => {
    const a = device(1);
    const b = device(2);
    for (const name of ['a', 'b', 'c', 'd', 'e']) a.doc.addBookmark(fields({ url: `https://${name}.example/`, title: name }));
    exchange(a.doc, b.doc);
    const keys = (doc: SyncDocument) => doc.bookmarks().map((bookmark) => bookmark.title);
    const order = (doc: SyncDocument, titles: string[]) =>
      doc.setOrder(titles.map((title) => doc.bookmarks().find((bookmark) => bookmark.title === title)!.key));
    expect(order(a.doc, ['e', 'a', 'b', 'c', 'd'])).toBe(1);
    expect(order(b.doc, ['a', 'b', 'd', 'c', 'e'])).toBe(1);
    exchange(a.doc, b.doc);
    expect(keys(a.doc)).toEqual(['e', 'a', 'b', 'd', 'c']);
    expect(keys(b.doc)).toEqual(keys(a.doc));
  });

  it('skips a file it cannot use with one log line and changes nothing', async () => {
    const a = device(1);
    a.doc.addBookmark(fields());
    const good = a.doc.snapshotFile();
    const future = good.slice();
    future[4] = SYNC_FILE_VERSION + 1;
    const flipped = good.slice();
    flipped[HEADER_BYTES + 3] ^= 0xff;
    const cases: [string, Uint8Array, string][] = [
      ['another program’s file', new TextEncoder().encode('hello, this is not ours'), '不是同步文件'],
      ['a newer version', future, '更新版本'],
      ['cut off in the payload', good.subarray(0, good.length - 5), '不完整'],
      ['cut off in the header', good.subarray(0, 6), '不完整'],
      ['a flipped byte', flipped, '已损坏'],
      ['a valid header over garbage', encodeSyncFile('update', new Uint8Array([255, 255, 255, 1, 2])), '已损坏'],
      ['a checked payload that does not inflate', rawFile(SYNC_FILE_VERSION, new Uint8Array([0xff, 0xfe, 0x00, 0x13])), '已损坏'],
      ['a version that never existed', rawFile(0, Y.encodeStateAsUpdate(a.doc.doc)), '已损坏'],
    ];
    for (const [what, file, reason] of cases) {
      // Both readers: the script inflater's, and the platform decompressor's the sync engine uses.
      for (const read of [
        (doc: SyncDocument, bytes: Uint8Array, log?: (line: string) => void) => doc.applyFile(bytes, 'x.lhsync', log),
        (doc: SyncDocument, bytes: Uint8Array, log?: (line: string) => void) => doc.applyFileAsync(bytes, 'x.lhsync', log),
      ]) {
        const b = device(2);
        const lines: string[] = [];
        expect(await read(b.doc, file, (line) => lines.push(line)), what).toBe(false);
        expect(lines, what).toHaveLength(1);
        expect(lines[0], what).toContain(reason);
        expect(b.doc.bookmarks(), what).toEqual([]);
        expect(await read(b.doc, good), what).toBe(true);
        expect(b.doc.bookmarks(), what).toHaveLength(1);
      }
    }
  });

  it('inflates a file with the platform decompressor, or without one, to the same update', async () => {
    const a = device(1);
    for (let i = 0; i < 200; i++) a.doc.addBookmark(fields({ title: `书签 ${i}`, url: `https://site${i}.example/` }));
    const file = a.doc.snapshotFile();
    const expected = decodeSyncFile(file);
    expect(typeof DecompressionStream).toBe('function');
    expect(await decodeSyncFileAsync(file)).toEqual(expected);
    const made = vi.fn(() => {
      throw new TypeError('unsupported');
    });
    vi.stubGlobal('DecompressionStream', made);
    try {
      expect(await decodeSyncFileAsync(file)).toEqual(expected);
      expect(made).toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('reads a file of the first version, whose payload is not deflated', () => {
    const a = device(1);
    a.doc.addBookmark(fields({ title: '旧文件里的' }));
    const b = device(2);
    expect(b.doc.applyFile(rawFile(1, Y.encodeStateAsUpdate(a.doc.doc)))).toBe(true);
    expect(b.doc.bookmarks().map((bookmark) => bookmark.title)).toEqual(['旧文件里的']);
  });

  it('merges categories; a later re-creation wins over a removal', () => {
    const a = device(1);
    const b = device(2);
    a.doc.setCategory({ name: '工作', icon: '🧰', color: '#111111', custom: true });
    exchange(a.doc, b.doc);
    b.clock.now = 2_000;
    b.doc.deleteCategory('工作');
    a.clock.now = 3_000;
    a.doc.setCategory({ name: '工作', icon: '💼', color: '#111111', custom: true });
    b.doc.setCategory({ name: '旅行', icon: '✈️', color: '#222222', custom: true });
    exchange(a.doc, b.doc);
    expect(b.doc.categories().map((category) => `${category.name}${category.icon}`)).toEqual(['工作💼', '旅行✈️']);
    expect(a.doc.categories()).toEqual(b.doc.categories());
  });
});
