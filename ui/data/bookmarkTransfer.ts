// Moving bookmarks between the database and bookmark files chosen in the desktop's file dialogs.
import { exportFileName, parseBookmarkFile, planImport, writeBookmarkFile, type ImportPlan } from './bookmarkFile';
import { getAllBookmarks, getImportContext, insertImportedRows } from './database';
import { invoke } from './invoke';

export type ImportPhase = 'parse' | 'check' | 'write';
export type ImportProgressHandler = (phase: ImportPhase, count: number) => void;

export interface ChosenFile {
  name: string;
  text: string;
}

/** Asks the user for a bookmark file in the desktop's open dialog. Null when the user cancelled. */
export function chooseBookmarkFile(): Promise<ChosenFile | null> {
  return invoke<ChosenFile | null>('open_bookmark_file');
}

// Parsing a large file holds the page's one thread: let the progress bar reach the screen first.
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Reads a bookmark file's text and stores its new links after every existing bookmark, all in one
 * transaction. A file that is not a bookmark file, or a failed write, stores nothing and throws.
 */
export async function importBookmarkText(
  text: string,
  onProgress: ImportProgressHandler = () => {},
  now: Date = new Date(),
): Promise<ImportPlan> {
  onProgress('parse', 0);
  await nextFrame();
  performance.mark('import:parse');
  const links = parseBookmarkFile(text);
  performance.mark('import:parsed');
  onProgress('check', links.length);
  await nextFrame();
  const { urls, lastSortOrder } = await getImportContext();
  const plan = planImport(links, new Set(urls), lastSortOrder + 1, now);
  performance.mark('import:planned');
  onProgress('write', plan.rows.length);
  await nextFrame();
  performance.mark('import:write');
  await insertImportedRows(plan.rows);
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
