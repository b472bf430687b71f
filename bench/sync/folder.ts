// The shared folder as the sync code leaves it after many edits, run outside the window: the page's
// own sync engine and document, a real folder on disk written the way the host writes it (a
// temporary name renamed into place), and a stand-in for the database that holds rows in memory.
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { SyncEngine, type SyncFolderHost } from '../../ui/sync/syncEngine';
import { writeBookmarkFile } from '../../ui/data/bookmarkFile';
import type { Bookmark } from '../../ui/data/types';

function folderHost(root: string, device: string): SyncFolderHost {
  const base = path.join(root, 'linkhaven');
  return {
    state: async () => ({ folder: root, device, problem: null }),
    list: async () => {
      const files = [];
      for (const owner of readdirSync(base, { withFileTypes: true })) {
        if (!owner.isDirectory()) continue;
        for (const name of readdirSync(path.join(base, owner.name))) {
          if (name.startsWith('.')) continue;
          const info = statSync(path.join(base, owner.name, name));
          files.push({ device: owner.name, name, size: info.size, modified: info.mtimeMs, own: owner.name === device });
        }
      }
      return files;
    },
    read: async (owner, name) => new Uint8Array(readFileSync(path.join(base, owner, name))),
    write: async (name, bytes) => {
      const dir = path.join(base, device);
      mkdirSync(dir, { recursive: true });
      writeFileSync(path.join(dir, `.${name}.tmp`), bytes);
      renameSync(path.join(dir, `.${name}.tmp`), path.join(dir, name));
    },
    remove: async (names) => {
      for (const name of names) rmSync(path.join(base, device, name), { force: true });
    },
  };
}

export function folderBytes(root: string): { bytes: number; files: number } {
  let bytes = 0;
  let files = 0;
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else {
        bytes += statSync(full).size;
        files++;
      }
    }
  };
  walk(root);
  return { bytes, files };
}

const CATEGORIES = ['工作', '学习', '娱乐', '工具', '默认'];

/** The same rows the window benches seed: titles, addresses, a note on every third, five categories. */
export function seedRows(n: number): Bookmark[] {
  const rows: Bookmark[] = [];
  for (let i = 0; i < n; i++) {
    rows.push({
      id: i + 1,
      title: `书签 ${i}`,
      url: `https://site${i}.example/`,
      favicon_url: '',
      category: CATEGORIES[i % 5],
      description: i % 3 === 0 ? `备注 ${i}` : '',
      preferred_browser: null,
      sort_order: i,
      created_at: '2026-01-01 00:00:00',
      updated_at: '2026-01-01 00:00:00',
    } as Bookmark);
  }
  return rows;
}

export interface EditRun {
  exportBytes: number;
  folderBytes: number;
  files: number;
  /** Milliseconds one edit took in the sync code (telling the document, writing its file). */
  editMs: number[];
  secondReadMs: number;
}

/**
 * One computer syncs `n` bookmarks into an empty folder, then makes `edits` edits one at a time as a
 * user would (titles, notes, categories, drops), each written out as it is made. A second computer
 * then reads the folder from nothing.
 */
export async function editRun(root: string, n: number, edits: number, seed = 1): Promise<EditRun> {
  mkdirSync(path.join(root, 'linkhaven'), { recursive: true });
  let rows = seedRows(n);
  const desktop = new SyncEngine(folderHost(root, 'desktop'), { log: () => undefined });
  await desktop.round(async () => rows, async () => undefined);
  let state = seed >>> 0;
  const rand = () => ((state = (Math.imul(state, 48271) + 11) >>> 0), state / 4294967296);
  const editMs: number[] = [];
  for (let e = 0; e < edits; e++) {
    const i = Math.floor(rand() * rows.length);
    const before = rows[i];
    const kind = rand();
    const started = performance.now();
    if (kind < 0.05) {
      // A drop: one bookmark to another place on the board.
      const to = Math.floor(rand() * rows.length);
      const moved = rows.slice();
      moved.splice(to, 0, ...moved.splice(i, 1));
      rows = moved;
      desktop.noteLocal({ kind: 'order', urls: rows.map((row) => row.url) });
    } else {
      const after = { ...before };
      if (kind < 0.75) after.title = `${before.title.split(' · ')[0]} · 改 ${e}`;
      else if (kind < 0.9) after.description = `备注 改 ${e}`;
      else after.category = CATEGORIES[Math.floor(rand() * 5)];
      rows[i] = after;
      desktop.noteLocal({ kind: 'rows', pairs: [[before, after]] });
    }
    await desktop.push();
    editMs.push(performance.now() - started);
  }
  const exportBytes = Buffer.byteLength(writeBookmarkFile(rows, new Date()));
  const { bytes, files } = folderBytes(root);
  const started = performance.now();
  const laptop = new SyncEngine(folderHost(root, 'laptop'), { log: () => undefined });
  await laptop.pull();
  const read = laptop.document.bookmarks();
  const secondReadMs = performance.now() - started;
  if (read.length !== rows.length) throw new Error(`the second computer read ${read.length} of ${rows.length} bookmarks`);
  const wrong = rows.find((row, i) => read[i].url !== row.url || read[i].title !== row.title || read[i].category !== row.category);
  if (wrong) throw new Error(`the second computer disagrees on ${wrong.url}`);
  return { exportBytes, folderBytes: bytes, files, editMs, secondReadMs };
}
