// Moving bookmarks between the database and bookmark files chosen in the desktop's file dialogs.
import { exportFileName, NotABookmarkFile, planImport, writeBookmarkFile, type ImportPlan } from './bookmarkFile';
import { readBookmarkFileInSlices } from './bookmarkSlices';
import { getAllBookmarks, getImportContext, storeImportedRows } from './database';
import { looksLikeBookmarkFile, MAX_IMPORT_BYTES, tooLargeText } from './importCheck';
import { invoke } from './invoke';

export type ImportPhase = 'parse' | 'check' | 'write';
export type ImportProgressHandler = (phase: ImportPhase, count: number) => void;

export interface ChosenFile {
  name: string;
  text: string;
}

/**
 * Asks the user for a bookmark file in the desktop's open dialog. Null when the user cancelled;
 * throws, having read none of it, when the file is too large to import.
 */
export async function chooseBookmarkFile(): Promise<ChosenFile | null> {
  const chosen = await invoke<{ name: string; size: number; text: string | null } | null>('open_bookmark_file', {
    maxBytes: MAX_IMPORT_BYTES,
  });
  if (chosen === null) return null;
  if (chosen.text === null) throw new Error(tooLargeText(chosen.size));
  return { name: chosen.name, text: chosen.text };
}

// Parsing a large file holds the page's one thread: let the progress bar reach the screen first.
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Reads a bookmark file's text and stores its new links after every existing bookmark, all together
 * or not at all. A file that is not a bookmark file, a failed write or a stop (the signal) stores
 * nothing and throws; a stop throws the signal's reason.
 */
export async function importBookmarkText(
  text: string,
  onProgress: ImportProgressHandler = () => {},
  now: Date = new Date(),
  signal?: AbortSignal,
): Promise<ImportPlan> {
  // Told from its first kilobytes, before any of it is parsed.
  if (!looksLikeBookmarkFile(text)) throw new NotABookmarkFile();
  onProgress('parse', 0);
  await nextFrame();
  performance.mark('import:parse');
  const links = await readBookmarkFileInSlices(text, { signal, onSlice: (count) => onProgress('parse', count) });
  performance.mark('import:parsed');
  onProgress('check', links.length);
  await nextFrame();
  signal?.throwIfAborted();
  const { urls, lastSortOrder } = await getImportContext();
  const plan = planImport(links, new Set(urls), lastSortOrder + 1, now);
  performance.mark('import:planned');
  signal?.throwIfAborted();
  onProgress('write', plan.rows.length);
  await nextFrame();
  performance.mark('import:write');
  await storeImportedRows(plan.rows, { signal });
  performance.mark('import:written');
  return plan;
}

export interface ExportResult {
  path: string;
  count: number;
}

/** Writes the whole list, in board order, where the user chooses. Null when the user cancelled. */
export async function exportBookmarks(now: Date = new Date()): Promise<ExportResult | null> {
  const bookmarks = await getAllBookmarks();
  const text = writeBookmarkFile(bookmarks, now);
  const path = await invoke<string | null>('save_bookmark_file', { suggestedName: exportFileName(now), text });
  return path === null ? null : { path, count: bookmarks.length };
}
