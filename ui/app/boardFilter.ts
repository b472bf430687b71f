// What the board shows of the loaded list: the search text and the chosen category chip, applied in
// memory. The stored order is the whole list's, so the board only ever hides cards, never reorders.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listTally } from '../data/listTally';
import { categoryChips, filterBookmarks, isFiltering, prepareSearchInSlices, type CategoryChip } from '../data/search';
import { prepareTagIndex, tagCounts, type TagCount } from '../data/tags';
import type { Bookmark, CategoryDef } from '../data/types';

export interface BoardFilterState {
  query: string;
  setQuery(query: string): void;
  /** The search field has the focus: its first keystroke is prepared for. */
  prepareSearch(): void;
  /** The search field has lost the focus. */
  searchDone(): void;
  /** The chosen category while it is still in use, else null. */
  category: string | null;
  toggleCategory(name: string): void;
  /** Bookmarks the last link check found broken: their number, and whether only they show. */
  brokenCount: number;
  brokenOnly: boolean;
  toggleBroken(): void;
  /** The key of the tag chosen in the chip row or on a card, while some bookmark still has it. */
  tag: string | null;
  toggleTag(key: string): void;
  /** Every tag in use with its count, most used first. */
  tags: TagCount[];
  /** Clears the search text, the category, the tag and the broken-links chip. */
  clear(): void;
  chips: CategoryChip[];
  shown: readonly Bookmark[];
  /** True while the board hides anything; dragging is off meanwhile. */
  filtering: boolean;
  /** Differs whenever the search text, the category or the broken-links chip changes. */
  key: string;
}

/** After a new list has shown, the index behind a tag filter is built, off the path of its first frame. */
const TAG_INDEX_DELAY_MS = 1500;

export function useBoardFilter(bookmarks: readonly Bookmark[], definitions: readonly CategoryDef[]): BoardFilterState {
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const chips = useMemo(() => categoryChips(bookmarks, definitions), [bookmarks, definitions]);
  // When the last bookmark of the chosen category goes, its chip goes and the filter with it,
  // rather than leaving a board narrowed by a chip the user can no longer see.
  const category = chosen !== null && chips.some((chip) => chip.name === chosen) ? chosen : null;
  // Forgotten, too, so that a later bookmark in that category does not bring the filter back unasked.
  if (chosen !== null && category === null) setChosen(null);
  const brokenCount = listTally(bookmarks).links.broken;
  const [brokenChosen, setBrokenChosen] = useState(false);
  // Like a category chip: once the last broken bookmark is fixed or deleted, the chip and its filter go.
  const brokenOnly = brokenChosen && brokenCount > 0;
  if (brokenChosen && !brokenOnly) setBrokenChosen(false);
  // After the list's tally, which hands over the counts of a list that is a small change of the last.
  const tags = useMemo(() => (listTally(bookmarks), tagCounts(bookmarks)), [bookmarks]);
  // The first tag filter then finds each tag's bookmarks ready instead of going through the list.
  useEffect(() => {
    const timer = setTimeout(() => prepareTagIndex(bookmarks), TAG_INDEX_DELAY_MS);
    return () => clearTimeout(timer);
  }, [bookmarks]);
  // The texts a search goes through are worked out once the search field is focused, ahead of the
  // first keystroke, and not before: kept for every bookmark of a long list they take tens of
  // megabytes that a board nobody searches has no use for. While the field keeps the focus a new
  // list is prepared too.
  const [searchWanted, setSearchWanted] = useState(false);
  useEffect(() => (searchWanted ? prepareSearchInSlices(bookmarks, 0) : undefined), [bookmarks, searchWanted]);
  const prepareSearch = useCallback(() => setSearchWanted(true), []);
  const searchDone = useCallback(() => setSearchWanted(false), []);
  const [tagChosen, setTagChosen] = useState<string | null>(null);
  const tag = tagChosen !== null && tags.some((entry) => entry.key === tagChosen) ? tagChosen : null;
  if (tagChosen !== null && tag === null) setTagChosen(null);
  const filter = useMemo(() => ({ query, category, brokenOnly, tag }), [query, category, brokenOnly, tag]);
  // A keystroke that leaves the same cards on the board (most do, early in a word) keeps the very
  // same list, so the board and the sortable context behind it have nothing to redo.
  const previous = useRef<readonly Bookmark[]>(bookmarks);
  const shown = useMemo(() => {
    const next = filterBookmarks(bookmarks, filter);
    const before = previous.current;
    return before.length === next.length && next.every((bookmark, i) => bookmark === before[i]) ? before : next;
  }, [bookmarks, filter]);
  previous.current = shown;
  const toggleCategory = useCallback((name: string) => setChosen((current) => (current === name ? null : name)), []);
  const toggleBroken = useCallback(() => setBrokenChosen((on) => !on), []);
  const toggleTag = useCallback((key: string) => setTagChosen((current) => (current === key ? null : key)), []);
  const clear = useCallback(() => {
    setQuery('');
    setChosen(null);
    setBrokenChosen(false);
    setTagChosen(null);
  }, []);
  return {
    query,
    setQuery,
    prepareSearch,
    searchDone,
    category,
    toggleCategory,
    brokenCount,
    brokenOnly,
    toggleBroken,
    tag,
    toggleTag,
    tags,
    clear,
    chips,
    shown,
    filtering: isFiltering(filter),
    key: `${query}\n${category ?? ''}\n${brokenOnly ? 1 : 0}\n${tag ?? ''}`,
  };
}
