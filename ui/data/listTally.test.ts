import { describe, expect, it } from 'vitest';
import { linkSummary } from './linkCheck';
import { differingRecords, listTally } from './listTally';
import { tagCounts } from './tags';
import type { Bookmark } from './types';

let nextId = 1;
function bookmark(fields: Partial<Bookmark> = {}): Bookmark {
  const id = nextId++;
  return {
    id,
    title: `t${id}`,
    url: `https://site${id}.test/`,
    favicon_url: null,
    category: ['工作', '学习', '默认'][id % 3],
    description: null,
    sort_order: id,
    created_at: '2026-01-01 00:00:00',
    updated_at: '2026-01-01 00:00:00',
    preferred_browser: null,
    ...fields,
  };
}

/** What a fresh count of the list says, through none of the carried counts. */
function counted(list: readonly Bookmark[]) {
  const categories = new Map<string, number>();
  for (const b of list) categories.set(b.category, (categories.get(b.category) ?? 0) + 1);
  return { categories: Object.fromEntries(categories), links: linkSummary(list), tags: tagCounts([...list]) };
}

function base(): Bookmark[] {
  return Array.from({ length: 500 }, (_, i) =>
    bookmark({
      tags: i % 7 === 0 ? (i % 2 ? 'Work,js' : 'work') : null,
      link_status: i % 11 === 0 ? 'broken' : i % 13 === 0 ? 'redirect' : null,
      link_checked_at: i % 11 === 0 ? `2026-02-${String(1 + (i % 27)).padStart(2, '0')} 10:00:00` : null,
    }),
  );
}

const latest = (list: readonly Bookmark[]) => list.findIndex((b) => b.link_checked_at === linkSummary(list).lastChecked);

// Each change is made to a list that has just been counted, as the board counts every list it shows.
const changes: [string, (list: Bookmark[]) => Bookmark[]][] = [
  ['an add at the front', (l) => [bookmark({ category: '新的' }), ...l]],
  ['an add in the middle, broken', (l) => [...l.slice(0, 250), bookmark({ link_status: 'broken', link_checked_at: '2027-01-01 00:00:00' }), ...l.slice(250)]],
  ['an add at the end, tagged', (l) => [...l, bookmark({ tags: 'WORK,新标签' })]],
  ['a delete of the last of its category', (l) => {
    const withOwn = [...l, bookmark({ category: '独有' })];
    listTally(withOwn);
    return withOwn.slice(0, -1);
  }],
  ['a delete of a tagged record (the first spelling of its tag)', (l) => l.slice(1)],
  ['a delete of the latest check', (l) => l.filter((_b, i) => i !== latest(l))],
  ['an edit of the category', (l) => l.map((b, i) => (i === 40 ? { ...b, category: '学习' } : b))],
  ['an edit that fixes a link', (l) => l.map((b, i) => (i === 11 ? { ...b, link_status: 'ok' } : b))],
  ['an edit keeping the tags', (l) => l.map((b, i) => (i === 14 ? { ...b, title: 'x' } : b))],
  ['an edit of the tags', (l) => l.map((b, i) => (i === 14 ? { ...b, tags: 'js' } : b))],
  ['a short move (renumbered copies)', (l) => {
    const moved = [...l.slice(1, 4), l[0], ...l.slice(4)];
    return moved.map((b, i) => (i < 4 ? { ...b, sort_order: i } : b));
  }],
  ['a change of most records', (l) => l.map((b) => ({ ...b, category: b.id % 2 ? '工作' : '默认' }))],
  ['another list altogether', () => base().slice(0, 120)],
];

describe('the counts around a list', () => {
  it.each(changes)('after %s equal a fresh count', (_name, change) => {
    const before = base();
    listTally(before);
    tagCounts(before);
    const after = change(before);
    const tally = listTally(after);
    expect({ categories: Object.fromEntries(tally.categories), links: tally.links, tags: tagCounts(after) }).toEqual(counted(after));
    // Counted once per list: the same object again.
    expect(listTally(after)).toBe(tally);
  });

  it('finds the records that differ by walking both lists, or gives up on many', () => {
    const list = base();
    const added = bookmark();
    expect(differingRecords(list, [...list.slice(0, 3), added, ...list.slice(3)])).toEqual({ removed: [], added: [added] });
    expect(differingRecords(list, [...list.slice(0, 3), ...list.slice(4)])).toEqual({ removed: [list[3]], added: [] });
    const edited = { ...list[9] };
    expect(differingRecords(list, list.map((b, i) => (i === 9 ? edited : b)))).toEqual({ removed: [list[9]], added: [edited] });
    expect(differingRecords(list, list.map((b) => ({ ...b })))).toBeNull();
  });
});
