// Pure rules of the board's order. Every reorder ends with the whole list numbered 0..n-1, so the
// stored order never depends on what the keys were before.
import type { Bookmark, SortOrderEntry } from '../data/types';

/** Copies of the bookmarks carrying their index as sort_order; records already in place are kept. */
export function renumber(list: readonly Bookmark[]): Bookmark[] {
  return list.map((bookmark, index) => (bookmark.sort_order === index ? bookmark : { ...bookmark, sort_order: index }));
}

/** One position write per bookmark, in list order. */
export function sortOrderEntries(list: readonly Bookmark[]): SortOrderEntry[] {
  return list.map((bookmark) => ({ id: bookmark.id, sort_order: bookmark.sort_order }));
}

/** Where the record with this id (as the drag facility names it) is; -1 when nowhere. */
function indexOfId(list: readonly Bookmark[], id: string | number): number {
  // Compared as numbers, the ids are not turned into texts one by one on a list of 100,000.
  const wanted = Number(id);
  if (Number.isFinite(wanted)) return list.findIndex((b) => b.id === wanted || (typeof b.id !== 'number' && String(b.id) === String(id)));
  return list.findIndex((b) => String(b.id) === String(id));
}

/**
 * Where a drop of `activeId` onto `overId` takes a record: its index and the index it goes to; null
 * when the drop changes nothing (no target, the card onto itself, or either id no longer on the board).
 */
export function dropPlaces(
  list: readonly Bookmark[],
  activeId: string | number,
  overId: string | number | null | undefined,
): { from: number; to: number } | null {
  if (overId === null || overId === undefined) return null;
  if (String(activeId) === String(overId)) return null;
  const from = indexOfId(list, activeId);
  const to = indexOfId(list, overId);
  return from < 0 || to < 0 ? null : { from, to };
}

/**
 * The list after dropping `activeId` onto `overId`, renumbered; null when the drop changes nothing
 * (see dropPlaces).
 */
export function reorderForDrop(
  list: readonly Bookmark[],
  activeId: string | number,
  overId: string | number | null | undefined,
): Bookmark[] | null {
  const places = dropPlaces(list, activeId, overId);
  if (!places) return null;
  const { from, to } = places;
  // One copy, the records between the two places shifted by one, and a plain loop for the numbers:
  // a copy, two splices and a mapped copy of 100,000 records held a drop's write back ~5 ms each time.
  const next = list.slice();
  const moved = next[from];
  if (from < to) for (let i = from; i < to; i++) next[i] = next[i + 1];
  else for (let i = from; i > to; i--) next[i] = next[i - 1];
  next[to] = moved;
  for (let i = 0; i < next.length; i++) if (next[i].sort_order !== i) next[i] = { ...next[i], sort_order: i };
  return next;
}

/** Category first, titles within a category; both under the default locale's collation. */
export function compareByCategory(a: Bookmark, b: Bookmark): number {
  if (a.category === b.category) return a.title.localeCompare(b.title);
  return a.category.localeCompare(b.category);
}

/** The list in category order, renumbered. Array sort is stable, so equal keys keep their order. */
export function sortByCategory(list: readonly Bookmark[]): Bookmark[] {
  return renumber(list.slice().sort(compareByCategory));
}
