import { describe, expect, it } from 'vitest';
import { looksLikeBookmarkFile, MAX_IMPORT_BYTES, tooLargeText } from './importCheck';

describe('telling a bookmark file from its first kilobytes', () => {
  it.each([
    ['the bookmark doctype', '<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>', true],
    ['the doctype in lower case after blank lines and a comment', '\n\n<!-- exported -->\n<!doctype netscape-bookmark-file-1><dl>', true],
    ['a list without a doctype, as some tools write', '<META CHARSET="UTF-8">\n<H1>Bookmarks</H1>\n<DL><p>\n<DT><A HREF="x">', true],
    ['a list in lower case', '<dl>\n<dt><a href="https://a.example/">a</a>', true],
    ['a saved web page', '<!DOCTYPE html>\n<html><head><title>新闻</title></head><body><dl><dt>term</dl>', false],
    ['an old web page', '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">\n<dl>', false],
    ['a zip archive renamed .html (its bytes made text by the host)', 'PK\u0003\u0004\u0014\u0000\u0008\u0000\uFFFD\uFFFD', false],
    ['binary data without NUL bytes', `GIF89a${'\uFFFD'.repeat(40)}<dl>`, false],
    ['JSON', '{"roots": {"bookmark_bar": {"children": []}}}', false],
    ['plain text', 'https://a.example/\nhttps://b.example/\n', false],
    ['an empty file', '', false],
    // A list far down a long file without a doctype is no bookmark file's start.
    ['a list only after the first kilobytes', `<html>${' '.repeat(9000)}<dl><dt>`, false],
    ['a definition term word that only begins like one', '<html><dtx></dtx><dlist>', false],
  ])('%s: %s', (_name, text, expected) => {
    expect(looksLikeBookmarkFile(text)).toBe(expected);
  });
});

describe('the size refusal', () => {
  it.each([
    [137 * 1024 * 1024, '文件太大 (137 MB)：书签文件通常小于 20 MB，最多可导入 64 MB'],
    [MAX_IMPORT_BYTES + 1, '文件太大 (64 MB)：书签文件通常小于 20 MB，最多可导入 64 MB'],
    [3 * 1024 ** 3, '文件太大 (3072 MB)：书签文件通常小于 20 MB，最多可导入 64 MB'],
  ])('%d bytes: %s', (bytes, text) => {
    expect(tooLargeText(bytes)).toBe(text);
  });
});
