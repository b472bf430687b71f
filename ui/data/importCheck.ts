// What an import decides before it reads a whole file: whether the file is small enough to take and
// whether it is a bookmark file at all. A wrong pick (a saved web page, an archive renamed .html, a
// file of millions of links) would otherwise hold the page for minutes and take gigabytes.

const MB = 1024 * 1024;
/** 100,000 bookmarks with notes make a file of about 30 MB; browsers' own exports stay far below. */
export const MAX_IMPORT_BYTES = 64 * MB;
/** How much of the file's start the bookmark-file check reads. */
export const HEAD_CHARS = 8192;

const megabytes = (bytes: number) => {
  const mb = bytes / MB;
  return `${mb >= 10 ? Math.round(mb) : Number(mb.toFixed(1))} MB`;
};

/** The refusal of a file over the limit. */
export function tooLargeText(bytes: number): string {
  return `文件太大 (${megabytes(bytes)})：书签文件通常小于 20 MB，最多可导入 ${megabytes(MAX_IMPORT_BYTES)}`;
}

// The HTML comments and blank space a file may open with before its doctype or first tag.
const LEADING = /^(?:\s+|<!--[\s\S]*?-->)*/;
const DOCTYPE = /^<!doctype\s+([^\s>]+)/i;
const LIST_TAG = /<d[lt][\s>]/i;

/**
 * Whether a file's start is that of a bookmark file: the bookmark doctype, or, in files some tools
 * write without one, a <DL> or <DT> list among the first kilobytes. Any other doctype (a saved web
 * page) and binary data (NUL bytes, or bytes that were no text and became U+FFFD) are not.
 */
export function looksLikeBookmarkFile(text: string): boolean {
  const head = text.slice(0, HEAD_CHARS);
  if (head.includes('\0')) return false;
  let replaced = 0;
  for (const char of head) if (char === '\uFFFD' && ++replaced > 8) return false;
  const start = head.slice(LEADING.exec(head)?.[0].length ?? 0);
  const doctype = DOCTYPE.exec(start);
  if (doctype) return doctype[1].toLowerCase() === 'netscape-bookmark-file-1';
  return LIST_TAG.test(head);
}
