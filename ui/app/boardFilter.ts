// What the board shows of the loaded list: the search text and the chosen category chip, applied in
// memory. The stored order is the whole list's, so the board only ever hides cards, never reorders.
import { useCallback, useMemo, useRef, useState } from 'react';
import { categoryChips, filterBookmarks, isFiltering, type CategoryChip } from '../data/search';
import type { Bookmark, CategoryDef } from '../data/types';

export interface BoardFilterState {
  query: string;
  setQuery(query: string): void;
  /** The chosen category while it is still in use, else null. */
  category: string | null;
  toggleCategory(name: string): void;
  /** Clears both the search text and the category. */
  clear(): void;
  chips: CategoryChip[];
  shown: readonly Bookmark[];
  /** True while the board hides anything; dragging is off meanwhile. */
  filtering: boolean;
}

export function useBoardFilter(bookmarks: readonly Bookmark[], definitions: readonly CategoryDef[]): BoardFilterState {
  const [query, setQuery] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const chips = useMemo(() => categoryChips(bookmarks, definitions), [bookmarks, definitions]);
  // When the last bookmark of the chosen category goes, its chip goes and the filter with it,
  // rather than leaving a board narrowed by a chip the user can no longer see.
  const category = chosen !== null && chips.some((chip) => chip.name === chosen) ? chosen : null;
  // Forgotten, too, so that a later bookmark in that category does not bring the filter back unasked.
  if (chosen !== null && category === null) setChosen(null);
  const filter = useMemo(() => ({ query, category }), [query, category]);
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
  const clear = useCallback(() => {
    setQuery('');
    setChosen(null);
  }, []);
  return { query, setQuery, category, toggleCategory, clear, chips, shown, filtering: isFiltering(filter) };
}
