import { describe, expect, it } from 'vitest';
import {
  NotABookmarkFile,
  epochSeconds,
  exportFileName,
  importSummary,
  isImportableAddress,
  noteTags,
  parseBookmarkFile,
  planImport,
  sqliteTimestamp,
  writeBookmarkFile,
  type FileLink,
} from './bookmarkFile';
import type { WholeBookmark } from './types';

// Written the way a browser that writes attributes in upper case and keeps a toolbar folder
// exports: two-space-free indentation, <p> after every <DL>, no </DT>, an ICON data address.
const UPPER_CASE_STYLE = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000100" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://example.com/" ADD_DATE="1700000000" ICON="data:image/png;base64,iVBORw0KGgo=">Example &amp; Co</A>
        <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="0">开发</H3>
        <DL><p>
            <DT><A HREF="https://dev.example/?a=1&amp;b=2" ADD_DATE="1700000001">It&#39;s &quot;dev&quot; 🚀</A>
        </DL><p>
        <DT><A HREF="javascript:alert(1)" ADD_DATE="1700000002">Bookmarklet</A>
        <DT><A HREF="https://after-subfolder.example/" ADD_DATE="1700000004">After the subfolder</A>
    </DL><p>
    <DT><A HREF="https://top.example/" ADD_DATE="1700000003"></A>
</DL><p>
`;

// Written the way a browser with tags, shortcut keywords and folder descriptions exports: a <DD>
// after a folder heading, microsecond dates, lower-case attributes from a hand edit, <HR>.
const TAGS_STYLE = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'self'; script-src 'none'; img-src data: *; object-src 'none'"></meta>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000000">阅读</H3>
    <DD>Folder description
    <DL><p>
        <DT><A HREF="https://read.example/" ADD_DATE="1700000000000000" LAST_MODIFIED="1700000500000000" TAGS="news, tech" SHORTCUTURL="r">Read</A>
        <DD>A note &lt;b&gt; with
two lines
        <DT><A HREF="place:sort=8&maxResults=10">Recent Tags</A>
    </DL><p>
    <HR>
    <DT><A LAST_MODIFIED="1700000999" HREF="https://millis.example/" ADD_DATE="1700000000123">Millis</A>
    <DT><a href="https://lower.example/" add_date="soon">lower</a>
    <DT><H3 ADD_DATE="1700000000" UNFILED_BOOKMARKS_FOLDER="true">Other Bookmarks</H3>
    <DL><p>
        <DT><A HREF="https://example.com/">Repeat inside the file</A>
        <DT><A HREF="data:text/plain,x">data</A>
        <DT><A HREF="">empty</A>
        <DT><A HREF="ftp://files.example/pub">ftp</A>
        <DT><H3></H3>
        <DL><p>
            <DT><A HREF="file:///home/me/notes.txt">in a folder without a name</A>
        </DL><p>
    </DL><p>
</DL>
`;

const link = (fields: Partial<FileLink>): FileLink => ({
  url: '',
  title: '',
  category: '默认',
  note: '',
  tags: [],
  addDate: null,
  lastModified: null,
  position: null,
  ...fields,
});

describe('reading bookmark files', () => {
  it('reads the upper-case style with nested folders, entities, emoji and missing titles', () => {
    expect(parseBookmarkFile(UPPER_CASE_STYLE)).toEqual([
      link({ url: 'https://example.com/', title: 'Example & Co', category: 'Bookmarks bar', addDate: 1700000000 }),
      link({ url: 'https://dev.example/?a=1&b=2', title: 'It\'s "dev" 🚀', category: '开发', addDate: 1700000001 }),
      link({ url: 'javascript:alert(1)', title: 'Bookmarklet', category: 'Bookmarks bar', addDate: 1700000002 }),
      link({ url: 'https://after-subfolder.example/', title: 'After the subfolder', category: 'Bookmarks bar', addDate: 1700000004 }),
      link({ url: 'https://top.example/', title: '', category: '默认', addDate: 1700000003 }),
    ]);
  });

  it('reads the tags style: folder descriptions, notes, tags, other date units and attribute case', () => {
    expect(parseBookmarkFile(TAGS_STYLE)).toEqual([
      link({
        url: 'https://read.example/',
        title: 'Read',
        category: '阅读',
        note: 'A note <b> with\ntwo lines',
        tags: ['news', 'tech'],
        addDate: 1700000000,
        lastModified: 1700000500,
      }),
      link({ url: 'place:sort=8&maxResults=10', title: 'Recent Tags', category: '阅读' }),
      link({ url: 'https://millis.example/', title: 'Millis', addDate: 1700000000, lastModified: 1700000999 }),
      link({ url: 'https://lower.example/', title: 'lower' }),
      link({ url: 'https://example.com/', title: 'Repeat inside the file', category: 'Other Bookmarks' }),
      link({ url: 'data:text/plain,x', title: 'data', category: 'Other Bookmarks' }),
      link({ url: '', title: 'empty', category: 'Other Bookmarks' }),
      link({ url: 'ftp://files.example/pub', title: 'ftp', category: 'Other Bookmarks' }),
      link({ url: 'file:///home/me/notes.txt', title: 'in a folder without a name', category: 'Other Bookmarks' }),
    ]);
  });

  it('refuses files that are not bookmark files', () => {
    const others = [
      '<!DOCTYPE html><html><body><dl><dt><a href="https://a.example">a page with a list</a></dl></body></html>',
      'just some text\nwith lines',
      '\u0000\u0001PK\u0003\u0004 binary bytes \uFFFD\uFFFD',
      '',
    ];
    for (const text of others) expect(() => parseBookmarkFile(text), text).toThrow(NotABookmarkFile);
    // A list without the doctype, as some tools write it, is still read.
    expect(parseBookmarkFile('<DL><p><DT><A HREF="https://x.example">x</A></DL>')).toHaveLength(1);
  });

  it.each([
    ['1700000000', 1700000000],
    ['1700000000123', 1700000000],
    ['1700000000123456', 1700000000],
    [' 86400 ', 86400],
    ['0', null],
    ['-5', null],
    // Past the year 5138 even as microseconds: no real date, and no date the formatter can write.
    ['10000000000000000000', null],
    ['1e300', null],
    ['soon', null],
    ['', null],
    [null, null],
  ])('takes %j as %j seconds', (value, seconds) => {
    expect(epochSeconds(value)).toBe(seconds);
  });

  it('writes stored times as the platform formats them in UTC, across leap days and centuries', () => {
    const samples = [0, 59, 86399, 951782400, 951868799, 4107542400, 1700000000, 1709164800, 253402300799, 99999999999];
    for (const seconds of samples) {
      expect(sqliteTimestamp(seconds), String(seconds)).toBe(new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' '));
    }
  });

  it.each([
    ['https://a.example', true],
    ['HTTP://A.EXAMPLE', true],
    ['ftp://f.example', true],
    ['file:///tmp/x', true],
    ['https://a.example/with space/引号"', true],
    ['javascript:alert(1)', false],
    ['place:sort=8', false],
    ['data:text/html,x', false],
    ['chrome://settings', false],
    ['www.example.com', false],
    ['https:', false],
    ['', false],
  ])('address %j importable: %j', (url, importable) => {
    expect(isImportableAddress(url)).toBe(importable);
  });
});

describe('planning an import', () => {
  const now = new Date('2026-12-16T10:00:00Z');

  it('skips invalid addresses and duplicates, and places new rows after the stored ones in file order', () => {
    const links = parseBookmarkFile(TAGS_STYLE).concat(parseBookmarkFile(UPPER_CASE_STYLE));
    const plan = planImport(links, new Set(['https://millis.example/']), 5, now);
    expect(plan.rows.map((r) => [r.url, r.sort_order])).toEqual([
      ['https://read.example/', 5],
      ['https://lower.example/', 6],
      ['https://example.com/', 7],
      ['ftp://files.example/pub', 8],
      ['file:///home/me/notes.txt', 9],
      ['https://dev.example/?a=1&b=2', 10],
      ['https://after-subfolder.example/', 11],
      ['https://top.example/', 12],
    ]);
    // stored millis + example.com repeated across the files; place, data, empty, javascript
    expect([plan.duplicates, plan.invalid]).toEqual([2, 4]);
    expect(plan.categories).toEqual(['阅读', '默认', 'Other Bookmarks', '开发', 'Bookmarks bar']);
    expect(importSummary({ ...plan, stored: plan.rows.length })).toBe('导入 8 个书签，跳过 2 个重复，4 个无效');
  });

  it('fills titles and times the way the editor and the database would', () => {
    const plan = planImport(
      [
        link({ url: 'https://no-title.example/', addDate: null }),
        link({ url: 'https://dated.example/', title: 'Dated', addDate: 1700000000, lastModified: 1700000500 }),
      ],
      new Set(),
      0,
      now,
    );
    expect(plan.rows).toEqual([
      {
        title: 'https://no-title.example/',
        url: 'https://no-title.example/',
        category: '默认',
        description: '',
        tags: [],
        sort_order: 0,
        created_at: '2026-12-16 10:00:00',
        updated_at: '2026-12-16 10:00:00',
      },
      {
        title: 'Dated',
        url: 'https://dated.example/',
        category: '默认',
        description: '',
        tags: [],
        sort_order: 1,
        created_at: '2023-11-14 22:13:20',
        updated_at: '2023-11-14 22:21:40',
      },
    ]);
  });
});

describe('writing bookmark files', () => {
  const bookmark = (id: number, fields: Partial<WholeBookmark>): WholeBookmark => ({
    id,
    title: `t${id}`,
    url: `https://${id}.example/`,
    favicon_url: '',
    category: '工作',
    description: '',
    sort_order: id,
    created_at: '2024-01-02 03:04:05',
    updated_at: '2024-01-02 03:04:05',
    preferred_browser: null,
    ...fields,
  });
  // Categories interleave on purpose: the file groups them, the board order must still come back.
  const board = [
    bookmark(1, { title: 'Tom & "Jerry" <script>alert(1)</script>', category: '娱乐' }),
    bookmark(2, { title: '中文标题 📚', category: '学习', description: 'line one\n  line two & <three>\n标签: a, b' }),
    bookmark(3, { url: "https://q.example/?x=1&y='2'", category: '娱乐', description: '标签: solo' }),
    bookmark(4, { category: '', description: '标签: x ,y' }),
    bookmark(5, { category: '学习', created_at: 'garbage', updated_at: '2025-06-01 00:00:00', tags: 'Dev,前端' }),
  ];
  const now = new Date('2026-12-16T10:00:00Z');

  it('round-trips titles, addresses, categories, notes, tags and order through an import', () => {
    const text = writeBookmarkFile(board, now);
    const plan = planImport(parseBookmarkFile(text), new Set(), 0, now);
    // A note still ending in the old tags line gives them to TAGS, and they come back as tags.
    expect(plan.rows.map((r) => [r.title, r.url, r.category, r.description, r.tags])).toEqual([
      ['Tom & "Jerry" <script>alert(1)</script>', 'https://1.example/', '娱乐', '', []],
      ['中文标题 📚', 'https://2.example/', '学习', 'line one\n  line two & <three>', ['a', 'b']],
      ['t3', "https://q.example/?x=1&y='2'", '娱乐', '', ['solo']],
      ['t4', 'https://4.example/', '默认', '标签: x ,y', []],
      ['t5', 'https://5.example/', '学习', '', ['Dev', '前端']],
    ]);
    expect(plan.rows[0].created_at).toBe('2024-01-02 03:04:05');
    expect(plan.rows[4].created_at).toBe('2026-12-16 10:00:00');
    expect(plan.rows[4].updated_at).toBe('2025-06-01 00:00:00');
  });

  it('writes one folder per category in list order, escaped, with tags back in TAGS', () => {
    const text = writeBookmarkFile(board, now);
    const doc = new DOMParser().parseFromString(text, 'text/html');
    expect(doc.doctype?.name).toBe('netscape-bookmark-file-1');
    expect(Array.from(doc.querySelectorAll('h3')).map((h) => h.textContent)).toEqual(['娱乐', '学习', '默认']);
    expect(doc.querySelectorAll('script')).toHaveLength(0);
    const anchors = Array.from(doc.querySelectorAll('a'));
    expect(anchors.map((a) => a.getAttribute('tags'))).toEqual([null, 'solo', 'a,b', 'Dev,前端', null]);
    expect(anchors[0].getAttribute('add_date')).toBe('1704164645');
    expect(text).toContain('<DD>line one\n  line two &amp; &lt;three&gt;\n');
    // A reader that ignores the position attribute, as browsers do, gets the folders in order.
    const withoutPositions = parseBookmarkFile(text.replace(/ POSITION="\d+"/g, ''));
    expect(withoutPositions.map((l) => l.url)).toEqual(
      ['https://1.example/', "https://q.example/?x=1&y='2'", 'https://2.example/', 'https://5.example/', 'https://4.example/'],
    );
  });

  it.each([
    ['标签: a, b', { note: '', tags: ['a', 'b'] }],
    ['note\n标签: 设计', { note: 'note', tags: ['设计'] }],
    ['标签: a,b', null],
    ['标签: ', null],
    ['标签: a\nmore', null],
    ['no tags', null],
  ])('note %j splits into %j', (note, expected) => {
    expect(noteTags(note)).toEqual(expected);
  });

  it('names the file with the local date', () => {
    expect(exportFileName(new Date(2026, 0, 5, 23, 59))).toBe('linkhaven-bookmarks-2026-01-05.html');
  });
});
