import { describe, expect, it, vi } from 'vitest';
import { categoryChips, countText, filterBookmarks, isFiltering, matchesTerms, prepareSearchInSlices, queryTerms } from './search';
import type { Bookmark } from './types';

let nextId = 1;
function bookmark(fields: Partial<Bookmark>): Bookmark {
  const id = nextId++;
  return {
    id,
    title: `t${id}`,
    url: `https://site${id}.test/`,
    favicon_url: null,
    category: '默认',
    description: null,
    sort_order: id,
    created_at: '2026-01-01 00:00:00',
    updated_at: '2026-01-01 00:00:00',
    preferred_browser: null,
    ...fields,
  };
}

describe('matching a query against a bookmark', () => {
  const docs = bookmark({
    title: 'React Docs 官方文档',
    url: 'https://React.dev/learn/%E4%B8%AD%E6%96%87',
    description: '组件与 Hooks 的说明\n第二行',
    category: '开发',
  });
  const bare = bookmark({ title: 'Plain', url: 'not a url %zz', description: null, category: '其他' });

  it.each([
    ['react', docs, true, 'title, any case'],
    ['REACT.DEV', docs, true, 'address, any case'],
    ['learn', docs, true, 'address path'],
    ['中文', docs, true, 'percent-encoded path, decoded'],
    ['hooks', docs, true, 'note'],
    ['第二行', docs, true, 'second line of the note'],
    ['开发', docs, true, 'category'],
    ['官方', docs, true, 'CJK substring in the middle of a word'],
    ['文档 react', docs, true, 'all words, from different fields'],
    ['react 不存在', docs, false, 'one word missing fails the whole query'],
    ['ｒｅａｃｔ', docs, true, 'full-width letters fold to ASCII'],
    ['react\u3000hooks', docs, true, 'ideographic space separates words'],
    ['  react   ', docs, true, 'surrounding and repeated spaces'],
    ['文档\n开发', docs, true, 'a line break is a separator, not part of a word'],
    ['说明第二行', docs, false, 'a word does not run across a line break'],
    ['开发react', docs, false, 'a word does not run across two fields'],
    ['plain', bare, true, 'an address that does not parse or decode still matches its title'],
    ['%zz', bare, true, 'and its raw text'],
    ['null', bare, false, 'a missing note is not the text "null"'],
    ['', docs, true, 'empty query matches everything'],
  ])('%j → %s (%s)', (query, target, expected) => {
    expect(matchesTerms(target, queryTerms(query))).toBe(expected);
  });
});

describe('filtering the board', () => {
  const a = bookmark({ title: 'Alpha', category: '工作' });
  const b = bookmark({ title: 'Beta', category: '学习' });
  const c = bookmark({ title: 'alphabet', category: '学习' });
  const list = [a, b, c];

  it.each([
    [{ query: '', category: null }, [a, b, c]],
    [{ query: '   ', category: null }, [a, b, c]],
    [{ query: 'alpha', category: null }, [a, c]],
    [{ query: '', category: '学习' }, [b, c]],
    [{ query: 'alpha', category: '学习' }, [c]],
    [{ query: 'alpha', category: '娱乐' }, []],
    [{ query: '', category: '' }, []],
  ])('%j', (filter, expected) => {
    expect(filterBookmarks(list, filter)).toEqual(expected);
  });

  it('keeps board order and hands back the list itself when nothing is filtered', () => {
    expect(filterBookmarks(list, { query: ' ', category: null })).toBe(list);
    expect(filterBookmarks([c, a], { query: 'a', category: null })).toEqual([c, a]);
    expect(isFiltering({ query: ' \u3000', category: null })).toBe(false);
    expect(isFiltering({ query: 'x', category: null })).toBe(true);
    expect(isFiltering({ query: '', category: '工作' })).toBe(true);
  });

  it('sees a record replaced by a reload, not the cached text of the old one', () => {
    const before = bookmark({ title: 'old name' });
    expect(filterBookmarks([before], { query: 'old', category: null })).toEqual([before]);
    const after = { ...before, title: 'new name' };
    expect(filterBookmarks([after], { query: 'old', category: null })).toEqual([]);
    expect(filterBookmarks([after], { query: 'new', category: null })).toEqual([after]);
  });
});

describe('category chips', () => {
  const defs = [
    { name: '工作', icon: '💼', color: '#3b82f6' },
    { name: '学习', icon: '📚', color: '#8b5cf6' },
    { name: '我的', icon: '', color: '#000000' },
  ];

  it('lists the categories in use, defined ones in definition order, the rest collated, with counts', () => {
    const list = ['学习', '默认', '工作', '学习', 'Zeta', '我的', 'alpha'].map((category) => bookmark({ category }));
    const collated = ['Zeta', 'alpha', '默认'].sort((x, y) => x.localeCompare(y));
    expect(categoryChips(list, defs)).toEqual([
      { name: '工作', icon: '💼', count: 1 },
      { name: '学习', icon: '📚', count: 2 },
      { name: '我的', icon: '📁', count: 1 },
      ...collated.map((name) => ({ name, icon: '📁', count: 1 })),
    ]);
  });

  it('gives one chip to a name defined twice and none to an empty list', () => {
    const twice = [...defs, { name: '工作', icon: '🧰', color: '#000000' }];
    expect(categoryChips([bookmark({ category: '工作' })], twice)).toEqual([{ name: '工作', icon: '💼', count: 1 }]);
    expect(categoryChips([], defs)).toEqual([]);
  });
});

it.each([
  [0, 0, '0 / 0'],
  [12, 3480, '12 / 3,480'],
  [1234567, 20000000, '1,234,567 / 20,000,000'],
])('count %i of %i reads %s', (shown, total, text) => {
  expect(countText(shown, total)).toBe(text);
});

describe('filtering a long list at once', () => {
  // Short texts over a small alphabet, so that words often sit at the very start or end of a
  // record's text, next to the following record's, or several times in one record.
  const letters = ['ab', 'ba', 'a', 'b', 'aab', 'bba', '中', '中文', 'A'];
  const list = Array.from({ length: 120 }, (_, i) =>
    bookmark({
      title: letters[i % letters.length] + letters[(i * 7) % letters.length],
      url: i % 4 === 0 ? 'ab' : `x${i}`,
      description: i % 5 === 0 ? letters[(i * 3) % letters.length] : null,
      category: i % 2 === 0 ? '工作' : '学习',
    }),
  );

  it.each(['a', 'b', 'ab', 'ba', 'aab', 'abb', 'bab', '中', '中文', '文', 'x1', 'x11', 'x119', 'x0', 'a b', 'ba 中', 'abab', '工作', 'ab 学习', 'zz'])(
    '%j finds exactly the records the one-record rule finds, in list order',
    (query) => {
      const terms = queryTerms(query);
      for (const category of [null, '工作']) {
        const expected = list.filter((b) => (category === null || b.category === category) && matchesTerms(b, terms));
        expect(filterBookmarks(list, { query, category })).toEqual(expected);
      }
    },
  );

  it('sees the first and the last record, and a list of one', () => {
    const first = bookmark({ title: 'edge-first' });
    const middle = bookmark({ title: 'middle' });
    const last = bookmark({ title: 'edge-last' });
    expect(filterBookmarks([first, middle, last], { query: 'edge', category: null })).toEqual([first, last]);
    expect(filterBookmarks([last], { query: 'last', category: null })).toEqual([last]);
    expect(filterBookmarks([], { query: 'x', category: null })).toEqual([]);
  });
});

describe('search texts worked out ahead', () => {
  it('after the delay, a slice at a time; the search then reads no field and finds what it would have', () => {
    vi.useFakeTimers();
    try {
      let reads = 0;
      const list = Array.from({ length: 300 }, (_, i) => {
        const b = bookmark({ category: '工作' });
        Object.defineProperty(b, 'title', {
          get: () => {
            reads++;
            return `标题 ${i}`;
          },
        });
        return b;
      });
      const stop = prepareSearchInSlices(list, 500, 0);
      vi.advanceTimersByTime(499);
      expect(reads).toBe(0);
      vi.advanceTimersByTime(1);
      // A slice of no time still does one stretch of 64 records.
      expect(reads).toBe(64);
      stop();
      vi.runAllTimers();
      expect(reads).toBe(64);

      prepareSearchInSlices(list, 0);
      vi.runAllTimers();
      expect(reads).toBe(300);
      const found = filterBookmarks(list, { query: '标题 29', category: null });
      expect(found.length).toBeGreaterThan(10);
      expect(found).toEqual(list.filter((b) => matchesTerms(b, queryTerms('标题 29'))));
      expect(reads).toBe(300);
    } finally {
      vi.useRealTimers();
    }
  });
});
