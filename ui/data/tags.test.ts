import { describe, expect, it } from 'vitest';
import { filterBookmarks, isFiltering } from './search';
import {
  completeTag,
  normaliseTag,
  parseQuery,
  renamedTags,
  splitTags,
  tagCounts,
  tagKey,
  uniqueTags,
} from './tags';
import { storedBookmark } from './testBookmark';

describe('normalising a tag', () => {
  it.each([
    ['  react  ', 'react', 'trimmed'],
    ['machine\t \u3000learning', 'machine learning', 'inner white space, the ideographic space too, made one space'],
    ['a,b，c', 'a b c', 'commas never stay inside a tag'],
    ['#todo', 'todo', 'a leading "#" is the search syntax, not the tag'],
    ['＃待办', '待办', 'the full-width one too'],
    ['bell\u0007', 'bell', 'control characters go'],
    ['   ', null, 'nothing left'],
    ['#', null, 'only the search mark'],
    ['x'.repeat(64), 'x'.repeat(64), 'sixty-four characters stay'],
    ['字'.repeat(70), '字'.repeat(64), 'longer is cut at sixty-four characters, not bytes'],
    ['😀'.repeat(65), '😀'.repeat(64), 'characters outside the basic plane count once'],
  ] as [string, string | null, string][])('%j → %j (%s)', (input, expected) => {
    expect(normaliseTag(input)).toBe(expected);
  });

  it.each([
    ['JS', 'js'],
    ['ＪＳ', 'js'],
    ['Ｒｅａｃｔ　Ｎａｔｉｖｅ', 'react native'],
    ['前端', '前端'],
    ['ｶﾀｶﾅ', 'カタカナ'],
  ])('%j and %j are one tag', (a, b) => {
    expect(tagKey(normaliseTag(a)!)).toBe(tagKey(b));
  });

  it('keeps the first spelling of each tag and drops empty ones', () => {
    expect(uniqueTags(['JS', ' js ', 'ＪＳ', '', '前端', '#前端', 'Go'])).toEqual(['JS', '前端', 'Go']);
    expect(splitTags('a, b，A,,  c ')).toEqual(['a', 'b', 'c']);
  });
});

describe('the search syntax', () => {
  it.each([
    ['#react', [], ['react']],
    ['#React docs', ['docs'], ['react']],
    ['#a #b', [], ['a', 'b']],
    ['＃前端 框架', ['框架'], ['前端']],
    ['#', [], []],
    ['c# 入门', ['c#', '入门'], []],
    ['##x', [], ['x']],
  ])('%j → words %j, tags %j', (query, words, tags) => {
    expect(parseQuery(query)).toEqual({ words, tags });
  });

  const react = storedBookmark(1, { title: 'React 文档', tags: 'React,前端' });
  const vue = storedBookmark(2, { title: 'Vue', tags: '前端' });
  const plain = storedBookmark(3, { title: 'react notes', tags: null });
  const list = [react, vue, plain];

  it.each([
    ['#react', null, [1]],
    ['#ＲＥＡＣＴ', null, [1]],
    ['#前端', null, [1, 2]],
    ['#前端 #react', null, [1]],
    ['#前端 #react #none', null, [], 'several tag words must all match'],
    ['#rea', null, [], 'a tag word names a whole tag'],
    ['react', null, [1, 3], 'plain words as before'],
    ['前端', null, [1, 2], 'a plain word finds a tag too'],
    ['#前端 vue', null, [2]],
    ['', 'react', [1], 'the chosen tag chip'],
    ['vue', '前端', [2], 'the chip and the search together'],
    ['#', null, [1, 2, 3], 'a lone "#" hides nothing'],
  ] as [string, string | null, number[], string?][])('%j with chip %j shows %j', (query, tag, ids) => {
    expect(filterBookmarks(list, { query, category: null, tag }).map((b) => b.id)).toEqual(ids);
  });

  it('keeps the order of the list it filters, and a bookmark carrying two spellings of a tag once', () => {
    const twice = storedBookmark(4, { title: 'twice', tags: '前端,ＲＥＡＣＴ,react' });
    expect(filterBookmarks([plain, twice, vue, react], { query: '#react', category: null }).map((b) => b.id)).toEqual([4, 1]);
    expect(filterBookmarks([vue, twice, react], { query: '', category: null, tag: '前端' }).map((b) => b.id)).toEqual([2, 4, 1]);
    expect(tagCounts([twice, react]).map(({ name, count }) => [name, count])).toEqual([
      ['ＲＥＡＣＴ', 2],
      ['前端', 2],
    ]);
  });

  it('counts a lone "#" as no filter, a tag word or a chip as one', () => {
    expect(isFiltering({ query: '# ', category: null })).toBe(false);
    expect(isFiltering({ query: '#x', category: null })).toBe(true);
    expect(isFiltering({ query: '', category: null, tag: 'x' })).toBe(true);
  });
});

describe('tags in use and completion', () => {
  const list = [
    storedBookmark(1, { tags: 'javascript,前端开发' }),
    storedBookmark(2, { tags: 'JavaScript,java' }),
    storedBookmark(3, { tags: 'java,Rust,后端开发' }),
    storedBookmark(4, { tags: 'java,后端开发' }),
  ];

  it('counts each tag once per bookmark, whatever its spelling, most used first', () => {
    expect(tagCounts(list).map(({ name, count }) => [name, count])).toEqual([
      ['java', 3],
      ['javascript', 2],
      ['后端开发', 2],
      ['Rust', 1],
      ['前端开发', 1],
    ]);
  });

  it.each([
    ['ja', [], ['java', 'javascript'], 'prefix matches, most used first'],
    ['script', [], ['javascript'], 'a substring'],
    ['开发', [], ['后端开发', '前端开发'], 'CJK substring'],
    ['前', [], ['前端开发'], 'CJK prefix'],
    ['r', [], ['Rust', 'javascript'], 'prefixes before substrings, whatever their counts'],
    ['JA', ['java'], ['javascript'], 'chosen tags are left out, any case'],
    ['zzz', [], [], 'nothing'],
  ])('%j (chosen %j) → %j (%s)', (typed, chosen, expected) => {
    expect(completeTag(tagCounts(list), typed, chosen).map((entry) => entry.name)).toEqual(expected);
  });
});

describe('renaming a tag on one bookmark', () => {
  it.each([
    [['a', 'b', 'c'], 'b', 'B2', ['a', 'B2', 'c'], 'in place'],
    [['a', 'b', 'c'], 'b', 'c', ['a', 'c'], 'merged into a tag it has: the target stays where it was'],
    [['a', 'B'], 'b', 'b', ['a', 'b'], 'a new spelling of the same tag'],
    [['a', 'b'], 'b', null, ['a'], 'removed'],
    [['a', 'C'], 'b', 'c', ['a', 'c'], 'the target takes the new spelling'],
  ] as [string[], string, string | null, string[], string][])('%j: %s → %s gives %j (%s)', (tags, from, to, expected) => {
    expect(renamedTags(tags, tagKey(from), to)).toEqual(expected);
  });
});
