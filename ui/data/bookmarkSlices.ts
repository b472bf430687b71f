// Reading a large bookmark file a slice at a time. One parse of the whole text builds a document of
// millions of nodes and holds the page's thread until it is done; slices of about a megabyte each
// make a small document that is read and dropped, and between two of them the page draws its
// progress and hears "停止".
//
// A slice ends just before a <DT>, so every entry and its note stay whole. The folders still open
// where a slice begins are opened again in front of it, as the file opened them, so each of its
// links is read with the same folder name as in one parse of the whole file.
import {
  documentLinks,
  escapeHtml,
  headingOf,
  inFileOrder,
  isBookmarkDocument,
  NotABookmarkFile,
  type FileLink,
} from './bookmarkFile';
import { HEAD_CHARS, looksLikeBookmarkFile } from './importCheck';

export const SLICE_CHARS = 1 << 20;
const ENTRY = /<dt[\s>]/gi;
// Appended to every slice: the lists that hold it are the ones still open where the slice ends.
const END_MARK = 'linkhaven-slice-end';

/** Where each slice of `text` ends: the first <DT> at or after every `size` characters, and the end. */
export function sliceEnds(text: string, size: number = SLICE_CHARS): number[] {
  const ends: number[] = [];
  let from = 0;
  while (from < text.length) {
    ENTRY.lastIndex = from + size;
    const next = from + size < text.length ? ENTRY.exec(text) : null;
    from = next ? next.index : text.length;
    ends.push(from);
  }
  return ends;
}

/** The open lists, outermost first: each one's folder name, or null for a list without a name. */
type OpenLists = (string | null)[];

function reopen(lists: OpenLists): string {
  return lists.map((name) => (name === null ? '<DL><p>' : `<DT><H3>${escapeHtml(name)}</H3><DL><p>`)).join('');
}

function openListsAt(mark: Element | null): OpenLists {
  const lists: OpenLists = [];
  for (let node = mark?.parentElement ?? null; node; node = node.parentElement) {
    if (node.tagName === 'DL') lists.unshift(headingOf(node));
  }
  return lists;
}

export interface SliceOptions {
  size?: number;
  signal?: AbortSignal;
  /** After each slice, with the links read so far. */
  onSlice?(links: number): void;
}

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The text of a file as it arrives, in pieces cut anywhere (between two characters). */
export type TextPieces = AsyncIterable<string> | Iterable<string>;

/**
 * The links of a bookmark file a slice at a time, in document order, as the text arrives in pieces:
 * only the slice being read and the start of the next one are held. Throws NotABookmarkFile when the
 * file's first kilobytes or its first slice are not one, and the signal's reason once it is aborted.
 */
export async function* linkSlices(pieces: TextPieces, options: SliceOptions = {}): AsyncGenerator<FileLink[]> {
  const size = options.size ?? SLICE_CHARS;
  const parser = new DOMParser();
  let open: OpenLists = [];
  let first = true;
  let read = 0;
  let pending = '';
  const slice = (text: string): FileLink[] => {
    const doc = parser.parseFromString(`${reopen(open)}${text}<dt id="${END_MARK}">`, 'text/html');
    if (first && !isBookmarkDocument(doc)) throw new NotABookmarkFile();
    first = false;
    const links = documentLinks(doc, []);
    open = openListsAt(doc.getElementById(END_MARK));
    read += links.length;
    options.onSlice?.(read);
    return links;
  };
  // The same cuts as sliceEnds makes in the whole text: the first <DT> at or after `size` characters.
  const cut = (): number | null => {
    if (pending.length <= size) return null;
    ENTRY.lastIndex = size;
    return ENTRY.exec(pending)?.index ?? null;
  };
  let checked = false;
  for await (const piece of pieces) {
    options.signal?.throwIfAborted();
    pending += piece;
    if (!checked && pending.length >= HEAD_CHARS) {
      if (!looksLikeBookmarkFile(pending)) throw new NotABookmarkFile();
      checked = true;
    }
    if (!checked) continue;
    for (let end = cut(); end !== null; end = cut()) {
      const links = slice(pending.slice(0, end));
      pending = pending.slice(end);
      yield links;
      await nextTask();
      options.signal?.throwIfAborted();
    }
  }
  if (!checked && !looksLikeBookmarkFile(pending)) throw new NotABookmarkFile();
  if (pending !== '') {
    const links = slice(pending);
    pending = '';
    yield links;
    await nextTask();
    options.signal?.throwIfAborted();
  }
}

/**
 * Every link of a bookmark file, as one parse of the whole text would read them. Throws
 * NotABookmarkFile when the first slice is not one, and the signal's reason once it is aborted.
 */
export async function readBookmarkFileInSlices(text: string | TextPieces, options: SliceOptions = {}): Promise<FileLink[]> {
  const links: FileLink[] = [];
  for await (const slice of linkSlices(typeof text === 'string' ? [text] : text, options)) {
    for (const link of slice) links.push(link);
  }
  return inFileOrder(links);
}
