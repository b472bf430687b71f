import { describe, expect, it } from 'vitest';
import { databaseFailure, folderFailure, stopsEveryWrite } from './databaseFailure';
import { failureText, reasonText } from './errorText';

// The texts as the host passes them on from SQLite (sqlite3_errmsg), in every shape they reach the page.
describe('the database failures a user reads in plain words', () => {
  it.each([
    ['UNIQUE constraint failed: bookmarks.url', 'duplicate', '这个网址已经收藏过了'],
    ['database or disk is full', 'full', '磁盘空间不足'],
    ['attempt to write a readonly database', 'readonly', '数据库文件是只读的'],
    ['database is locked', 'locked', '数据库正被其他程序占用'],
    ['database disk image is malformed', 'corrupt', '数据库文件已损坏'],
    ['file is not a database', 'corrupt', '数据库文件已损坏'],
    // The host prefixes some reasons with where they happened.
    ['cannot open database sqlite:linkhaven.db: database is locked', 'locked', '数据库正被其他程序占用'],
  ])('%j is %s: "%s"', (reason, kind, words) => {
    expect(databaseFailure(reason)).toEqual({ kind, words });
    expect(folderFailure(reason)).toEqual({ kind, words });
  });

  it.each([
    // Another table's unique name, or another column of bookmarks, is not "this address is stored".
    'UNIQUE constraint failed: categories.name',
    'UNIQUE constraint failed: bookmarks.url_key',
    'NOT NULL constraint failed: bookmarks.title',
    'database table is locked',
    'disk I/O error',
    'no such column: link_status',
    'unable to open database file',
    // The system's words for a folder mean nothing in another file's failure (an import, an export).
    '无法读取文件 /home/u/b.html: Permission denied',
    '无法写入文件 /mnt/usb/b.html: Read-only file system',
    '',
  ])('%j is no known failure', (reason) => {
    expect(databaseFailure(reason)).toBeNull();
  });

  it.each([
    ['/home/u/.config/com.linkhaven.app: No space left on device', 'full'],
    ['/home/u/.config/com.linkhaven.app: Disk quota exceeded', 'full'],
    ['/mnt/c: Read-only file system', 'readonly'],
    ['/home/u/.config/com.linkhaven.app: Permission denied', 'readonly'],
  ])('the folder check\'s %j is %s', (reason, kind) => {
    expect(folderFailure(reason)?.kind).toBe(kind);
  });

  it('only a full disk, a read-only file and a lock stop every write', () => {
    const kinds = ['UNIQUE constraint failed: bookmarks.url', 'database or disk is full', 'attempt to write a readonly database',
      'database is locked', 'file is not a database']
      .map(databaseFailure)
      .filter(stopsEveryWrite)
      .map((failure) => failure?.kind);
    expect(kinds).toEqual(['full', 'readonly', 'locked']);
  });
});

describe('failure texts on screen', () => {
  it.each([
    ['添加书签失败', 'UNIQUE constraint failed: bookmarks.url', '添加书签失败: 这个网址已经收藏过了'],
    ['更新书签失败', new Error('database or disk is full'), '更新书签失败: 磁盘空间不足'],
    ['删除书签失败', { message: 'attempt to write a readonly database' }, '删除书签失败: 数据库文件是只读的'],
    ['排序失败', 'database is locked', '排序失败: 数据库正被其他程序占用'],
    ['数据库初始化失败', 'file is not a database', '数据库初始化失败: 数据库文件已损坏'],
    // Anything else keeps its reason, as the host gave it.
    ['导入失败', 'no such table: bookmarks', '导入失败: no such table: bookmarks'],
    ['导出失败', undefined, '导出失败: 未知错误'],
  ])('%s with %j reads "%s"', (action, error, shown) => {
    expect(failureText(action, error)).toBe(shown);
  });

  it('the reason alone reads the same way', () => {
    expect(reasonText('database or disk is full')).toBe('磁盘空间不足');
    expect(reasonText('disk I/O error')).toBe('disk I/O error');
  });
});
