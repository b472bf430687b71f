import { describe, expect, it } from 'vitest';
import { NotABookmarkFile, parseBookmarkFile, writeBookmarkFile } from './bookmarkFile';
import { readBookmarkFileInSlices, sliceEnds } from './bookmarkSlices';
import { storedBookmark } from './testBookmark';

// Folders three deep, a folder with a description, one without a name, notes over several lines,
// a list closed where the next entry follows at once, and a link outside every list.
const NESTED = `<!DOCTYPE NETSCAPE-Bookmark-file-1>
<TITLE>Bookmarks</TITLE>
<H1><A HREF="https://not-in-a-list.example/">heading link</A></H1>
<DL><p>
    <DT><A HREF="https://top.example/">top</A>
    <DT><H3>一</H3>
    <DD>about one
    <DL><p>
        <DT><A HREF="https://one.example/">in one</A>
        <DD>note of one
with a second line
        <DT><H3>二 &amp; more</H3>
        <DL><p>
            <DT><H3>三</H3>
            <DL><p>
                <DT><A HREF="https://three.example/">in three</A>
            </DL><p>
            <DT><A HREF="https://two.example/">in two</A>
        </DL></DL><p>
    <DT><A HREF="https://top-again.example/">top again</A>
    <DT><H3></H3>
    <DL><p>
        <dt><a href="https://nameless.example/">in a folder without a name</a>
    </DL><p>
    <DT><H3>last</H3>
    <DL><p><DT><A HREF="https://last.example/">in last</A></DL>
</DL><p>
`;

const OWN_EXPORT = writeBookmarkFile(
  [
    storedBookmark(1, { category: '娱乐', description: '第一行\n第二行' }),
    storedBookmark(2, { category: '学习' }),
    storedBookmark(3, { category: '娱乐' }),
    storedBookmark(4, { category: '学习', title: 'a <b> & "c"' }),
  ],
  new Date('2026-12-16T10:00:00Z'),
);

describe('reading a bookmark file in slices', () => {
  // Size 1 cuts before every entry: the hardest case for carrying the open folders across.
  it.each([
    ['nested folders', NESTED],
    ['an export of the program itself, in board order', OWN_EXPORT],
  ])('%s: every slice size reads exactly what one parse reads', async (_name, text) => {
    const whole = parseBookmarkFile(text);
    expect(whole.length).toBeGreaterThan(3);
    for (const size of [1, 20, 150, 1 << 20]) {
      expect(await readBookmarkFileInSlices(text, { size }), `slices of ${size}`).toEqual(whole);
    }
  });

  it('cuts only just before an entry, and covers the whole text', () => {
    const ends = sliceEnds(NESTED, 100);
    expect(ends.at(-1)).toBe(NESTED.length);
    for (const end of ends.slice(0, -1)) expect(NESTED.slice(end, end + 3).toLowerCase()).toBe('<dt');
    expect(ends.length).toBeGreaterThan(3);
    expect(sliceEnds('', 100)).toEqual([]);
  });

  it('refuses a file whose first slice is no bookmark file, and stops when asked', async () => {
    await expect(readBookmarkFileInSlices('<!DOCTYPE html><dl><dt><a href="https://x.example">x</a></dl>')).rejects.toThrow(
      NotABookmarkFile,
    );
    const stop = new AbortController();
    let slices = 0;
    const reading = readBookmarkFileInSlices(NESTED, {
      size: 1,
      signal: stop.signal,
      onSlice: () => {
        slices += 1;
        stop.abort();
      },
    });
    await expect(reading).rejects.toMatchObject({ name: 'AbortError' });
    expect(slices).toBe(1);
  });
});
