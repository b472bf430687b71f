// Opening the database at start: the host's check first (it runs while the page loads), so a damaged
// file is mended before the page reads from it and its failure never shows as an empty board.
import { initDatabase } from '../data/database';
import { checkDatabase, isDamageError, type RecoveryReport } from '../data/recovery';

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
