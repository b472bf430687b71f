// A database SQLite can no longer read whole is mended by the host: it moves the file aside, brings
// back the newest good backup and merges in what can still be read. The page asks for the check at
// start and again whenever an answer says the file is damaged, and shows what the host did.
import { invoke } from './invoke';

export interface RecoveryReport {
  /** What SQLite's check found, in its own words. */
  problem: string;
  /** Where the damaged file was kept (full path). */
  kept: string;
  /** The backup folder, offered to open when nothing could be saved. */
  folder: string;
  /** The copy restored, or null when there was no good one. */
  backup: { name: string; createdAt: string } | null;
  fromBackup: number;
  salvaged: number;
}

export type CheckAnswer =
  | { state: 'ok' }
  /** The start's check ran out of its time: it is run again, without a limit, once the board shows. */
  | { state: 'unfinished' }
  | { state: 'recovered'; report: RecoveryReport }
  /** The start found damage but could not mend it; the error says why. */
  | { state: 'failed'; error: string };

/** The start's check (the host runs it while the page loads) or one run now. */
export function checkDatabase(when: 'start' | 'now'): Promise<CheckAnswer> {
  return invoke<CheckAnswer>('check_database', { when });
}

export function openBackupFolder(): Promise<void> {
  return invoke<void>('open_backup_folder');
}

// SQLite's own texts for SQLITE_CORRUPT and SQLITE_NOTADB; the bridge passes them on unchanged, and
// a Chinese sentence put in front of them keeps them.
const DAMAGE_TEXTS = ['database disk image is malformed', 'file is not a database'];

/** Whether a failure means the file itself is damaged (not busy, full or read-only). */
export function isDamageError(error: unknown): boolean {
  const text = typeof error === 'string' ? error : error instanceof Error ? error.message : '';
  return DAMAGE_TEXTS.some((damage) => text.includes(damage));
}

type DamageListener = (error: unknown) => void;
const listeners = new Set<DamageListener>();

/** Called with every failed answer of the SQL bridge; tells the listeners when it means damage. */
export function noteDatabaseFailure(error: unknown): void {
  if (!isDamageError(error)) return;
  for (const listener of listeners) listener(error);
}

export function onDatabaseDamage(listener: DamageListener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export interface RecoveryMessage {
  title: string;
  lines: string[];
  /** Nothing could be saved: the message offers the backup folder. */
  nothingSaved: boolean;
}

/** "2026-12-16 09:00:00" → "2026-12-16 09:00" */
function shortTime(createdAt: string): string {
  return createdAt.length >= 16 ? createdAt.slice(0, 16) : createdAt;
}

/** The one message the window shows after a recovery. */
export function recoveryMessage(report: RecoveryReport): RecoveryMessage {
  const lines = ['书签数据库文件已损坏，无法完整读取。'];
  if (report.backup) {
    lines.push(`已从 ${shortTime(report.backup.createdAt)} 的备份恢复了 ${report.fromBackup} 个书签。`);
  } else {
    lines.push('没有找到完好的备份。');
  }
  if (report.salvaged > 0) {
    lines.push(
      report.backup
        ? `从损坏的文件中找回了 ${report.salvaged} 个比备份更新或备份中没有的书签。`
        : `从损坏的文件中找回了 ${report.salvaged} 个书签。`,
    );
  } else {
    lines.push(report.backup ? '损坏的文件中没有比备份更新的书签可以找回。' : '损坏的文件中没有能读出的书签。');
  }
  lines.push(`损坏的文件已保留在：${report.kept}`);
  const nothingSaved = !report.backup && report.salvaged === 0;
  return { title: nothingSaved ? '书签数据库已损坏' : '书签数据库已修复', lines, nothingSaved };
}
