// When two addresses are the same place for the user, though the database (which compares the text
// exactly) stores both: the basis of the editor's "可能重复" hint.
import { eachWithin, inSlices } from './slices';
import type { Bookmark } from './types';

/**
 * The address reduced to what tells places apart: scheme and host in lower case, without a leading
 * "www.", a default port, a trailing slash or the fragment. The query, the path's case and the
 * scheme itself are kept. Null when the text does not parse as an absolute address.
 */
export function normalizeAddress(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address.trim());
  } catch {
    return null;
  }
  url.hash = '';
  const query = url.search;
  url.search = '';
  // Hosts of schemes the parser does not know keep their case; "www.com" itself is a name, not a prefix.
  let host = url.hostname.toLowerCase();
  if (host.startsWith('www.') && host.indexOf('.', 4) > 4) host = host.slice(4);
  if (url.hostname !== '' && host !== url.hostname) {
    try {
      url.hostname = host;
    } catch {
      // a host the parser will not take back keeps its original form
    }
  }
  let base = url.href;
  if (url.pathname.endsWith('/')) base = base.replace(/\/+$/, '');
  return base + query;
}

// One key per bookmark record. The store keeps a record as the same object until its row changes,
// so the keys of a long list are worked out once, not at every dialog.
const keys = new WeakMap<Bookmark, string | null>();

function addressKey(bookmark: Bookmark): string | null {
  let key = keys.get(bookmark);
  if (key === undefined) {
    key = normalizeAddress(bookmark.url ?? '');
    keys.set(bookmark, key);
  }
  return key;
}

/**
 * Each list's keys in its order, the first `done` of them worked out. A keystroke then compares
 * texts along one array: looking each record up among the keys by record cost a keystroke about
 * 15 ms on 100,000 bookmarks in the web view.
 */
const listKeys = new WeakMap<readonly Bookmark[], { keys: (string | null)[]; done: number }>();

// The last list whose keys were all worked out: the next list is most likely a small change of it.
let lastPrepared: WeakRef<readonly Bookmark[]> | null = null;

/** More records new to a list than this and its keys are worked out afresh, in slices. */
const CARRY_MAX = 200;

/**
 * The keys of `list` taken from those of `before` where the records are the same objects, walking
 * the two side by side and stepping over one record removed or replaced; null when more than
 * CARRY_MAX records are new. After an add, an edit or a delete on 100,000 bookmarks this is a
 * walk along two arrays instead of a lookup of every record, slices that held the dialog's frames.
 */
function carriedKeys(list: readonly Bookmark[], before: readonly Bookmark[], beforeKeys: readonly (string | null)[]) {
  const keys = new Array<string | null>(list.length);
  const fresh: number[] = [];
  let j = 0;
  for (let i = 0; i < list.length; i++) {
    const bookmark = list[i];
    if (j < before.length && before[j] === bookmark) {
      keys[i] = beforeKeys[j++];
    } else if (j + 1 < before.length && before[j + 1] === bookmark) {
      keys[i] = beforeKeys[j + 1];
      j += 2;
    } else if (fresh.push(i) > CARRY_MAX) {
      return null;
    }
  }
  for (const i of fresh) keys[i] = addressKey(list[i]);
  return keys;
}

function keysEntry(list: readonly Bookmark[]) {
  let entry = listKeys.get(list);
  if (entry) return entry;
  const before = lastPrepared?.deref();
  const known = before && before !== list ? listKeys.get(before) : undefined;
  const carried = known && known.done === before!.length ? carriedKeys(list, before!, known.keys) : null;
  entry = carried ? { keys: carried, done: list.length } : { keys: new Array<string | null>(list.length), done: 0 };
  listKeys.set(list, entry);
  if (carried) lastPrepared = new WeakRef(list);
  return entry;
}

/**
 * Works out the keys of `list[from]` onwards for at most `budgetMs`, so that a later addressIndex
 * or findDuplicate finds them ready; answers the index to continue from (list.length when done).
 */
export function prepareAddressKeys(list: readonly Bookmark[], from: number, budgetMs: number): number {
  const known = keysEntry(list);
  // Another walk over the same list (the editor's and the board's) may be ahead of this one.
  if (from > known.done) return eachWithin(list, from, budgetMs, addressKey);
  const next = eachWithin(list, known.done, budgetMs, (bookmark) => {
    known.keys[known.done++] = addressKey(bookmark);
  });
  if (known.done === list.length) lastPrepared = new WeakRef(list);
  return next;
}

/** One slice of address keys: short enough to leave the page answering keys and clicks. */
export const KEY_SLICE_MS = 12;

/**
 * Works out the keys of `list` in slices of at most `sliceMs`, each a task of its own after a
 * frame, the first after `delayMs`; answers a function that stops it.
 */
export function prepareAddressKeysInSlices(list: readonly Bookmark[], sliceMs = KEY_SLICE_MS, delayMs = 0): () => void {
  return inSlices(list.length, (from) => prepareAddressKeys(list, from, sliceMs), delayMs);
}

/** The stored bookmarks by normalised address; the first in board order wins a tie. */
export function addressIndex(list: readonly Bookmark[]): Map<string, Bookmark> {
  const index = new Map<string, Bookmark>();
  for (const bookmark of list) {
    const key = addressKey(bookmark);
    if (key !== null && !index.has(key)) index.set(key, bookmark);
  }
  return index;
}

/**
 * The stored bookmark the typed address probably duplicates, if any: looked up in an index, or
 * looked for along the list itself. A pass over the keys of a long list costs a keystroke about a
 * millisecond; building the index first held the first one for 70 ms on 100,000 bookmarks.
 */
export function findDuplicate(index: ReadonlyMap<string, Bookmark> | readonly Bookmark[], typed: string): Bookmark | undefined {
  const key = normalizeAddress(typed);
  if (key === null) return undefined;
  if (!Array.isArray(index)) return (index as ReadonlyMap<string, Bookmark>).get(key);
  const list = index as readonly Bookmark[];
  const prepared = listKeys.get(list);
  const done = prepared?.done ?? 0;
  for (let i = 0; i < done; i++) if (prepared!.keys[i] === key) return list[i];
  for (let i = done; i < list.length; i++) if (addressKey(list[i]) === key) return list[i];
  return undefined;
}
