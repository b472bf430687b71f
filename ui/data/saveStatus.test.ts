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
    ['attempt to write a readonly database', '数据库文件是只读的'],
    ['database is locked', '数据库正被其他程序占用'],
    [new Error('database or disk is full'), '磁盘空间不足'],
    ['UNIQUE constraint failed: bookmarks.url', null],
    ['file is not a database', null],
    ['no such table: bookmarks', null],
    [undefined, null],
  ])('a statement failing with %j stops every write: %j', (error, words) => {
    expect(blockingReason(error)).toBe(words);
  });

  it.each([
    ['database or disk is full', '无法保存更改: 磁盘空间不足'],
    ['/home/u/.config/com.linkhaven.app: No space left on device', '无法保存更改: 磁盘空间不足'],
    ['/mnt/c: Read-only file system', '无法保存更改: 数据库文件是只读的'],
    ['/home/u/.config/com.linkhaven.app: Permission denied', '无法保存更改: 数据库文件是只读的'],
    ['database is locked', '无法保存更改: 数据库正被其他程序占用'],
    ['disk I/O error', '无法保存更改: disk I/O error'],
    [null, null],
  ])('the write check answering %j shows %j, and the original in the console', (problem, banner) => {
    noteWriteCheck(problem);
    expect(saveBlockedText()).toBe(banner);
    if (problem !== null) expect(console.error).toHaveBeenCalledWith('数据库无法写入:', problem);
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
