// Moving bookmarks between the database and bookmark files chosen in the desktop's file dialogs.
import { exportFileName, ImportPlanner, writeBookmarkFile } from './bookmarkFile';
import { linkSlices, type TextPieces } from './bookmarkSlices';
import { getImportContext, getWholeBookmarks, ImportWriter } from './database';
import { MAX_IMPORT_BYTES, tooLargeText } from './importCheck';
import { invoke } from './invoke';

export type ImportPhase = 'parse' | 'write';
export type ImportProgressHandler = (phase: ImportPhase, count: number) => void;

export interface ChosenFile {
  name: string;
  /** The file's text as the host reads it, a piece at a time; the file is closed once this ends. */
  pieces: AsyncIterable<string>;
}

/** What an import stored and what it passed over. */
export interface ImportResult {
  stored: number;
  duplicates: number;
  invalid: number;
  /** Categories of the stored rows, in order of first appearance. */
  categories: string[];
}

interface OpenedFile {
  name: string;
  size: number;
  /** Null when the file is over the limit and was not opened. */
  file: number | null;
}

type Piece = { text: string; done: boolean } | { text: null; done: true; size: number };

async function* piecesOf(file: number): AsyncGenerator<string> {
  let done = false;
  try {
    while (!done) {
      const piece = await invoke<Piece>('read_bookmark_file', { file });
      // A file that grew past the limit while it was read (or a device that never ends).
      if (piece.text === null) throw new Error(tooLargeText(piece.size));
      done = piece.done;
      yield piece.text;
    }
  } finally {
    // Stopped or refused before its end: the host lets go of the file now rather than at the next import.
    if (!done) await invoke('close_bookmark_file', { file }).catch(() => {});
  }
}

/**
 * Asks the user for a bookmark file in the desktop's open dialog. Null when the user cancelled;
 * throws, having read none of it, when the file is too large to import.
 */
export async function chooseBookmarkFile(): Promise<ChosenFile | null> {
  const chosen = await invoke<OpenedFile | null>('open_bookmark_file', { maxBytes: MAX_IMPORT_BYTES });
  if (chosen === null) return null;
  if (chosen.file === null) throw new Error(tooLargeText(chosen.size));
  return { name: chosen.name, pieces: piecesOf(chosen.file) };
}

// Parsing a large file holds the page's one thread: let the progress bar reach the screen first.
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Reads a bookmark file's text as it arrives and stores its new links after every existing
 * bookmark, all together or not at all. Each slice of the file is parsed, planned and staged before
 * the next is read, so the page holds one slice and one group of rows, not the file. A file that is
 * not a bookmark file, a failed write or a stop (the signal) stores nothing and throws; a stop
 * throws the signal's reason.
 */
export async function importBookmarkFile(
  pieces: TextPieces,
  onProgress: ImportProgressHandler = () => {},
  now: Date = new Date(),
  signal?: AbortSignal,
): Promise<ImportResult> {
  onProgress('parse', 0);
  await nextFrame();
  signal?.throwIfAborted();
  const writer = new ImportWriter({ signal });
  try {
    let planner: ImportPlanner | null = null;
    let read = 0;
    performance.mark('import:parse');
    for await (const links of linkSlices(pieces, { signal })) {
      // The stored addresses are asked for once the file has shown itself to be a bookmark file.
      if (!planner) {
        const { urls, lastSortOrder } = await getImportContext();
        planner = new ImportPlanner(new Set(urls), lastSortOrder + 1, now);
      }
      await writer.add(planner.add(links));
      read += links.length;
      onProgress('parse', read);
    }
    performance.mark('import:parsed');
    // An empty file holds no bookmarks: nothing to store, which is no failure.
    if (!planner) planner = new ImportPlanner(new Set(), 0, now);
    signal?.throwIfAborted();
    onProgress('write', planner.stored);
    await nextFrame();
    performance.mark('import:write');
    await writer.store(planner.positioned && read > 0);
    performance.mark('import:written');
    return { stored: planner.stored, duplicates: planner.duplicates, invalid: planner.invalid, categories: planner.categories };
  } finally {
    await writer.close();
  }
}

/** importBookmarkFile for a text already read whole. */
export function importBookmarkText(
  text: string,
  onProgress?: ImportProgressHandler,
  now?: Date,
  signal?: AbortSignal,
): Promise<ImportResult> {
  return importBookmarkFile([text], onProgress, now, signal);
}

export interface ExportResult {
  path: string;
  count: number;
}

/** Writes the whole list, in board order, where the user chooses. Null when the user cancelled. */
export async function exportBookmarks(now: Date = new Date()): Promise<ExportResult | null> {
  const bookmarks = await getWholeBookmarks();
  const text = writeBookmarkFile(bookmarks, now);
  const path = await invoke<string | null>('save_bookmark_file', { suggestedName: exportFileName(now), text });
  return path === null ? null : { path, count: bookmarks.length };
}
