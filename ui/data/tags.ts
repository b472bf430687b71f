// Tags beside the one category: how a typed or imported tag is cleaned, which spellings count as one
// tag, and how the board's search reads "#tag" words. Pure rules over texts and the loaded list.
import { foldText } from './fold';
import type { Bookmark } from './types';

export const MAX_TAG_LENGTH = 64;
/** Separators between tags, in the editor and in a file's TAGS: the ASCII and the Chinese comma. */
const SEPARATORS = /[,，]/u;
// Control characters would be invisible on a chip; commas separate tags everywhere they are written.
// eslint-disable-next-line no-control-regex
const UNWANTED = /[\u0000-\u001f\u007f,，]/gu;

/**
 * A tag as it is stored and shown: white space at both ends trimmed, runs of it inside made one
 * space, no commas or control characters. Null when nothing is left. Longer than
 * `MAX_TAG_LENGTH` characters is cut there (the editor refuses such a tag before it gets here).
 */
export function normaliseTag(text: string): string | null {
  // A leading "#" is how the search names a tag, not part of it.
  const cleaned = text.replace(UNWANTED, ' ').replace(/\s+/gu, ' ').trim().replace(/^[#＃]+\s*/u, '');
  if (cleaned === '') return null;
  const chars = Array.from(cleaned);
  return chars.length <= MAX_TAG_LENGTH ? cleaned : chars.slice(0, MAX_TAG_LENGTH).join('').trim();
}

/** Whether a typed tag is too long to keep as typed. */
export function isTagTooLong(text: string): boolean {
  return Array.from(text.trim()).length > MAX_TAG_LENGTH;
}

// Few distinct tags, many bookmarks: each spelling is folded once.
const keys = new Map<string, string>();

/** What makes two spellings one tag: letter case and full/half width are ignored ("ＪＳ" = "js"). */
export function tagKey(name: string): string {
  let key = keys.get(name);
  if (key === undefined) {
    key = foldText(name);
    if (keys.size > 50_000) keys.clear();
    keys.set(name, key);
  }
  return key;
}

/** Cleaned tags without repeats (the first spelling of each stays), in the given order. */
export function uniqueTags(names: Iterable<string>): string[] {
  const seen = new Set<string>();
  const result: string[] = [];
  for (const name of names) {
    const tag = normaliseTag(name);
    if (tag === null) continue;
    const key = tagKey(tag);
    if (seen.has(key)) continue;
    seen.add(key);
    result.push(tag);
  }
  return result;
}

/** The tags of a comma-separated text, as a file's TAGS attribute holds them. */
export function splitTags(text: string): string[] {
  return uniqueTags(text.split(SEPARATORS));
}

// The store's records carry their tags as one text, joined by commas (a tag never holds one).
const TAGS_JOINER = ',';
const parsed = new WeakMap<Bookmark, readonly string[]>();
const NO_TAGS: readonly string[] = [];

// The names of the ids the last whole list read carries, and the records named from them. A rename
// or a merge gives the records it changes their names; the next read's names name every record anew.
let namesById: ReadonlyMap<string, string> = new Map();
let named = new WeakMap<Bookmark, readonly string[]>();

/** Takes the names of the tags for the ids of a list just read (see Bookmark.tag_ids). */
export function giveTagNames(names: ReadonlyMap<string, string>): void {
  namesById = names;
  named = new WeakMap();
}

/** A bookmark's tags in their stored order. */
export function bookmarkTags(bookmark: Bookmark): readonly string[] {
  const text = bookmark.tags;
  if (text === undefined) return namedTags(bookmark);
  if (!text) return NO_TAGS;
  let tags = parsed.get(bookmark);
  if (tags === undefined) {
    tags = text.split(TAGS_JOINER);
    parsed.set(bookmark, tags);
  }
  return tags;
}

function namedTags(bookmark: Bookmark): readonly string[] {
  const ids = bookmark.tag_ids;
  if (!ids) return NO_TAGS;
  let tags = named.get(bookmark);
  if (tags === undefined) {
    const names: string[] = [];
    for (const id of ids.split(TAGS_JOINER)) {
      const name = namesById.get(id);
      // Only a tag deleted from the file under the running program has no name: it is left out.
      if (name !== undefined) names.push(name);
    }
    tags = names;
    named.set(bookmark, tags);
  }
  return tags;
}

/** The record's form of a list of tags: null for none. */
export function joinTags(tags: readonly string[]): string | null {
  return tags.length === 0 ? null : tags.join(TAGS_JOINER);
}

/**
 * A bookmark's tags after `from` was renamed to `to` (or removed, for null). A bookmark that had
 * both keeps the target where it was; one that had only `from` gets `to` in its place.
 */
export function renamedTags(tags: readonly string[], fromKey: string, to: string | null): string[] {
  const toKey = to === null ? null : tagKey(to);
  const hasTarget = toKey !== null && toKey !== fromKey && tags.some((tag) => tagKey(tag) === toKey);
  const result: string[] = [];
  for (const tag of tags) {
    const key = tagKey(tag);
    if (key === fromKey) {
      if (to !== null && !hasTarget) result.push(to);
    } else if (key === toKey) {
      result.push(to as string);
    } else {
      result.push(tag);
    }
  }
  return result;
}

export interface TagCount {
  name: string;
  key: string;
  count: number;
}

const counted = new WeakMap<readonly Bookmark[], TagCount[]>();
// A collator made once: comparing with it is several times cheaper than a localeCompare per pair,
// and a long list sorts thousands of tags that share a count.
const collator = new Intl.Collator();
const byCount = (a: TagCount, b: TagCount) => b.count - a.count || collator.compare(a.name, b.name);

/**
 * One pass over the list's tags. Each bookmark's tags are split once for the life of its record, so
 * counting the list again after an edit only splits the records the edit replaced.
 */
function countTags(list: readonly Bookmark[]): TagCount[] {
  const byKey = new Map<string, TagCount & { last: Bookmark | null }>();
  for (const bookmark of list) {
    for (const tag of bookmarkTags(bookmark)) {
      const key = tagKey(tag);
      const entry = byKey.get(key);
      if (entry === undefined) byKey.set(key, { name: tag, key, count: 1, last: bookmark });
      // Two spellings of one tag on one bookmark count once (the store never writes that, a file might).
      else if (entry.last !== bookmark) {
        entry.count++;
        entry.last = bookmark;
      }
    }
  }
  return [...byKey.values()].map(({ name, key, count }) => ({ name, key, count })).sort(byCount);
}

const indexes = new WeakMap<readonly Bookmark[], Map<string, readonly Bookmark[]>>();

/** Every tag's bookmarks in list order, so that a tag filter takes them instead of testing each bookmark. */
function tagIndex(list: readonly Bookmark[]): Map<string, readonly Bookmark[]> {
  let index = indexes.get(list);
  if (index !== undefined) return index;
  const byKey = new Map<string, Bookmark[]>();
  for (const bookmark of list) {
    for (const tag of bookmarkTags(bookmark)) {
      const key = tagKey(tag);
      const bookmarks = byKey.get(key);
      if (bookmarks === undefined) byKey.set(key, [bookmark]);
      else if (bookmarks[bookmarks.length - 1] !== bookmark) bookmarks.push(bookmark);
    }
  }
  index = byKey;
  indexes.set(list, index);
  return index;
}

// Counts the database worked out for a list it read, so that a start shows the tag chips without a
// pass over every bookmark.
const givenCounts = new WeakMap<readonly Bookmark[], TagCount[]>();

/**
 * Takes the database's counts for a list it just read (one entry per tag, in any order). They must
 * describe exactly that list: the database keeps one spelling per tag, as the list then shows it.
 */
export function giveTagCounts(list: readonly Bookmark[], counts: readonly TagCount[]): void {
  givenCounts.set(list, [...counts].sort(byCount));
}

/** Every tag in use with its number of bookmarks, most used first, then in collation order. */
export function tagCounts(list: readonly Bookmark[]): TagCount[] {
  let counts = givenCounts.get(list) ?? counted.get(list);
  if (counts === undefined) {
    counts = countTags(list);
    counted.set(list, counts);
  }
  return counts;
}

/** Builds what a tag filter on this list needs, ahead of the first one (tens of milliseconds on a long list). */
export function prepareTagIndex(list: readonly Bookmark[]): void {
  tagIndex(list);
}

const NO_BOOKMARKS: readonly Bookmark[] = [];

/** The bookmarks of `list` that carry the tag with this key, in list order. */
export function taggedBookmarks(list: readonly Bookmark[], key: string): readonly Bookmark[] {
  return tagIndex(list).get(key) ?? NO_BOOKMARKS;
}

/**
 * Completion for a tag being typed: tags whose name starts with the text first, then those that
 * contain it elsewhere, each group most used first; tags already chosen are left out.
 */
export function completeTag(
  counts: readonly TagCount[],
  typed: string,
  chosen: readonly string[] = [],
  limit = 8,
): TagCount[] {
  const wanted = foldText(typed.trim());
  const taken = new Set(chosen.map(tagKey));
  const starting: TagCount[] = [];
  const containing: TagCount[] = [];
  for (const entry of counts) {
    if (taken.has(entry.key)) continue;
    if (wanted === '' || entry.key.startsWith(wanted)) {
      if (starting.length < limit) starting.push(entry);
    } else if (containing.length < limit && entry.key.includes(wanted)) {
      containing.push(entry);
    }
    if (starting.length >= limit) break;
  }
  return [...starting, ...containing].slice(0, limit);
}

export interface ParsedQuery {
  /** Plain words, folded, matched as before against every text of a bookmark. */
  words: string[];
  /** Keys of the "#tag" words: a bookmark must carry every one. */
  tags: string[];
}

/** Splits a search text into plain words and "#tag" words (a lone "#" is still being typed). */
export function parseQuery(query: string): ParsedQuery {
  const words: string[] = [];
  const tags: string[] = [];
  for (const word of foldText(query).split(/\s+/u)) {
    if (word === '') continue;
    if (word.startsWith('#')) {
      const key = word.replace(/^#+/u, '');
      if (key !== '') tags.push(key);
    } else {
      words.push(word);
    }
  }
  return { words, tags };
}

const memberSets = new WeakMap<readonly Bookmark[], ReadonlySet<Bookmark>>();

/**
 * The bookmarks of `list` that carry every one of the tag keys, in list order: the bookmarks of the
 * tag with the fewest, kept when the others' sets hold them too.
 */
export function bookmarksWithTags(list: readonly Bookmark[], tagKeys: readonly string[]): readonly Bookmark[] {
  if (tagKeys.length === 0) return list;
  const groups = [...new Set(tagKeys)].map((key) => taggedBookmarks(list, key)).sort((a, b) => a.length - b.length);
  const [fewest, ...others] = groups;
  if (others.length === 0) return fewest;
  const sets = others.map((group) => {
    let set = memberSets.get(group);
    if (set === undefined) {
      set = new Set(group);
      memberSets.set(group, set);
    }
    return set;
  });
  return fewest.filter((bookmark) => sets.every((set) => set.has(bookmark)));
}
