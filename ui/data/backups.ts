// The host keeps copies of the database in a folder beside it: one a day at start, and one whenever
// the user asks or restores. These calls list, make and restore them.
import { invoke } from './invoke';

export type BackupKind = 'daily' | 'manual' | 'beforeRestore';

export interface BackupInfo {
  name: string;
  kind: BackupKind;
  /** Local time the copy was written, "YYYY-MM-DD HH:MM:SS". */
  createdAt: string;
  size: number;
  /** Null when the copy cannot be read. */
  bookmarks: number | null;
  /** False when the copy fails SQLite's quick check: it is shown, marked, and not offered to restore. */
  intact: boolean;
}

export function listBackups(): Promise<BackupInfo[]> {
  return invoke<BackupInfo[]>('list_backups');
}

export function backupNow(): Promise<BackupInfo> {
  return invoke<BackupInfo>('backup_now');
}

/** Keeps the current data as one more backup, then replaces it with the named copy. */
export async function restoreBackup(name: string): Promise<{ before: string }> {
  return invoke<{ before: string }>('restore_backup', { name });
}
