// Whether changes can be saved right now. A database that can be read but not written (a full
// disk, a read-only file or folder, another program holding the write lock) still shows its
// bookmarks; this module remembers why writing fails so the shell can say so until a write works.
import { useSyncExternalStore } from 'react';
import { databaseFailure, folderFailure, stopsEveryWrite, type DatabaseFailure } from './databaseFailure';
import { errorText } from './errorText';

export const SAVE_BLOCKED = '无法保存更改';

const blocking = (failure: DatabaseFailure | null) => (failure && stopsEveryWrite(failure) ? failure.words : null);

/** The user's words for a failure that stops every write, or null for a failure of one change. */
export function blockingReason(error: unknown): string | null {
  return blocking(databaseFailure(errorText(error)));
}

let reason: string | null = null;
const listeners = new Set<() => void>();

function set(next: string | null) {
  if (next === reason) return;
  reason = next;
  for (const listener of listeners) listener();
}

/** A write went through: whatever stopped writes before has passed. */
export function noteWriteSucceeded(): void {
  set(null);
}

/** A write failed: when the reason stops every write, the shell says so until one works again. */
export function noteWriteFailed(error: unknown): void {
  const words = blockingReason(error);
  if (words) set(words);
}

/** The outcome of the host's write check at start: null when writes work, else the reason given. */
export function noteWriteCheck(problem: string | null): void {
  if (problem !== null) console.error('数据库无法写入:', problem);
  set(problem === null ? null : (blocking(folderFailure(problem)) ?? errorText(problem)));
}

/** The banner's text, or null while changes can be saved. */
export function saveBlockedText(): string | null {
  return reason === null ? null : `${SAVE_BLOCKED}: ${reason}`;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useSaveBlockedText(): string | null {
  return useSyncExternalStore(subscribe, saveBlockedText);
}
