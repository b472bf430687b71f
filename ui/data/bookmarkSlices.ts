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

/**
 * Every link of a bookmark file, as one parse of the whole text would read them. Throws
 * NotABookmarkFile when the first slice is not one, and the signal's reason once it is aborted.
 */
export async function readBookmarkFileInSlices(text: string, options: SliceOptions = {}): Promise<FileLink[]> {
  const parser = new DOMParser();
  const links: FileLink[] = [];
  let open: OpenLists = [];
  let from = 0;
  for (const end of sliceEnds(text, options.size)) {
    const doc = parser.parseFromString(`${reopen(open)}${text.slice(from, end)}<dt id="${END_MARK}">`, 'text/html');
    if (from === 0 && !isBookmarkDocument(doc)) throw new NotABookmarkFile();
    documentLinks(doc, links);
    open = openListsAt(doc.getElementById(END_MARK));
    from = end;
    options.onSlice?.(links.length);
    await nextTask();
    options.signal?.throwIfAborted();
  }
  return inFileOrder(links);
}
