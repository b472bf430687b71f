// Narrowing the loaded list as the user types: pure rules over the list in memory, so a keystroke
// costs a scan of cached texts and never a query to the host.
import { foldText } from './fold';
import { isBroken } from './linkCheck';
import { listTally } from './listTally';
import { eachWithin, inSlices } from './slices';
import { bookmarksWithTags, bookmarkTags, parseQuery } from './tags';
import type { Bookmark, CategoryDef } from './types';

export { foldText };

/** The words of a query: split on any white space (the ideographic space included), folded. */
export function queryTerms(query: string): string[] {
  return foldText(query)
    .split(/\s+/u)
    .filter((term) => term !== '');
}

function decodedAddress(url: string): string {
  try {
    return decodeURI(url);
  } catch {
    return url;
  }
}

// One folded text per bookmark record. The store replaces records on every reload, so a record's
// text never goes stale and the cache empties itself with the old list.
const haystacks = new WeakMap<Bookmark, string>();

/**
 * Every searchable field of a bookmark, folded, one per line. Terms never hold white space, so a
 * term cannot match across two fields. The address also appears percent-decoded, so a word typed
 * in Chinese finds it in a path stored as "%E4%B8%AD…".
 */
export function searchText(bookmark: Bookmark): string {
  let text = haystacks.get(bookmark);
  if (text === undefined) {
    const url = bookmark.url ?? '';
    const decoded = decodedAddress(url);
    const fields = [
      bookmark.title ?? '',
      url,
      decoded === url ? '' : decoded,
      bookmark.description ?? '',
      bookmark.category ?? '',
      // A plain word still finds a tag, as it did when the import kept tags in the note.
      bookmarkTags(bookmark).join(' '),
    ];
    text = foldText(fields.join('\n'));
    haystacks.set(bookmark, text);
  }
  return text;
}

/** True when every term occurs in some field of the bookmark (a substring match, case-insensitive). */
export function matchesTerms(bookmark: Bookmark, terms: readonly string[]): boolean {
  return containsAll(searchText(bookmark), terms);
}

function containsAll(text: string, terms: readonly string[]): boolean {
  for (const term of terms) if (!text.includes(term)) return false;
  return true;
}

// A whole list's texts in one string, each record's followed by a line break, and where each
// record's text starts. A keystroke then looks for its first word with one native search through
// that string, which skips the records without it, instead of one search per record. Terms never
// hold white space, so a match never runs from one record into the next.
interface ListText {
  text: string;
  /** starts[r] is where record r's text begins; starts[n] is the string's length. */
  starts: Int32Array;
  texts: string[];
}

const listTexts = new WeakMap<readonly Bookmark[], ListText>();

function listText(list: readonly Bookmark[]): ListText {
  let entry = listTexts.get(list);
  if (entry === undefined) {
    const texts = list.map(searchText);
    const starts = new Int32Array(texts.length + 1);
    let offset = 0;
    texts.forEach((text, r) => {
      starts[r] = offset;
      offset += text.length + 1;
    });
    starts[texts.length] = offset;
    entry = { text: texts.join('\n') + '\n', starts, texts };
    listTexts.set(list, entry);
  }
  return entry;
}

/** One slice of search texts worked out in the background. */
export const SEARCH_SLICE_MS = 12;

/**
 * Works out the search texts of `list` in short slices after `delayMs`, and then the whole list's
 * text, so that the first keystroke finds them ready: on 100,000 bookmarks working them out then
 * held that keystroke for a third of a second. Answers a function that stops it.
 */
export function prepareSearchInSlices(list: readonly Bookmark[], delayMs: number, sliceMs = SEARCH_SLICE_MS): () => void {
  if (listTexts.has(list)) return () => {};
  return inSlices(
    list.length + 1,
    (from) => {
      if (from === list.length) {
        listText(list);
        return from + 1;
      }
      return eachWithin(list, from, sliceMs, searchText);
    },
    delayMs,
  );
}

/** The indices, in order, of the records whose text holds `term`. */
function recordsWith({ text, starts }: ListText, term: string): number[] {
  const found: number[] = [];
  let r = 0;
  for (let at = text.indexOf(term); at !== -1; at = text.indexOf(term, starts[r + 1])) {
    while (starts[r + 1] <= at) r++;
    found.push(r);
  }
  return found;
}

export interface BoardFilter {
  query: string;
  /** A category name, or null for every category. */
  category: string | null;
  /** Only bookmarks whose last link check found them broken. */
  brokenOnly?: boolean;
  /** The key of the tag chosen in the chip row, or null. */
  tag?: string | null;
}

/** Whether the filter hides anything: a query of only spaces (or a lone "#") does not. */
export function isFiltering(filter: BoardFilter): boolean {
  if (filter.category !== null || !!filter.brokenOnly || (filter.tag ?? null) !== null) return true;
  const { words, tags } = parseQuery(filter.query);
  return words.length > 0 || tags.length > 0;
}

/**
 * The bookmarks the board shows, in board order. Without an active filter the list itself is
 * returned, so the board keeps its identity (and the cards their memoised renders).
 */
export function filterBookmarks(list: readonly Bookmark[], filter: BoardFilter): readonly Bookmark[] {
  const { words: terms, tags: queryTags } = parseQuery(filter.query);
  const { category, brokenOnly = false, tag = null } = filter;
  const tagKeys = tag === null || queryTags.includes(tag) ? queryTags : [tag, ...queryTags];
  if (terms.length === 0 && category === null && !brokenOnly && tagKeys.length === 0) return list;
  const keep = (bookmark: Bookmark) => (category === null || bookmark.category === category) && (!brokenOnly || isBroken(bookmark));
  if (tagKeys.length > 0) {
    // A tag narrows the list to its own bookmarks first; the rest is tested on those alone.
    const tagged = bookmarksWithTags(list, tagKeys);
    return tagged.filter((bookmark) => keep(bookmark) && (terms.length === 0 || containsAll(searchText(bookmark), terms)));
  }
  if (terms.length === 0) return list.filter(keep);
  const all = listText(list);
  const [first, ...rest] = terms;
  const shown: Bookmark[] = [];
  for (const r of recordsWith(all, first)) {
    const bookmark = list[r];
    if (keep(bookmark) && containsAll(all.texts[r], rest)) shown.push(bookmark);
  }
  return shown;
}

export interface CategoryChip {
  name: string;
  icon: string;
  count: number;
}

/** The icon a category without a definition gets: the one the editor proposes for new categories. */
export const FALLBACK_CATEGORY_ICON = '📁';

/**
 * One chip per category in use, with the number of bookmarks in it. Defined categories come first,
 * in the order of their definitions (the built-in ones, then the user's); names without a definition
 * (the editor's "默认", imported ones) follow in collation order.
 */
export function categoryChips(list: readonly Bookmark[], definitions: readonly CategoryDef[]): CategoryChip[] {
  const counts = new Map(listTally(list).categories);
  const chips: CategoryChip[] = [];
  for (const definition of definitions) {
    const count = counts.get(definition.name);
    if (count === undefined) continue;
    chips.push({ name: definition.name, icon: definition.icon || FALLBACK_CATEGORY_ICON, count });
    counts.delete(definition.name);
  }
  const rest = [...counts.keys()].sort((a, b) => a.localeCompare(b));
  for (const name of rest) chips.push({ name, icon: FALLBACK_CATEGORY_ICON, count: counts.get(name)! });
  return chips;
}

const COUNT_FORMAT = new Intl.NumberFormat('en-US');

/** "12 / 3,480": shown against all bookmarks while a filter is active. */
export function countText(shown: number, total: number): string {
  return `${COUNT_FORMAT.format(shown)} / ${COUNT_FORMAT.format(total)}`;
}
