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

// Most stored addresses are already in the form the parser gives them back: a plain http(s) host
// in lower case, no port, no "www.", a path and query of characters the parser leaves alone. Their
// key is then the address itself up to its fragment or trailing slashes, found without a URL object;
// on 100,000 bookmarks the URL objects and the texts they made held close to 40 MB after the keys
// were worked out. Labels beginning "xn--" go through the parser, which checks them; a last label
// of digits would be an IPv4 number, which it rewrites.
const PLAIN =
  /^https?:\/\/(?!www\.)(?:(?!xn--)[a-z0-9-]+\.)*(?!xn--)[a-z][a-z0-9-]*(?:\/(?!(?:\.|%2[eE]){1,2}(?:[/?#]|$))(?:[A-Za-z0-9\-._~!$&'()*+,;=:@]|%[0-9A-Fa-f]{2})*)*(?:\?(?:[A-Za-z0-9\-._~!$&()*+,;=:@/?]|%[0-9A-Fa-f]{2})*)?(?:#[^]*)?$/;

const SLASH = 47;
const QUESTION = 63;
const HASH = 35;

/**
 * How long the start of `url` that is its key is, when the address has the plain form and the key
 * is a start of it; -1 otherwise (the parser must say, or a query follows a slash the key drops).
 */
function plainKeyLength(url: string): number {
  if (!PLAIN.test(url)) return -1;
  let pathStart = url.indexOf('//') + 2;
  for (let c = url.charCodeAt(pathStart); pathStart < url.length && c !== SLASH && c !== QUESTION && c !== HASH; ) {
    c = url.charCodeAt(++pathStart);
  }
  const hash = url.indexOf('#', pathStart);
  const end = hash === -1 ? url.length : hash;
  const mark = url.indexOf('?', pathStart);
  const query = mark !== -1 && mark < end ? mark : -1;
  if (query !== -1 && query + 1 < end) return query > pathStart && url.charCodeAt(query - 1) === SLASH ? -1 : end;
  let stop = query === -1 ? end : query;
  while (stop > pathStart && url.charCodeAt(stop - 1) === SLASH) stop--;
  return stop;
}

/** A 32-bit hash of `text` up to `length`: what a keystroke compares along the list. */
function hashOf(text: string, length: number): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return h | 0;
}

// The records whose key is not a start of their own address (or that have none), with that key.
// The store keeps a record as the same object until its row changes, so this never goes stale.
const unusual = new WeakMap<Bookmark, string | null>();

const NO_KEY_HASH = 0;

/** The hash of a record's key; a key that is not a start of the address is kept aside. */
function keyHash(bookmark: Bookmark): number {
  const url = bookmark.url ?? '';
  let length = plainKeyLength(url);
  if (length === -1) {
    const key = normalizeAddress(url);
    if (key === null || !url.startsWith(key)) {
      unusual.set(bookmark, key);
      return key === null ? NO_KEY_HASH : hashOf(key, key.length);
    }
    length = key.length;
  }
  return hashOf(url, length);
}

/** Whether the record's key is `key`: the check once its hash matched. */
function hasKey(bookmark: Bookmark, key: string): boolean {
  const kept = unusual.get(bookmark);
  if (kept !== undefined) return kept === key;
  const url = bookmark.url ?? '';
  const length = plainKeyLength(url);
  return length === -1 ? normalizeAddress(url) === key : length === key.length && url.startsWith(key);
}

/**
 * Each list's key hashes in its order, the first `done` of them worked out. A keystroke then
 * compares numbers along one array and reads a record only where its hash matches: looking each
 * record up by record cost a keystroke about 15 ms on 100,000 bookmarks in the web view.
 */
const listKeys = new WeakMap<readonly Bookmark[], { hashes: Int32Array; done: number }>();

// The last list whose keys were all worked out: the next list is most likely a small change of it.
let lastPrepared: WeakRef<readonly Bookmark[]> | null = null;

/** More records new to a list than this and its keys are worked out afresh, in slices. */
const CARRY_MAX = 200;

/**
 * The hashes of `list` taken from those of `before` where the records are the same objects, walking
 * the two side by side and stepping over one record removed or replaced; null when more than
 * CARRY_MAX records are new. After an add, an edit or a delete on 100,000 bookmarks this is a
 * walk along two arrays instead of a lookup of every record, slices that held the dialog's frames.
 */
function carriedKeys(list: readonly Bookmark[], before: readonly Bookmark[], beforeHashes: Int32Array) {
  const hashes = new Int32Array(list.length);
  const fresh: number[] = [];
  let j = 0;
  for (let i = 0; i < list.length; i++) {
    const bookmark = list[i];
    if (j < before.length && before[j] === bookmark) {
      hashes[i] = beforeHashes[j++];
    } else if (j + 1 < before.length && before[j + 1] === bookmark) {
      hashes[i] = beforeHashes[j + 1];
      j += 2;
    } else if (fresh.push(i) > CARRY_MAX) {
      return null;
    }
  }
  for (const i of fresh) hashes[i] = keyHash(list[i]);
  return hashes;
}

function keysEntry(list: readonly Bookmark[]) {
  let entry = listKeys.get(list);
  if (entry) return entry;
  const before = lastPrepared?.deref();
  const known = before && before !== list ? listKeys.get(before) : undefined;
  const carried = known && known.done === before!.length ? carriedKeys(list, before!, known.hashes) : null;
  entry = carried ? { hashes: carried, done: list.length } : { hashes: new Int32Array(list.length), done: 0 };
  listKeys.set(list, entry);
  if (carried) lastPrepared = new WeakRef(list);
  return entry;
}

/**
 * Works out the keys of `list` onwards from where they stand for at most `budgetMs`, so that a later
 * findDuplicate finds them ready; answers the index to continue from (list.length when done).
 * Another walk over the same list (the editor's and the board's) may be ahead of the caller's `from`.
 */
export function prepareAddressKeys(list: readonly Bookmark[], _from: number, budgetMs: number): number {
  const known = keysEntry(list);
  const next = eachWithin(list, known.done, budgetMs, (bookmark) => {
    known.hashes[known.done++] = keyHash(bookmark);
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

/**
 * The stored bookmark the typed address probably duplicates, if any, the first in board order. A
 * pass over the hashes of a long list costs a keystroke well under a millisecond; the records not
 * prepared yet are worked out on the way.
 */
export function findDuplicate(list: readonly Bookmark[], typed: string): Bookmark | undefined {
  const key = normalizeAddress(typed);
  if (key === null) return undefined;
  const hash = hashOf(key, key.length);
  const prepared = listKeys.get(list);
  const done = prepared?.done ?? 0;
  for (let i = 0; i < done; i++) if (prepared!.hashes[i] === hash && hasKey(list[i], key)) return list[i];
  for (let i = done; i < list.length; i++) if (keyHash(list[i]) === hash && hasKey(list[i], key)) return list[i];
  return undefined;
}
