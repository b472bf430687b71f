// Between the local database and the shared folder. The database stays the program's store: a local
// change is written there first and then told to the document, which leaves it in this computer's
// next update file; files from the other computers are merged into the document, and what the
// document then holds that the database does not becomes one batch of statements.
import {
  IMPORT_GROUP_SIZE,
  insertTagStatements,
  linkTagStatements,
  setTagsStatements,
  tagsAvailable,
  type BatchStatement,
} from '../data/database';
import { bookmarkTags } from '../data/tags';
import type { Bookmark, CategoryDef, WholeBookmark } from '../data/types';
import { SyncDocument, type SyncedBookmark, type SyncedFields } from './syncDocument';

export { hostFolder, type SyncFileInfo, type SyncFolderHost, type SyncState } from './syncHost';
import type { SyncFolderHost } from './syncHost';

/**
 * Once this computer's update files pass this size, and half the size of its snapshot, they are
 * folded into one new snapshot: a large collection's snapshot takes a moment to write, so it is
 * not rewritten for every few edits, and the folder stays under one and a half snapshots.
 */
export const COMPACT_BYTES = 256 * 1024;
/**
 * Or once there are this many: deflated, an edit's file is a couple of hundred bytes, and
 * thousands of them would make the folder tool and every reading computer open a file per edit.
 */
export const COMPACT_FILES = 300;

/** SQLite's CURRENT_TIMESTAMP ("YYYY-MM-DD HH:MM:SS", UTC) or an ISO text, as milliseconds. */
export function storedTime(text: string | null | undefined): number {
  if (!text) return 0;
  const iso = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d/.test(text) ? `${text.replace(' ', 'T')}Z` : text;
  const time = Date.parse(iso);
  return Number.isFinite(time) ? time : 0;
}

export function fieldsOf(bookmark: Bookmark): SyncedFields {
  return {
    title: bookmark.title,
    url: bookmark.url,
    favicon_url: bookmark.favicon_url ?? null,
    category: bookmark.category,
    description: bookmark.description ?? null,
    preferred_browser: bookmark.preferred_browser ?? null,
    tags: [...bookmarkTags(bookmark)],
  };
}

const sameTags = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((tag, i) => tag === b[i]);

/** The fields of `row` that differ from the document's bookmark. */
function differences(row: Bookmark, synced: SyncedFields): Partial<SyncedFields> {
  const local = fieldsOf(row);
  const changes: Partial<SyncedFields> = {};
  for (const name of ['title', 'url', 'favicon_url', 'category', 'description', 'preferred_browser'] as const) {
    if ((local[name] ?? null) !== (synced[name] ?? null)) (changes as Record<string, unknown>)[name] = synced[name];
  }
  if (!sameTags(local.tags, synced.tags)) changes.tags = synced.tags;
  return changes;
}

/**
 * The statements that make the database hold what the document holds: rows the document lacks are
 * deleted first (freeing their addresses), then rows are updated and added, then the board's order
 * is written where it differs. `stored` is the whole list in board order.
 */
export function statementsFor(stored: readonly Bookmark[], synced: readonly SyncedBookmark[]): BatchStatement[] {
  const byUrl = new Map(stored.map((row) => [row.url, row]));
  const wanted = new Set(synced.map((bookmark) => bookmark.url));
  const deletes: BatchStatement[] = [];
  const updates: BatchStatement[] = [];
  const added: unknown[][] = [];
  const tagged: { bookmark: string; tags: string[] }[] = [];
  for (const row of stored) if (!wanted.has(row.url)) deletes.push({ query: 'DELETE FROM bookmarks WHERE id = ?', values: [row.id] });
  synced.forEach((bookmark, position) => {
    const row = byUrl.get(bookmark.url);
    if (!row) {
      added.push([
        bookmark.title,
        bookmark.url,
        bookmark.favicon_url ?? '',
        bookmark.category,
        bookmark.description ?? '',
        bookmark.preferred_browser,
        position,
        bookmark.created_at || new Date().toISOString(),
      ]);
      if (bookmark.tags.length > 0) tagged.push({ bookmark: bookmark.url, tags: bookmark.tags });
      return;
    }
    const changes = differences(row, bookmark);
    const columns = (['title', 'favicon_url', 'category', 'description', 'preferred_browser'] as const).filter(
      (name) => name in changes,
    );
    if (columns.length > 0) {
      updates.push({
        query: `UPDATE bookmarks SET ${columns.map((name) => `${name} = ?`).join(', ')}, updated_at = CURRENT_TIMESTAMP WHERE id = ?`,
        values: [...columns.map((name) => changes[name] ?? null), row.id],
      });
    }
    if (changes.tags && tagsAvailable()) updates.push(...setTagsStatements(row.id, changes.tags));
    if (row.sort_order !== position) updates.push({ query: 'UPDATE bookmarks SET sort_order = ? WHERE id = ?', values: [position, row.id] });
  });
  const tagStatements =
    tagged.length > 0 && tagsAvailable()
      ? [...insertTagStatements(tagged.flatMap((link) => link.tags)), ...linkTagStatements(tagged)]
      : [];
  return [...deletes, ...updates, ...insertStatements(added), ...tagStatements];
}

const INSERT_SYNCED =
  'INSERT INTO bookmarks (title, url, favicon_url, category, description, preferred_browser, sort_order, created_at, updated_at) VALUES ';
const SYNCED_ROW = '(?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP)';

/**
 * New rows in groups, one statement each, as an import writes them: a first sync of a large
 * collection otherwise sends the statement's text once per row (more than half of the batch the
 * bridge carries for 20,000 bookmarks) and has SQLite prepare it as often.
 */
function insertStatements(rows: readonly unknown[][]): BatchStatement[] {
  const statements: BatchStatement[] = [];
  const full = INSERT_SYNCED + Array.from({ length: IMPORT_GROUP_SIZE }, () => SYNCED_ROW).join(', ');
  for (let start = 0; start < rows.length; start += IMPORT_GROUP_SIZE) {
    const count = Math.min(IMPORT_GROUP_SIZE, rows.length - start);
    const values: unknown[] = [];
    for (let i = start; i < start + count; i++) for (const value of rows[i]) values.push(value);
    const query = count === IMPORT_GROUP_SIZE ? full : INSERT_SYNCED + Array.from({ length: count }, () => SYNCED_ROW).join(', ');
    statements.push({ query, values });
  }
  return statements;
}

/** A change this computer stored, as the document must learn it (the store's StoredChange). */
export type LocalChange =
  | { kind: 'rows'; pairs: [before: Bookmark | null, after: Bookmark | null][] }
  | { kind: 'order'; urls: string[] };

export interface SyncEngineOptions {
  log?: (line: string) => void;
  document?: SyncDocument;
  now?: () => number;
  /** Whether this computer's bookmarks went into the folder already; kept by the caller across runs. */
  seeded?: { get(): boolean; set(): void };
  compactBytes?: number;
  /** This computer's id in the folder and its readable name, written into the document at the first round. */
  device?: { id: string; name: string };
  /** The user's own categories as this computer keeps them (its preferences); none when absent. */
  categories?: CategoryStore;
}

export interface CategoryStore {
  read(): CategoryDef[];
  /** Called with the merged list when another computer's change made it differ. */
  write(list: CategoryDef[]): void;
}

const sameCategory = (a: CategoryDef, b: CategoryDef) => a.name === b.name && a.icon === b.icon && a.color === b.color;
const sameCategories = (a: readonly CategoryDef[], b: readonly CategoryDef[]) =>
  a.length === b.length && a.every((category, i) => sameCategory(category, b[i]));

export class SyncEngine {
  readonly document: SyncDocument;
  private readonly seen = new Map<string, string>();
  private readonly log: (line: string) => void;
  private readonly now: () => number;
  private sequence = 0;
  private ownBytes = 0;
  /** Size of this computer's newest snapshot in the folder. */
  private snapshotBytes = 0;
  /** This computer's files in the folder; a snapshot replaces them all. */
  private ownFiles: string[] = [];
  private pulled = false;
  /** This computer's files went missing (the folder emptied) or a write failed: a snapshot is owed. */
  private owesSnapshot = false;
  private readonly seeded: { get(): boolean; set(): void };
  private readonly compactBytes: number;
  /** Devices, their readable names and the time of their newest file, as last listed. */
  devices: { device: string; name: string | null; modified: number; own: boolean }[] = [];

  constructor(
    private readonly host: SyncFolderHost,
    options: SyncEngineOptions = {},
  ) {
    this.document = options.document ?? new SyncDocument();
    this.log = options.log ?? ((line) => console.warn(line));
    this.now = options.now ?? Date.now;
    let seeded = false;
    this.seeded = options.seeded ?? { get: () => seeded, set: () => (seeded = true) };
    this.compactBytes = options.compactBytes ?? COMPACT_BYTES;
    this.categoryStore = options.categories;
    this.device = options.device;
  }

  private readonly device: { id: string; name: string } | undefined;
  private newest = new Map<string, { modified: number; own: boolean }>();

  /** This computer shows in its own device list from its first file on, not from the next listing. */
  private wrote(): void {
    if (!this.device) return;
    this.newest.set(this.device.id, { modified: this.now(), own: true });
    this.listDevices();
  }

  private listDevices(): void {
    const names = this.document.deviceNames();
    this.devices = [...this.newest]
      .map(([device, value]) => ({ device, name: names.get(device) ?? null, ...value }))
      .sort((a, b) => b.modified - a.modified);
  }

  private readonly categoryStore: CategoryStore | undefined;

  /** The user's own categories the document holds, in the order they were first made. */
  customCategories(): CategoryDef[] {
    return this.document
      .categories()
      .filter((category) => category.custom)
      .map(({ name, icon, color }) => ({ name, icon, color }));
  }

  /**
   * The list this computer and the document last agreed on: a local change is what differs from
   * it, so a change told while a round is merging another computer's does not undo that one.
   * Null until the first round.
   */
  private agreed: CategoryDef[] | null = null;

  private writeChanges(base: readonly CategoryDef[], list: readonly CategoryDef[]): void {
    const before = new Map(base.map((category) => [category.name, category]));
    for (const category of list) {
      const known = before.get(category.name);
      if (!known || !sameCategory(known, category)) this.document.setCategory({ ...category, custom: true });
      before.delete(category.name);
    }
    for (const name of before.keys()) this.document.deleteCategory(name);
  }

  /** Tells the document this computer's list of its own categories as the user left it. */
  noteCategories(list: readonly CategoryDef[]): void {
    if (this.agreed === null) return; // the first round reads the list itself
    this.writeChanges(this.agreed, list);
    this.agreed = [...list];
  }

  /**
   * At the first round of this run this computer's categories join the others' (none is removed:
   * what happened here before is not known); later a local change not told yet is written, and
   * the list then follows the document.
   */
  private syncCategories(merged: boolean): void {
    const store = this.categoryStore;
    if (!store) return;
    const local = store.read();
    if (this.agreed === null) {
      const held = new Set(this.customCategories().map((category) => category.name));
      for (const category of local) if (!held.has(category.name)) this.document.setCategory({ ...category, custom: true });
    } else if (!sameCategories(this.agreed, local)) {
      this.writeChanges(this.agreed, local);
    } else if (!merged) {
      return;
    }
    const synced = this.customCategories();
    this.agreed = synced;
    if (!sameCategories(synced, local)) store.write(synced);
  }

  /**
   * One round: merges the folder's new files, brings this computer's bookmarks in at its first sync
   * (afterwards the database only ever follows the document), makes the database hold what the
   * document holds in one batch, and writes out this computer's changes. True when the database
   * changed.
   */
  async round(readAll: () => Promise<WholeBookmark[]>, runBatch: (statements: BatchStatement[]) => Promise<unknown>): Promise<boolean> {
    const merged = await this.pull();
    const first = !this.seeded.get();
    if (first) this.seed(await readAll());
    let changed = false;
    this.patched = null;
    const edits = merged && !first ? this.fieldEdits() : null;
    if (edits) {
      if (edits.statements.length > 0) {
        await runBatch(edits.statements);
        this.patched = edits.urls;
        changed = true;
      }
    } else if (merged || first) {
      this.document.takeRemoteChanges();
      const list = this.document.bookmarks();
      const statements = statementsFor(await readAll(), list);
      this.synced = new Map(list.map((bookmark) => [bookmark.url, bookmark]));
      if (statements.length > 0) {
        await runBatch(statements);
        changed = true;
      }
    }
    this.syncCategories(merged);
    if (this.device?.name) this.document.nameDevice(this.device.id, this.device.name);
    this.listDevices();
    if (first) this.seeded.set();
    await this.push();
    return changed;
  }

  /** The bookmarks as the last full merge gave them, by address: what a later file's edits are checked against. */
  private synced: Map<string, SyncedBookmark> | null = null;
  /**
   * After a round that changed only some bookmarks' fields, their addresses (the rest of the board
   * stands as it was); null after any other round.
   */
  patched: string[] | null = null;

  /**
   * The statements for what the files merged since the last round changed, when that is only the
   * fields of bookmarks already on the board (an edit on another computer, the common case): a
   * large board is not merged and read whole for one edit. Null when anything else changed (an
   * add, a removal, a move, an address, tags): then the full merge runs.
   */
  private fieldEdits(): { statements: BatchStatement[]; urls: string[] } | null {
    const { keys, structural } = this.document.takeRemoteChanges();
    if (structural || !this.synced) return null;
    const urls = new Set<string>();
    for (const key of keys) {
      const url = this.document.urlOf(key);
      const before = url === undefined ? undefined : this.synced.get(url);
      if (url === undefined || !before || !before.entries.includes(key)) return null;
      urls.add(url);
    }
    const statements: BatchStatement[] = [];
    const next: SyncedBookmark[] = [];
    for (const url of urls) {
      const before = this.synced.get(url)!;
      const after = this.document.bookmarkAt(url);
      if (!after || after.position !== before.position || after.entries.length !== before.entries.length) return null;
      next.push(after);
      // Every carried column, not only those that differ from the last merge: this computer may
      // have changed one since, and the row must hold the document's winner either way.
      statements.push({
        query:
          'UPDATE bookmarks SET title = ?, favicon_url = ?, category = ?, description = ?, preferred_browser = ?, updated_at = CURRENT_TIMESTAMP WHERE url = ?',
        values: [after.title, after.favicon_url, after.category, after.description, after.preferred_browser, url],
      });
      if (tagsAvailable()) {
        statements.push(
          { query: 'DELETE FROM bookmark_tags WHERE bookmark_id = (SELECT id FROM bookmarks WHERE url = ?)', values: [url] },
          ...insertTagStatements(after.tags),
          ...linkTagStatements([{ bookmark: url, tags: after.tags }]),
        );
      }
    }
    for (const bookmark of next) this.synced.set(bookmark.url, bookmark);
    return { statements, urls: [...urls] };
  }

  /**
   * Reads the files not merged yet (this computer's own too on the first call: the document is
   * rebuilt from them at every start) and merges them. True when the document's bookmarks or
   * categories may have changed.
   */
  async pull(): Promise<boolean> {
    const files = await this.host.list();
    const newest = new Map<string, { modified: number; own: boolean }>();
    let merged = false;
    for (const file of files) {
      const last = newest.get(file.device);
      if (!last || file.modified > last.modified) newest.set(file.device, { modified: file.modified, own: file.own });
      const id = `${file.device}/${file.name}`;
      const version = `${file.size}:${file.modified}`;
      // This computer's own files are read once, at the start; afterwards it wrote them itself.
      if (this.seen.get(id) === version || (file.own && this.pulled)) continue;
      let bytes: Uint8Array;
      try {
        bytes = await this.host.read(file.device, file.name);
      } catch (error) {
        // Gone meanwhile (compacted into a snapshot) or unreadable now: the next pull tries again.
        this.log(`无法读取同步文件 ${id}: ${String(error)}`);
        continue;
      }
      this.seen.set(id, version);
      if (file.own) {
        this.ownFiles.push(file.name);
        this.ownBytes += bytes.length;
        if (file.name.startsWith('s-')) this.snapshotBytes = Math.max(this.snapshotBytes, bytes.length);
      }
      if (await this.document.applyFileAsync(bytes, id, this.log)) merged = true;
    }
    const ownListed = new Set(files.filter((file) => file.own).map((file) => file.name));
    if (this.pulled && this.ownFiles.some((name) => !ownListed.has(name))) this.owesSnapshot = true;
    this.pulled = true;
    this.newest = newest;
    this.listDevices();
    return merged;
  }

  /**
   * Adds the database's bookmarks the document does not hold yet (the first sync of a computer that
   * already has some); a bookmark both hold keeps, field by field, the later edit.
   */
  seed(stored: readonly WholeBookmark[]): void {
    if (stored.length === 0) return;
    const synced = new Map(this.document.bookmarks().map((bookmark) => [bookmark.url, bookmark]));
    // One transaction, so the whole collection leaves as one update: Yjs merges thousands of
    // single-bookmark updates far more slowly than it writes one (15 s for 20,000).
    this.document.doc.transact(() => this.seedRows(stored, synced));
  }

  private seedRows(stored: readonly WholeBookmark[], synced: ReadonlyMap<string, SyncedBookmark>): void {
    for (const row of stored) {
      const time = storedTime(row.updated_at) || storedTime(row.created_at);
      const known = synced.get(row.url);
      if (!known) {
        this.document.addBookmark(fieldsOf(row), { created_at: row.created_at, time });
      } else if (time > known.edited) {
        const local = fieldsOf(row);
        const newer = Object.fromEntries(
          Object.keys(differences(row, known)).map((name) => [name, local[name as keyof SyncedFields]]),
        ) as Partial<SyncedFields>;
        if (Object.keys(newer).length > 0) this.document.editBookmark(known.key, newer, time);
      }
    }
  }

  /** Tells the document a change the database has stored. */
  noteLocal(change: LocalChange): void {
    // An import or a removal of many is one update, not one per bookmark.
    this.document.doc.transact(() => this.noteChange(change));
  }

  private noteChange(change: LocalChange): void {
    // Found by address in the document's own index: merging the whole list for every edit would
    // cost a large collection most of a second each time.
    const keyOf = (url: string) => this.document.keyOf(url);
    if (change.kind === 'order') {
      this.document.setOrder(change.urls.map(keyOf).filter((key) => key !== undefined));
      return;
    }
    for (const [before, after] of change.pairs) {
      const known = before ? keyOf(before.url) : after ? keyOf(after.url) : undefined;
      if (!after) {
        if (known) this.document.deleteBookmark(known);
      } else if (!known) {
        this.document.addBookmark(fieldsOf(after), { created_at: after.created_at });
      } else {
        const changes = differences(before ?? ({ ...after, title: '' } as Bookmark), fieldsOf(after));
        if (Object.keys(changes).length > 0) this.document.editBookmark(known, changes);
      }
    }
  }

  /**
   * Writes this computer's changes since the last push as one update file; past `COMPACT_BYTES` of
   * them, one snapshot replaces them all (written before the old files go, so a reader always finds
   * everything in one or the other).
   */
  async push(): Promise<void> {
    const update = this.document.takeUpdateFile();
    if (!update && !this.owesSnapshot) return;
    const stamp = this.now().toString(36).padStart(9, '0');
    const name = `u-${stamp}-${(this.sequence++).toString(36)}`;
    if (update && !this.owesSnapshot) {
      try {
        await this.host.write(name, update);
        this.wrote();
      } catch (error) {
        // The changes are in the document still; the snapshot written once the folder takes writes carries them.
        this.owesSnapshot = true;
        throw error;
      }
    }
    if (this.owesSnapshot) {
      const snapshotName = `s-${stamp}-${(this.sequence++).toString(36)}`;
      const snapshot = this.document.snapshotFile();
      await this.host.write(snapshotName, snapshot);
      this.wrote();
      this.owesSnapshot = false;
      const old = this.ownFiles;
      this.ownFiles = [snapshotName];
      this.ownBytes = snapshot.length;
      this.snapshotBytes = snapshot.length;
      await this.host.remove(old).catch(() => undefined);
      return;
    }
    if (!update) return;
    this.ownFiles.push(name);
    this.ownBytes += update.length;
    const updateBytes = this.ownBytes - this.snapshotBytes;
    if (updateBytes <= Math.max(this.compactBytes, this.snapshotBytes / 2) && this.ownFiles.length <= COMPACT_FILES) return;
    const snapshot = this.document.snapshotFile();
    const snapshotName = `s-${stamp}-${(this.sequence++).toString(36)}`;
    await this.host.write(snapshotName, snapshot);
    this.wrote();
    const old = this.ownFiles.filter((file) => file !== snapshotName);
    this.ownFiles = [snapshotName];
    this.ownBytes = snapshot.length;
    this.snapshotBytes = snapshot.length;
    await this.host.remove(old);
  }
}
