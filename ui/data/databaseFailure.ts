// The database's failures that a user can act on, in the words a user reads. SQLite reports them in
// English through the host; the page shows these words instead and leaves the original text to the
// console. A failure that is not in the table is shown with its original reason.

export type DatabaseFailureKind = 'duplicate' | 'full' | 'readonly' | 'locked' | 'corrupt';

interface FailureRule {
  kind: DatabaseFailureKind;
  pattern: RegExp;
  words: string;
}

// SQLite's own messages (sqlite3_errmsg) for each condition. "database is locked" is SQLITE_BUSY,
// another connection holding the write lock; SQLITE_LOCKED ("database table is locked") comes from
// this program's own connection and is not something the user can do anything about.
const DATABASE_FAILURES: readonly FailureRule[] = [
  { kind: 'duplicate', pattern: /UNIQUE constraint failed: bookmarks\.url\b/, words: '这个网址已经收藏过了' },
  { kind: 'full', pattern: /database or disk is full/i, words: '磁盘空间不足' },
  { kind: 'readonly', pattern: /attempt to write a readonly database/i, words: '数据库文件是只读的' },
  { kind: 'locked', pattern: /database is locked/i, words: '数据库正被其他程序占用' },
  { kind: 'corrupt', pattern: /database disk image is malformed|file is not a database/i, words: '数据库文件已损坏' },
];

// The host's check of the database's folder (can a file be created and written there?) answers with
// the system's own words for the same conditions. They are read only in that check's answer: in a
// failure to read or write some other file they would say nothing about the database.
const FOLDER_FAILURES: readonly FailureRule[] = [
  { kind: 'full', pattern: /no space left on device|disk quota exceeded/i, words: '磁盘空间不足' },
  { kind: 'readonly', pattern: /read-only file system|permission denied|operation not permitted/i, words: '数据库文件是只读的' },
];

export interface DatabaseFailure {
  kind: DatabaseFailureKind;
  /** What the user reads. */
  words: string;
}

function match(rules: readonly FailureRule[], reason: string): DatabaseFailure | null {
  const rule = rules.find(({ pattern }) => pattern.test(reason));
  return rule ? { kind: rule.kind, words: rule.words } : null;
}

/** The known database failure a reason names, or null when it names none. */
export function databaseFailure(reason: string): DatabaseFailure | null {
  return match(DATABASE_FAILURES, reason);
}

/** The same, for the answer of the host's check whether the database's folder takes writes. */
export function folderFailure(reason: string): DatabaseFailure | null {
  return match(DATABASE_FAILURES, reason) ?? match(FOLDER_FAILURES, reason);
}

/** Failures that stop every write, not just the one statement that met them. */
export function stopsEveryWrite(failure: DatabaseFailure | null): boolean {
  return failure !== null && (failure.kind === 'full' || failure.kind === 'readonly' || failure.kind === 'locked');
}
