import { afterEach, describe, expect, it, vi } from 'vitest';
import { findDuplicate, normalizeAddress, prepareAddressKeys, prepareAddressKeysInSlices } from './address';
import { storedBookmark } from './testBookmark';
import type { Bookmark } from './types';

describe('normalised addresses', () => {
  it.each([
    ['HTTPS://Example.COM/Path', 'https://example.com/Path', 'scheme and host case; path case kept'],
    ['https://www.example.com/', 'https://example.com', 'leading www. and trailing slash'],
    ['https://example.com:443/a', 'https://example.com/a', 'default https port'],
    ['http://example.com:80', 'http://example.com', 'default http port'],
    ['https://example.com/docs/', 'https://example.com/docs', 'trailing slash of a path'],
    ['https://example.com/p#section', 'https://example.com/p', 'fragment'],
    ['https://example.com/x/?q=1#top', 'https://example.com/x?q=1', 'query kept, slash before it dropped'],
    ['https://example.com/?', 'https://example.com', 'an empty query'],
    ['  https://example.com  ', 'https://example.com', 'surrounding spaces'],
    ['https://www.例子.测试/', 'https://xn--fsqu00a.xn--0zwm56d', 'international host, www. dropped'],
    ['https://www.com/', 'https://www.com', '"www.com" is a name, not a prefix'],
    ['https://wwwx.example/', 'https://wwwx.example', 'only "www." followed by a dot'],
    ['https://WWW.Example.com/', 'https://example.com', 'www. in capitals'],
    ['FOO://Host.Example/A/', 'foo://host.example/A', 'a scheme the parser does not know'],
    ['mailto:Someone@Example.com', 'mailto:Someone@Example.com', 'no host: left as it is'],
  ])('%s → %s (%s)', (input, expected) => {
    expect(normalizeAddress(input)).toBe(expected);
  });

  it.each([
    ['https://example.com:8443/', 'https://example.com/', 'another port'],
    ['http://example.com/', 'https://example.com/', 'another scheme'],
    ['https://example.com/?q=1', 'https://example.com/?q=2', 'another query'],
    ['https://example.com/Path', 'https://example.com/path', 'path case'],
    ['https://sub.example.com/', 'https://example.com/', 'another host'],
  ])('%s and %s stay apart (%s)', (one, other) => {
    expect(normalizeAddress(one)).not.toBe(normalizeAddress(other));
  });

  it.each(['', 'example.com', 'www.example.com/page', '://nohost', 'https://'])('%j does not parse', (input) => {
    expect(normalizeAddress(input)).toBeNull();
  });
});

describe('finding a probable duplicate', () => {
  const row = (id: number, url: string): Bookmark => ({
    id,
    title: `title ${id}`,
    url,
    favicon_url: null,
    category: '默认',
    description: null,
    sort_order: id,
    created_at: '',
    updated_at: '',
    preferred_browser: null,
  });
  const list = [row(1, 'https://example.com/docs'), row(2, 'not an address'), row(3, 'https://www.example.com/docs/')];

  it.each([
    ['HTTPS://WWW.example.com:443/docs/#intro', 1],
    ['https://example.com/docs', 1],
    ['https://example.com/doc', undefined],
    ['not an address', undefined],
    ['', undefined],
  ])('%j → bookmark %s (the first in board order)', (typed, id) => {
    expect(findDuplicate(list, typed)?.id).toBe(id);
    // With the keys worked out ahead: the same answer.
    while (prepareAddressKeys(list, 0, 1000) < list.length);
    expect(findDuplicate(list, typed)?.id).toBe(id);
  });

  // Most stored addresses get their key without the parser; every key must still be the parser's.
  const forms = [
    'https://a.example', 'https://a.example/', 'https://a.example//', 'https://a.example/x', 'https://a.example/x/',
    'https://a.example/x//', 'https://a.example?q=1', 'https://a.example/?q=1', 'https://a.example/x?q=1',
    'https://a.example/x/?q=1', 'https://a.example/x?', 'https://a.example/x/?', 'https://a.example/x?#f',
    'https://a.example/x#f', 'https://a.example/x/#f', 'https://a.example#f', 'https://a.example/x?q=/?#/',
    'http://a.example/x', 'https://A.example/x', 'https://www.a.example/x', 'https://a.example:443/x',
    'https://a.example:8443/x', 'https://a.example/./x', 'https://a.example/y/../x', 'https://a.example/%2e/x',
    'https://a.example/%2E%2e/x', 'https://a.example/x/.', 'https://a.example/.x/..y', 'https://a.example/a%20b',
    'https://a.example/a b', 'https://a.example/a%zz', 'https://a.example/x?a b', "https://a.example/x?it's",
    "https://a.example/it's", 'https://a.example/中文', 'https://a.example/%E4%B8%AD', 'https://例子.example/x',
    'https://xn--fsqu00a.example/x', 'https://xn--a.example/x', 'https://1.2.3.4/x', 'https://0x7f.1/x',
    'https://127.1/x', 'https://a.1/x', 'https://a.0x1/x', 'https://a..example/x', 'https://a.example./x',
    'https://a.example\\x', ' https://a.example/x', 'https://a.example/x ', 'https://a.example/x\t',
    'https://user@a.example/x', 'HTTPS://a.example/x', 'ftp://a.example/x', 'mailto:x@a.example', 'not an address', '',
  ];

  it.each(forms)('%j stored is found by every address with the same key, and by no other', (url) => {
    const stored = [row(1, url)];
    const key = normalizeAddress(url);
    const sameKey = (typed: string) => key !== null && normalizeAddress(typed) === key;
    // Worked out on the way, then ahead of the lookup.
    for (const typed of forms) expect(findDuplicate(stored, typed) !== undefined, typed).toBe(sameKey(typed));
    while (prepareAddressKeys(stored, 0, 1000) < stored.length);
    for (const typed of forms) expect(findDuplicate(stored, typed) !== undefined, typed).toBe(sameKey(typed));
  });

  it('keys prepared in slices give the same index, and a slice stops at its budget', () => {
    const long = Array.from({ length: 3000 }, (_, i) => row(i + 10, `https://s${i % 1000}.example/`));
    expect(prepareAddressKeys(long, 0, 0)).toBe(64);
    // Part prepared: the first in board order still wins, whether it lies in the prepared part or not.
    expect(findDuplicate(long, 'https://S5.example')?.id).toBe(15);
    expect(findDuplicate(long, 'https://s999.example/')?.id).toBe(1009);
    expect(findDuplicate(long, 'https://s1000.example/')).toBeUndefined();
    // A second walk over the same list starts where the first left off.
    expect(prepareAddressKeys(long, 0, 0)).toBe(128);
    let next = 0;
    while (next < long.length) next = prepareAddressKeys(long, next, 5);
    expect(next).toBe(long.length);
    expect(findDuplicate(long, 'https://S5.example')?.id).toBe(15);
    expect(findDuplicate(long, 'https://s999.example/#x')?.id).toBe(1009);
  });
});

describe('address keys of a changed list', () => {
  let reads = 0;
  const counted = (id: number, url: string) => {
    const bookmark = storedBookmark(id);
    Object.defineProperty(bookmark, 'url', {
      get: () => {
        reads++;
        return url;
      },
    });
    return bookmark;
  };
  const list = Array.from({ length: 500 }, (_, i) => counted(i, `https://s${i}.example/`));
  while (prepareAddressKeys(list, 0, 1000) < list.length);

  it.each([
    { name: 'one added in front', change: () => [counted(900, 'https://new.example/'), ...list], fresh: 1, gone: null },
    { name: 'one replaced (an edit)', change: () => list.map((b, i) => (i === 10 ? counted(10, 'https://new.example/') : b)), fresh: 1, gone: 's10' },
    { name: 'one removed', change: () => list.filter((_b, i) => i !== 20), fresh: 0, gone: 's20' },
    { name: 'most of the list reversed', change: () => [list[0], ...list.slice(1, 499).reverse(), list[499]], fresh: null, gone: null },
  ])('$name: the earlier keys are taken over, and every address is still found', ({ change, fresh, gone }) => {
    prepareAddressKeys(list, 0, 0);
    const next = change();
    reads = 0;
    const done = prepareAddressKeys(next, 0, 0);
    if (fresh === null) {
      // Too many records moved: worked out afresh, one slice at a time.
      expect(done).toBeLessThan(next.length);
      while (prepareAddressKeys(next, 0, 1000) < next.length);
    } else {
      expect(done).toBe(next.length);
      expect(reads).toBe(fresh);
    }
    for (const bookmark of next.slice(0, 40)) {
      reads = 0;
      const address = bookmark.url;
      expect(findDuplicate(next, address)).toBe(bookmark);
      // The test's own read, and the lookup's of the one record whose key it matched.
      expect(reads).toBe(2);
    }
    if (gone) expect(findDuplicate(next, `https://${gone}.example/`)).toBeUndefined();
  });
});

describe('address keys in the background', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('start after the delay, go on in tasks of their own, stop when asked and are never worked out twice', () => {
    vi.useFakeTimers();
    let reads = 0;
    const list = Array.from({ length: 500 }, (_, i) => {
      const bookmark = storedBookmark(i);
      Object.defineProperty(bookmark, 'url', {
        get: () => {
          reads++;
          return `https://s${i}.example/`;
        },
      });
      return bookmark;
    });
    // A slice of no time still does one stretch of 64 keys.
    const stop = prepareAddressKeysInSlices(list, 0, 1000);
    vi.advanceTimersByTime(999);
    expect(reads).toBe(0);
    vi.advanceTimersByTime(1);
    expect(reads).toBe(64);
    // The next slice waits for a frame (or, with none, a while) and then runs as a task of its own.
    for (let i = 0; i < 3 && reads === 64; i++) vi.advanceTimersToNextTimer();
    expect(reads).toBe(128);
    stop();
    vi.runAllTimers();
    expect(reads).toBe(128);

    prepareAddressKeysInSlices(list, 0);
    vi.runAllTimers();
    expect(reads).toBe(500);
    // A lookup reads only the record whose key it matched.
    expect(findDuplicate(list, 'https://s7.example')?.id).toBe(7);
    expect(reads).toBe(501);
  });
});
