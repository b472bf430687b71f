import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import {
  blockingReason,
  noteWriteCheck,
  noteWriteFailed,
  noteWriteSucceeded,
  saveBlockedText,
  useSaveBlockedText,
} from './saveStatus';

beforeEach(() => noteWriteSucceeded());

describe('save status', () => {
  it.each([
    ['database or disk is full', '磁盘空间不足'],
    ['/home/u/.config/com.linkhaven.app: No space left on device', '磁盘空间不足'],
    ['attempt to write a readonly database', '数据库文件或所在文件夹为只读'],
    ['/mnt/c: Read-only file system', '数据库文件或所在文件夹为只读'],
    ['/home/u/.config/com.linkhaven.app: Permission denied', '没有写入数据库文件夹的权限'],
    ['database is locked', '数据库被其他程序锁定'],
    [new Error('database or disk is full'), '磁盘空间不足'],
    ['UNIQUE constraint failed: bookmarks.url', null],
    ['no such table: bookmarks', null],
    [undefined, null],
  ])('%j stops every write: %j', (error, words) => {
    expect(blockingReason(error)).toBe(words);
  });

  it('the write check sets the banner, in the user\'s words when known and as given otherwise', () => {
    noteWriteCheck('database or disk is full');
    expect(saveBlockedText()).toBe('无法保存更改: 磁盘空间不足');
    noteWriteCheck('disk I/O error');
    expect(saveBlockedText()).toBe('无法保存更改: disk I/O error');
    noteWriteCheck(null);
    expect(saveBlockedText()).toBeNull();
  });

  it('a write failing for a blocking reason raises the banner, one failing on its own does not, a success clears it', () => {
    const { result } = renderHook(() => useSaveBlockedText());
    expect(result.current).toBeNull();
    act(() => noteWriteFailed('UNIQUE constraint failed: bookmarks.url'));
    expect(result.current).toBeNull();
    act(() => noteWriteFailed('database or disk is full'));
    expect(result.current).toBe('无法保存更改: 磁盘空间不足');
    act(() => noteWriteFailed('UNIQUE constraint failed: bookmarks.url'));
    expect(result.current).toBe('无法保存更改: 磁盘空间不足');
    act(() => noteWriteSucceeded());
    expect(result.current).toBeNull();
  });
});
