// Opening the database at start: the host's check first (it runs while the page loads), so a damaged
// file is mended before the page reads from it and its failure never shows as an empty board.
import { getAllBookmarks, initDatabase } from '../data/database';
import { firstScreenSettled } from './firstScreenSettled';
import { checkDatabase, isDamageError, type RecoveryReport } from '../data/recovery';
import type { ReadQuery } from '../data/bookmarkStore';
import type { Bookmark } from '../data/types';

export interface DatabaseStart {
  /** What the host mended, to be shown once. */
  report: RecoveryReport | null;
  /** The host found damage it could not mend; the reason, shown to the user. */
  unmended: string | null;
  /** The start's check ran out of time: it runs again, without a limit, once the board shows. */
  checkLater: boolean;
}

export async function openDatabase(): Promise<DatabaseStart> {
  const start = await checkDatabase('start').catch((error: unknown) => {
    // The program still opens the file; a damaged one is then caught by its first failed read.
    console.error('检查数据库失败:', error);
    return null;
  });
  const result: DatabaseStart = {
    report: start?.state === 'recovered' ? start.report : null,
    unmended: start?.state === 'failed' ? start.error : null,
    checkLater: start?.state === 'unfinished',
  };
  try {
    await initDatabase();
  } catch (error) {
    // Damage the bounded check did not reach: mended now, then opened once more.
    if (!isDamageError(error)) throw error;
    const now = await checkDatabase('now');
    if (now.state !== 'recovered') throw error;
    result.report = now.report;
    result.checkLater = false;
    await initDatabase();
  }
  return result;
}

/** The database opening and the board's first read, begun together. */
export interface Boot {
  start: Promise<DatabaseStart>;
  /** The whole list, read as soon as the file is open; rejects when opening failed. */
  firstList: Promise<Bookmark[]>;
  /**
   * That read as the store takes a read: a long board's first page, should it have come in before
   * the store asked, is handed over at once, and later pages as they come.
   */
  readFirstList: ReadQuery;
  /** Settles once there is a board to show (its first page, or the whole list), or the start failed. */
  boardIn: Promise<void>;
  /**
   * The whole board, once the file is open and the list has come in; null before, and for a long
   * board shown a page first: that first render, run cold with its cards in it, came 20-40 ms later
   * at 20,000 than after the opening's own frame.
   */
  inHand(): Bookmark[] | null;
}

/** A start whose first screen is never reported (it failed, the window draws nothing) reads on after this. */
const REST_AT_THE_LATEST_MS = 2000;

function boot(): Boot {
  const start = openDatabase();
  let showFirstPage: ((rows: Bookmark[]) => void) | null = null;
  let firstPage: Bookmark[] | null = null;
  let firstPageIn = () => {};
  const firstPageSeen = new Promise<void>((resolve) => {
    firstPageIn = resolve;
  });
  let handOver = () => {};
  const handedOver = new Promise<void>((resolve) => {
    handOver = resolve;
  });
  const firstList = start.then(() =>
    getAllBookmarks(async (rows) => {
      firstPageIn();
      if (showFirstPage) showFirstPage(rows);
      else {
        firstPage = rows;
        // The rest of the list is read once the board has the page, not while the view layer starts.
        await handedOver;
      }
      // Nor while the first screen goes up and compositing comes in after it: parsed then, its
      // pages lengthened those frames by 15-20 ms each at 100,000 bookmarks.
      await firstScreenSettled(REST_AT_THE_LATEST_MS);
    }),
  );
  // Whoever takes the boot awaits the list only once the opening succeeded.
  firstList.catch(() => undefined);
  const readFirstList: ReadQuery = (show) => {
    showFirstPage = show;
    if (firstPage) {
      show(firstPage);
      handOver();
    }
    return firstList;
  };
  const settled = () => undefined;
  const boardIn = Promise.race([firstList.then(settled, settled), firstPageSeen]);
  let opened = false;
  let whole: Bookmark[] | null = null;
  // A start with something to tell (what was mended, or could not be) shows its notice first, and
  // the board with it: the first render does not take the board then.
  start.then((opening) => (opened = opening.report === null && opening.unmended === null), settled);
  firstList.then((list) => (whole = list), settled);
  const inHand = (): Bookmark[] | null => (opened ? whole : null);
  return { start, firstList, readFirstList, boardIn, inHand };
}

let early: Boot | null = null;

/**
 * Begins opening the database before the view layer's first render, so the host's check, the schema
 * reads and the first page of bookmarks travel while React builds the shell instead of after it.
 */
export function bootEarly(): void {
  early ??= boot();
}

/**
 * Settles once the early boot has a board to show, or after `limitMs` at the latest. Rendered only
 * then, the view layer's first render does not compete for the page's one thread with the answers
 * the board waits for, and the shell is not painted once empty just before the board comes in.
 */
export function earlyBoardIn(limitMs: number): Promise<void> {
  const waiting = early?.boardIn;
  if (!waiting) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void waiting.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** What the early boot has in hand now, without taking it: the first render shows it at once. */
export function earlyBoard(): Bookmark[] | null {
  return early?.inHand() ?? null;
}

/** The boot begun early, or one begun now; each is handed out once. */
export function takeBoot(): Boot {
  const taken = early ?? boot();
  early = null;
  return taken;
}
