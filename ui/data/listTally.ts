// The counts the board shows around a list (each category's bookmarks, the broken and moved links,
// the last check, each tag's bookmarks), kept per list. A list that differs from the one counted
// before it by a few records (an add, an edit, a delete, a short move) has its counts carried over
// from that one, adjusted by the records that differ, instead of counted again: on 100,000
// bookmarks each count was several milliseconds of every change's frame.
import { linkKind, type LinkSummary } from './linkCheck';
import { bookmarkTags, giveTagCounts, tagCounts } from './tags';
import type { Bookmark } from './types';

export interface ListTally {
  /** Bookmarks per category name. */
  categories: ReadonlyMap<string, number>;
  links: LinkSummary;
}

/** More records differing than this and the list is counted again. */
const CARRY_MAX = 200;

const tallies = new WeakMap<readonly Bookmark[], ListTally>();
// The list counted last: the next one is most likely a change of it.
let previous: { list: WeakRef<readonly Bookmark[]> } | null = null;

function countAll(list: readonly Bookmark[]): ListTally {
  const categories = new Map<string, number>();
  let broken = 0;
  let moved = 0;
  let lastChecked: string | null = null;
  for (const bookmark of list) {
    categories.set(bookmark.category, (categories.get(bookmark.category) ?? 0) + 1);
    const kind = linkKind(bookmark.link_status);
    if (kind === 'broken') broken += 1;
    else if (kind === 'moved') moved += 1;
    const at = bookmark.link_checked_at;
    if (at && (lastChecked === null || at > lastChecked)) lastChecked = at;
  }
  return { categories, links: { lastChecked, broken, moved } };
}

/**
 * The records of `before` and of `after` that are not the same objects in both, walking the two
 * side by side and stepping over one record added or removed; null when more than CARRY_MAX differ.
 */
export function differingRecords(
  before: readonly Bookmark[],
  after: readonly Bookmark[],
): { removed: Bookmark[]; added: Bookmark[] } | null {
  const removed: Bookmark[] = [];
  const added: Bookmark[] = [];
  let i = 0;
  let j = 0;
  while (i < before.length || j < after.length) {
    if (removed.length + added.length > CARRY_MAX) return null;
    const a = before[i];
    const b = after[j];
    if (i < before.length && j < after.length && a === b) {
      i++;
      j++;
    } else if (j < after.length && i + 1 < before.length && before[i + 1] === b) {
      removed.push(a);
      i++;
    } else if (i < before.length && j + 1 < after.length && after[j + 1] === a) {
      added.push(b);
      j++;
    } else {
      if (i < before.length) removed.push(before[i++]);
      if (j < after.length) added.push(after[j++]);
    }
  }
  return removed.length + added.length > CARRY_MAX ? null : { removed, added };
}

/** The counts of `base`'s list with `removed` taken out and `added` put in; null when that cannot be said without a count. */
function carried(base: ListTally, removed: readonly Bookmark[], added: readonly Bookmark[]): ListTally | null {
  const categories = new Map(base.categories);
  let { broken, moved, lastChecked } = base.links;
  const step = (bookmark: Bookmark, by: 1 | -1) => {
    const count = (categories.get(bookmark.category) ?? 0) + by;
    if (count > 0) categories.set(bookmark.category, count);
    else categories.delete(bookmark.category);
    const kind = linkKind(bookmark.link_status);
    if (kind === 'broken') broken += by;
    else if (kind === 'moved') moved += by;
  };
  for (const bookmark of removed) {
    // The latest check may have gone with it: only a count of every record finds the next latest.
    if (bookmark.link_checked_at && bookmark.link_checked_at === lastChecked) return null;
    step(bookmark, -1);
  }
  for (const bookmark of added) {
    step(bookmark, 1);
    const at = bookmark.link_checked_at;
    if (at && (lastChecked === null || at > lastChecked)) lastChecked = at;
  }
  return { categories, links: { lastChecked, broken, moved } };
}

/** Whether the tag counts of the list before hold, names and all, for the list with these records changed. */
function tagsCarry(removed: readonly Bookmark[], added: readonly Bookmark[]): boolean {
  // Records without tags change no tag count; the first spelling of a tag, which names it, can
  // only be kept track of by counting the list.
  const tagged = (bookmark: Bookmark) => bookmarkTags(bookmark).length > 0;
  if (!removed.some(tagged) && !added.some(tagged)) return true;
  // An edit that left the tags as they were (a record read with the list names them by id).
  const same = (a: Bookmark, b: Bookmark) => bookmarkTags(a).join(',') === bookmarkTags(b).join(',');
  return removed.length === added.length && removed.every((bookmark, k) => same(bookmark, added[k]));
}

/** A group of records sharing a category and a link state, as the database counts them. */
export interface TallyGroup {
  category: string;
  link_status: Bookmark['link_status'];
  count: number;
  /** Their latest check, or null. */
  last: string | null;
}

export function tallyOfGroups(groups: readonly TallyGroup[]): ListTally {
  const categories = new Map<string, number>();
  let broken = 0;
  let moved = 0;
  let lastChecked: string | null = null;
  for (const { category, link_status, count, last } of groups) {
    categories.set(category, (categories.get(category) ?? 0) + count);
    const kind = linkKind(link_status);
    if (kind === 'broken') broken += count;
    else if (kind === 'moved') moved += count;
    if (last && (lastChecked === null || last > lastChecked)) lastChecked = last;
  }
  return { categories, links: { lastChecked, broken, moved } };
}

/**
 * Makes `tally` the counts shown with `list`. Only a tally that is the list's own (`own`) may be
 * carried over to the next list; the first page of a long board is shown with the whole board's.
 */
export function giveTally(list: readonly Bookmark[], tally: ListTally, own: boolean): void {
  tallies.set(list, tally);
  if (own) previous = { list: new WeakRef(list) };
}

/**
 * The counts of `list`. Worked out once per list; a list that is a small change of the one
 * counted before it is worked out from that one, and its tag counts are handed to the tag rules
 * the same way, so their own count of the list is not needed either.
 */
export function listTally(list: readonly Bookmark[]): ListTally {
  let tally = tallies.get(list);
  if (tally !== undefined) return tally;
  const before = previous?.list.deref();
  const base = before ? tallies.get(before) : undefined;
  const diff = before && base ? differingRecords(before, list) : null;
  if (before && base && diff) {
    tally = carried(base, diff.removed, diff.added) ?? undefined;
    if (tally && tagsCarry(diff.removed, diff.added)) giveTagCounts(list, tagCounts(before));
  }
  tally ??= countAll(list);
  tallies.set(list, tally);
  previous = { list: new WeakRef(list) };
  return tally;
}
