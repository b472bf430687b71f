// The collection as every computer's copy of it merges: a Yjs document that holds the bookmarks (the
// columns a user edits, their tags, the board's order as fractional positions), the categories and
// the custom categories. Nothing here knows SQLite or the folder; the store and the folder code feed
// it changes and files.
//
// Each value a user edits is a register [value, time, client]. The value shown is the one with the
// latest time (ties: the larger client number), so "the later edit wins" holds even for edits made
// while two computers could not see each other, which Yjs's own map would decide by client number
// alone. A bookmark's entry keeps one object of registers per writer under "@<client>", written
// only by that client: a writer copies in the winners it has seen, sets its own changes and drops
// the other writers' objects, so an entry holds one object once the computers are in step. One
// object rather than a map item per field keeps a large collection's document to a few items per
// bookmark, which is what a first sync spends its time reading. Categories keep a register per
// name under "<name>@<client>".
//
// Two entries with the same address are one bookmark (the database allows one row per address):
// each field of it is the latest among their registers. That is how the first sync of two computers
// that both hold a bookmark merges them, and it needs no step of its own that could race.
import * as Y from 'yjs';
import { generateKeyBetween, generateNKeysBetween } from 'fractional-indexing';
import { decodeSyncFile, decodeSyncFileAsync, encodeSyncFile, SyncFileError, type SyncFileKind } from './syncFile';
import type { CategoryDef } from '../data/types';

/** The columns a user edits, carried between computers. */
export interface SyncedFields {
  title: string;
  url: string;
  favicon_url: string | null;
  category: string;
  description: string | null;
  preferred_browser: string | null;
  tags: string[];
}

export const SYNCED_FIELDS = ['title', 'url', 'favicon_url', 'category', 'description', 'preferred_browser', 'tags'] as const;
export type SyncedField = (typeof SYNCED_FIELDS)[number];

/** One bookmark as the document holds it once merged. */
export interface SyncedBookmark extends SyncedFields {
  /** The smallest entry key among the entries with this address: the same on every computer. */
  key: string;
  /** Every entry key of this bookmark (more than one after two computers added one address). */
  entries: string[];
  created_at: string;
  /** Latest edit time of any field (milliseconds). */
  edited: number;
  position: string;
}

export interface SyncedCategory extends CategoryDef {
  /** A category the database table holds (with its colour and icon), or one the user made. */
  custom: boolean;
}

type Register = [value: unknown, time: number, client: number];

/** Origin of changes that came from another computer's file: they are not written out again. */
export const REMOTE = Symbol('remote');

export interface SyncDocumentOptions {
  /** Fixed in tests so a failing seed replays the same way; random otherwise. */
  clientId?: number;
  now?: () => number;
  newKey?: () => string;
}

function randomKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(10));
  return Array.from(bytes, (byte) => byte.toString(36).padStart(2, '0')).join('');
}

const later = (a: Register, b: Register) => a[1] > b[1] || (a[1] === b[1] && a[2] > b[2]);

function isRegister(value: unknown): value is Register {
  return Array.isArray(value) && value.length === 3 && typeof value[1] === 'number' && typeof value[2] === 'number';
}

/** One writer's registers in a bookmark's entry, by field. */
type Registers = Record<string, Register>;
const WRITER = '@';

function isRegisters(key: string, value: unknown): value is Registers {
  return key.startsWith(WRITER) && typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Entries are walked with forEach rather than entries(): Yjs builds the latter from chained
// iterator wrappers, which a pass over a whole collection's entries feels.

/** Every field's winning register among a bookmark's entries. */
function entryWinners(maps: readonly Y.Map<unknown>[]): Map<string, Register> {
  const best = new Map<string, Register>();
  for (const map of maps) {
    map.forEach((value, key) => {
      if (!isRegisters(key, value)) return;
      for (const field in value) {
        const register = value[field];
        if (!isRegister(register)) continue;
        const held = best.get(field);
        if (!held || later(register, held)) best.set(field, register);
      }
    });
  }
  return best;
}

/** The winning value of one field of one entry. */
function entryValue(map: Y.Map<unknown>, field: string): unknown {
  let best: Register | undefined;
  map.forEach((value, key) => {
    if (!isRegisters(key, value)) return;
    const register = value[field];
    if (isRegister(register) && (!best || later(register, best))) best = register;
  });
  return best?.[0];
}

/** The name a category register's key belongs to; client numbers hold no "@", so the last one separates. */
const fieldOf = (key: string) => key.slice(0, key.lastIndexOf('@'));

/** The winning register of `field` in the categories map. */
function winner(maps: readonly Y.Map<unknown>[], field: string): Register | undefined {
  let best: Register | undefined;
  for (const map of maps) {
    for (const [key, value] of map.entries()) {
      if (!isRegister(value) || fieldOf(key) !== field) continue;
      if (!best || later(value, best)) best = value;
    }
  }
  return best;
}

/** A bookmark's entry, with its fields' winners when they were read already. */
interface Entry {
  key: string;
  map: Y.Map<unknown>;
  registers?: Map<string, Register>;
}

export class SyncDocument {
  readonly doc = new Y.Doc();
  private readonly now: () => number;
  private readonly newKey: () => string;
  private pending: Uint8Array[] = [];
  /** The latest time seen on any register: a local edit is stamped after it even on a slow clock. */
  private clock = 0;
  // Set by a merged file; the registers are scanned only when this computer next writes.
  private clockStale = false;
  /** The largest board position written, so an add at the end needs no scan; undefined after a merged file. */
  private last: string | null | undefined;
  /** Entry keys by their address, so a local change finds its bookmark without merging the list; undefined after a merged file. */
  private addresses: Map<string, Set<string>> | undefined;
  private remoteChanges: { keys: Set<string>; structural: boolean } = { keys: new Set(), structural: false };
  private readonly noteUpdate = (update: Uint8Array, origin: unknown) => {
    if (origin !== REMOTE) this.pending.push(update);
  };

  constructor(options: SyncDocumentOptions = {}) {
    if (options.clientId !== undefined) this.doc.clientID = options.clientId;
    this.now = options.now ?? Date.now;
    this.newKey = options.newKey ?? randomKey;
    this.doc.on('update', this.noteUpdate);
    this.entries.observeDeep((events, transaction) => {
      if (transaction.origin !== REMOTE) return;
      for (const event of events) {
        if (event.target === this.entries) {
          this.remoteChanges.structural = true;
        } else if (typeof event.path[0] === 'string') {
          this.remoteChanges.keys.add(event.path[0]);
        }
      }
    });
  }

  private get entries(): Y.Map<Y.Map<unknown>> {
    return this.doc.getMap('bookmarks');
  }

  private get categoryMap(): Y.Map<unknown> {
    return this.doc.getMap('categories');
  }

  private stamp(): number {
    if (this.clockStale) this.noteClock();
    this.clock = Math.max(this.clock + 1, this.now());
    return this.clock;
  }

  private write(map: Y.Map<unknown>, field: string, value: unknown, time: number): void {
    for (const key of Array.from(map.keys())) if (key.includes('@') && fieldOf(key) === field) map.delete(key);
    map.set(`${field}@${this.doc.clientID}`, [value, time, this.doc.clientID] satisfies Register);
  }

  /** This client's object in a bookmark's entry: the winners it sees, then `changes` stamped `time`. */
  private writeFields(map: Y.Map<unknown>, changes: Record<string, unknown>, time: number): void {
    const own = `${WRITER}${this.doc.clientID}`;
    const next: Registers = Object.fromEntries(entryWinners([map]));
    for (const field of Object.keys(changes)) next[field] = [changes[field], time, this.doc.clientID];
    for (const key of Array.from(map.keys())) if (key.startsWith(WRITER) && key !== own) map.delete(key);
    map.set(own, next);
    const position = changes.pos;
    if (this.last !== undefined && typeof position === 'string' && (this.last === null || position > this.last)) this.last = position;
  }

  // ---- files ----

  /** This computer's changes since the last call, as one update file; null when there were none. */
  takeUpdateFile(): Uint8Array | null {
    if (this.pending.length === 0) return null;
    const update = Y.mergeUpdates(this.pending);
    this.pending = [];
    return encodeSyncFile('update', update);
  }

  /** Everything the document holds, as one file that replaces a computer's update files. */
  snapshotFile(): Uint8Array {
    return encodeSyncFile('snapshot', Y.encodeStateAsUpdate(this.doc));
  }

  /**
   * Merges another computer's file. A file that cannot be used (cut short, damaged, another
   * program's or a newer version's) changes nothing and is reported once through `log`; false then.
   */
  applyFile(file: Uint8Array, name = '', log: (line: string) => void = console.warn): boolean {
    let decoded: { kind: SyncFileKind; payload: Uint8Array };
    try {
      decoded = decodeSyncFile(file);
    } catch (error) {
      if (!(error instanceof SyncFileError)) throw error;
      log(`跳过同步文件 ${name}: ${error.message}`);
      return false;
    }
    return this.applyDecoded(decoded, name, log);
  }

  /** As applyFile, inflating the file with the web view's own decompressor (see decodeSyncFileAsync). */
  async applyFileAsync(file: Uint8Array, name = '', log: (line: string) => void = console.warn): Promise<boolean> {
    let decoded: { kind: SyncFileKind; payload: Uint8Array };
    try {
      decoded = await decodeSyncFileAsync(file);
    } catch (error) {
      if (!(error instanceof SyncFileError)) throw error;
      log(`跳过同步文件 ${name}: ${error.message}`);
      return false;
    }
    return this.applyDecoded(decoded, name, log);
  }

  private applyDecoded({ kind, payload }: { kind: SyncFileKind; payload: Uint8Array }, name: string, log: (line: string) => void): boolean {
    // While anyone listens for updates, Yjs writes every applied update out again for them: for a
    // whole collection's snapshot that adds about half the merge's own time, only for the listener
    // to drop it (another computer's changes are not written out again). Nothing else runs meanwhile.
    this.doc.off('update', this.noteUpdate);
    try {
      Y.applyUpdate(this.doc, payload, REMOTE);
    } catch (error) {
      log(`跳过同步文件 ${name}: 文件已损坏 (${kind}: ${String(error)})`);
      return false;
    } finally {
      this.doc.on('update', this.noteUpdate);
    }
    this.clockStale = true;
    this.last = undefined;
    this.addresses = undefined;
    return true;
  }

  private noteClock(): void {
    this.clockStale = false;
    this.entries.forEach((entry) => {
      entry.forEach((value, key) => {
        if (!isRegisters(key, value)) return;
        for (const field in value) if (isRegister(value[field]) && value[field][1] > this.clock) this.clock = value[field][1];
      });
    });
    for (const value of this.categoryMap.values()) if (isRegister(value) && value[1] > this.clock) this.clock = value[1];
  }

  // ---- bookmarks ----

  /** The bookmarks in board order. */
  bookmarks(): SyncedBookmark[] {
    // Each entry's registers are read once: the address groups the entries, and a bookmark of one
    // entry (nearly all of them) is built from the same winners. A first sync of a large
    // collection spends a good part of its time here.
    const byUrl = new Map<string, Entry[]>();
    this.entries.forEach((map, key) => {
      const registers = entryWinners([map]);
      const url = registers.get('url')?.[0];
      if (typeof url !== 'string') return;
      const group = byUrl.get(url);
      if (group) group.push({ key, map, registers });
      else byUrl.set(url, [{ key, map, registers }]);
    });
    const list: SyncedBookmark[] = [];
    for (const group of byUrl.values()) list.push(this.merged(group));
    return list.sort((a, b) =>
      a.position < b.position ? -1 : a.position > b.position ? 1 : a.key < b.key ? -1 : a.key > b.key ? 1 : 0,
    );
  }

  /** The address an entry holds; undefined for an entry that is gone. */
  urlOf(key: string): string | undefined {
    const map = this.entries.get(key);
    const url = map ? entryValue(map, 'url') : undefined;
    return typeof url === 'string' ? url : undefined;
  }

  /** The bookmark with this address as bookmarks() gives it, without merging the rest. */
  bookmarkAt(url: string): SyncedBookmark | undefined {
    const keys = this.addressIndex().get(url);
    if (!keys || keys.size === 0) return undefined;
    return this.merged([...keys].map((key) => ({ key, map: this.entries.get(key)! })));
  }

  /**
   * The entries other computers' files changed since the last call, and whether any was added,
   * removed or replaced as a whole (then only a full merge tells the new board).
   */
  takeRemoteChanges(): { keys: Set<string>; structural: boolean } {
    const changes = this.remoteChanges;
    this.remoteChanges = { keys: new Set(), structural: false };
    return changes;
  }

  private merged(group: Entry[]): SyncedBookmark {
    if (group.length > 1) group.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
    const maps = group.map((entry) => entry.map);
    const registers = group.length === 1 && group[0].registers ? group[0].registers : entryWinners(maps);
    let edited = 0;
    const field = (name: string) => {
      const register = registers.get(name);
      if (register && register[1] > edited) edited = register[1];
      return register?.[0];
    };
    const created = maps.map((map) => map.get('created_at')).filter((value): value is string => typeof value === 'string');
    const tags = field('tags');
    return {
      key: group[0].key,
      entries: group.map((entry) => entry.key),
      title: String(field('title') ?? ''),
      url: String(field('url')),
      favicon_url: (field('favicon_url') as string | null | undefined) ?? null,
      category: String(field('category') ?? 'default'),
      description: (field('description') as string | null | undefined) ?? null,
      preferred_browser: (field('preferred_browser') as string | null | undefined) ?? null,
      tags: Array.isArray(tags) ? tags.map(String) : [],
      created_at: created.sort()[0] ?? '',
      edited,
      position: String(field('pos') ?? ''),
    };
  }

  /**
   * Adds a bookmark at the end of the board (or at `position`), stamped `time` when it brings an
   * older computer's edits in (the first sync); returns its key. Another entry with the same address
   * merges with it field by field.
   */
  addBookmark(fields: SyncedFields, options: { created_at?: string; time?: number; position?: string } = {}): string {
    const key = this.newKey();
    const time = options.time ?? this.stamp();
    this.doc.transact(() => {
      const map = new Y.Map<unknown>();
      this.entries.set(key, map);
      map.set('created_at', options.created_at ?? new Date(this.now()).toISOString());
      const position = options.position ?? generateKeyBetween(this.lastPosition(), null);
      this.writeFields(map, { ...Object.fromEntries(SYNCED_FIELDS.map((name) => [name, fields[name]])), pos: position }, time);
    });
    this.indexed(fields.url, key, true);
    return key;
  }

  private lastPosition(): string | null {
    if (this.last !== undefined) return this.last;
    let last: string | null = null;
    this.entries.forEach((map) => {
      const position = entryValue(map, 'pos');
      if (typeof position === 'string' && (last === null || position > last)) last = position;
    });
    this.last = last;
    return last;
  }

  private addressIndex(): Map<string, Set<string>> {
    if (this.addresses) return this.addresses;
    const index = new Map<string, Set<string>>();
    this.entries.forEach((map, key) => {
      const url = entryValue(map, 'url');
      if (typeof url === 'string') index.set(url, (index.get(url) ?? new Set()).add(key));
    });
    this.addresses = index;
    return index;
  }

  private indexed(url: unknown, key: string, add: boolean): void {
    if (!this.addresses || typeof url !== 'string') return;
    const keys = this.addresses.get(url);
    if (add) this.addresses.set(url, (keys ?? new Set()).add(key));
    else if (keys) {
      keys.delete(key);
      if (keys.size === 0) this.addresses.delete(url);
    }
  }

  /** The key of the bookmark with this address (as bookmarks() gives it), without merging the list. */
  keyOf(url: string): string | undefined {
    const keys = this.addressIndex().get(url);
    if (!keys || keys.size === 0) return undefined;
    let smallest: string | undefined;
    for (const key of keys) if (smallest === undefined || key < smallest) smallest = key;
    return smallest;
  }

  /** The entry itself (an edit written there wins over its twins by time). */
  private entryFor(key: string): Y.Map<unknown> | undefined {
    return this.entries.get(key);
  }

  /** Every entry key holding the same address as `key`'s entry. */
  private twins(key: string): string[] {
    const entry = this.entries.get(key);
    const url = entry ? entryValue(entry, 'url') : undefined;
    if (typeof url !== 'string') return [];
    return [...(this.addressIndex().get(url) ?? [key])];
  }

  /**
   * Writes the changed fields into the bookmark's first entry; their new time makes them win. `at`
   * stamps an edit another computer made earlier (the first sync's own bookmarks).
   */
  editBookmark(key: string, changes: Partial<SyncedFields>, at?: number): boolean {
    const map = this.entryFor(key);
    if (!map) return false;
    const time = at ?? this.stamp();
    if ('url' in changes) {
      this.indexed(entryValue(map, 'url'), key, false);
      this.indexed(changes.url, key, true);
    }
    this.doc.transact(() => {
      this.writeFields(map, Object.fromEntries(SYNCED_FIELDS.filter((name) => name in changes).map((name) => [name, changes[name]])), time);
    });
    return true;
  }

  /** Removes every entry of the bookmark; an edit made elsewhere meanwhile does not bring it back. */
  deleteBookmark(key: string): boolean {
    const keys = this.twins(key);
    if (keys.length === 0) return false;
    this.doc.transact(() => {
      for (const entry of keys) {
        this.indexed(entryValue(this.entries.get(entry)!, 'url'), entry, false);
        this.entries.delete(entry);
      }
    });
    return true;
  }

  /**
   * Gives the bookmarks the order of `keys` (the whole board, as the user left it). Only the
   * bookmarks that moved get new positions: the longest run already in order keeps its own, so a
   * drop writes one position, and two computers' drops of different bookmarks both hold.
   */
  setOrder(keys: readonly string[]): number {
    const all = new Map(this.bookmarks().map((bookmark) => [bookmark.key, bookmark]));
    const list = keys.map((key) => all.get(key)).filter((bookmark) => bookmark !== undefined);
    const kept = increasingRun(list.map((bookmark) => bookmark.position));
    const positions = list.map((bookmark, i) => (kept.has(i) ? bookmark.position : null));
    let moved = 0;
    this.doc.transact(() => {
      const time = this.stamp();
      for (let i = 0; i < list.length; ) {
        if (positions[i] !== null) {
          i++;
          continue;
        }
        let end = i;
        while (end < list.length && positions[end] === null) end++;
        const before = i > 0 ? positions[i - 1] : null;
        const after = end < list.length ? positions[end] : null;
        const fresh = generateNKeysBetween(before, after, end - i);
        for (let j = i; j < end; j++) {
          positions[j] = fresh[j - i];
          const map = this.entries.get(list[j].entries[0]);
          if (map) this.writeFields(map, { pos: fresh[j - i] }, time);
          moved++;
        }
        i = end;
      }
    });
    return moved;
  }

  // ---- devices ----

  private get deviceMap(): Y.Map<unknown> {
    return this.doc.getMap('devices');
  }

  /** Each computer's readable name (its host name), written only by that computer. */
  deviceNames(): Map<string, string> {
    const names = new Map<string, string>();
    for (const [device, name] of this.deviceMap.entries()) if (typeof name === 'string') names.set(device, name);
    return names;
  }

  /** Writes this computer's name, when the document does not hold it already. */
  nameDevice(device: string, name: string): void {
    if (this.deviceMap.get(device) !== name) this.deviceMap.set(device, name);
  }

  // ---- categories ----

  /** The categories in the order they were first made. */
  categories(): SyncedCategory[] {
    const names = new Set<string>();
    for (const key of this.categoryMap.keys()) names.add(fieldOf(key));
    const result: (SyncedCategory & { made: number })[] = [];
    for (const name of names) {
      const register = winner([this.categoryMap], name);
      const value = register?.[0] as (SyncedCategory & { made: number }) | null | undefined;
      if (value) result.push({ ...value, name });
    }
    return result
      .sort((a, b) => a.made - b.made || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0))
      .map(({ made: _made, ...category }) => category);
  }

  setCategory(category: SyncedCategory): void {
    const time = this.stamp();
    const previous = winner([this.categoryMap], category.name)?.[0] as { made?: number } | null | undefined;
    const made = previous?.made ?? time;
    this.doc.transact(() => this.write(this.categoryMap, category.name, { ...category, made }, time));
  }

  /** A removal is itself a register, so a later re-creation on another computer wins over it. */
  deleteCategory(name: string): void {
    const time = this.stamp();
    this.doc.transact(() => this.write(this.categoryMap, name, null, time));
  }
}

/** Indexes of a longest strictly increasing run of `values` (patience sorting, n log n). */
export function increasingRun(values: readonly string[]): Set<number> {
  const tails: number[] = [];
  const previous = new Array<number>(values.length).fill(-1);
  for (let i = 0; i < values.length; i++) {
    if (values[i] === '') continue;
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (values[tails[mid]] < values[i]) low = mid + 1;
      else high = mid;
    }
    if (low > 0) previous[i] = tails[low - 1];
    tails[low] = i;
  }
  const run = new Set<number>();
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) run.add(i);
  return run;
}
