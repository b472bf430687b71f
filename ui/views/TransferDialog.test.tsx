import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { BackupInfo } from '../data/backups';
import { BackupManager, TransferMenu, formatSize, type ImportProgress, type TransferActions } from './TransferDialog';

const backup = (name: string, fields: Partial<BackupInfo> = {}): BackupInfo => ({
  name,
  kind: 'daily',
  createdAt: '2026-12-16 09:00:00',
  size: 24576,
  bookmarks: 12,
  intact: true,
  ...fields,
});

function actions(overrides: Partial<TransferActions> = {}): TransferActions {
  return {
    importFile: vi.fn(async () => null),
    exportFile: vi.fn(async () => null),
    listBackups: vi.fn(async () => []),
    backupNow: vi.fn(async () => backup('linkhaven-2026-12-16-100000-000-manual.db', { kind: 'manual' })),
    restoreBackup: vi.fn(async () => 'linkhaven-2026-12-16-100000-000-before-restore.db'),
    ...overrides,
  };
}


describe('TransferMenu', () => {
  it('shows progress while importing and the summary at the end', async () => {
    let report: (p: ImportProgress) => void = () => {};
    let finish: (summary: string) => void = () => {};
    const importFile = vi.fn(
      (onProgress: (p: ImportProgress) => void) =>
        new Promise<string | null>((resolve) => {
          report = onProgress;
          finish = resolve;
        }),
    );
    render(<TransferMenu actions={actions({ importFile })} onOpenBackups={() => {}} onClose={() => {}} />);
    fireEvent.click(screen.getByText('从浏览器书签文件导入'));
    act(() => report({ phase: 'write', count: 20000 }));
    expect(screen.getByText('正在写入 20000 个书签…')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('70');
    expect(screen.getByText('关闭').hasAttribute('disabled')).toBe(true);

    await act(async () => finish('导入 3 个书签，跳过 1 个重复，2 个无效'));
    expect(screen.getByRole('status').textContent).toBe('导入 3 个书签，跳过 1 个重复，2 个无效');
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(screen.getByText('从浏览器书签文件导入').hasAttribute('disabled')).toBe(false);
  });

  it('"停止" aborts the import and says that nothing was imported; the reload that follows a write cannot be stopped', async () => {
    let report: (p: ImportProgress) => void = () => {};
    let given: AbortSignal | undefined;
    const importFile = vi.fn(
      (onProgress: (p: ImportProgress) => void, signal: AbortSignal) =>
        new Promise<string | null>((_resolve, reject) => {
          report = onProgress;
          given = signal;
          signal.addEventListener('abort', () => reject(signal.reason));
        }),
    );
    render(<TransferMenu actions={actions({ importFile })} onOpenBackups={() => {}} onClose={() => {}} />);
    fireEvent.click(screen.getByText('从浏览器书签文件导入'));
    act(() => report({ phase: 'reload', count: 5 }));
    expect(screen.queryByText('停止')).toBeNull();
    act(() => report({ phase: 'parse', count: 120000 }));
    expect(screen.getByText('正在解析书签文件… 已读到 120000 个链接')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText('停止')));
    expect(given?.aborted).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('已停止导入，没有导入任何书签');
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(console.error).not.toHaveBeenCalled();
  });

  it('says nothing when a dialog is cancelled and says why when an action fails', async () => {
    const exportFile = vi
      .fn<TransferActions['exportFile']>()
      .mockResolvedValueOnce(null)
      .mockRejectedValueOnce('无法写入文件 /x.html: Permission denied')
      .mockResolvedValueOnce({ path: '/home/me/b.html', count: 4 });
    const importFile = vi.fn<TransferActions['importFile']>().mockRejectedValueOnce(new Error('这不是浏览器书签文件'));
    render(<TransferMenu actions={actions({ exportFile, importFile })} onOpenBackups={() => {}} onClose={() => {}} />);

    const outcomes: Array<string | null> = [];
    for (const label of ['导出为书签文件', '导出为书签文件', '从浏览器书签文件导入', '导出为书签文件']) {
      fireEvent.click(screen.getByText(label));
      await waitFor(() => expect(screen.getByText(label).hasAttribute('disabled')).toBe(false));
      outcomes.push(screen.queryByRole('status')?.textContent ?? null);
    }
    expect(outcomes).toEqual([
      null,
      '导出失败: 无法写入文件 /x.html: Permission denied',
      '导入失败: 这不是浏览器书签文件',
      '已导出 4 个书签到 /home/me/b.html',
    ]);
  });
});

describe('BackupManager', () => {
  it('lists the copies and restores one only after the user confirms', async () => {
    const listBackups = vi
      .fn<TransferActions['listBackups']>()
      .mockResolvedValue([
        backup('linkhaven-2026-12-16-093000-000-before-restore.db', { kind: 'beforeRestore', createdAt: '2026-12-16 09:30:00', size: 2_500_000 }),
        backup('linkhaven-2026-12-16.db'),
        backup('linkhaven-2026-12-01.db', { bookmarks: null, size: 12 }),
        // Readable enough to count, yet failing its check: marked and not offered.
        backup('linkhaven-2026-11-30.db', { intact: false }),
      ]);
    const restoreBackup = vi.fn(async () => 'before.db');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    render(<BackupManager actions={actions({ listBackups, restoreBackup })} onBack={() => {}} onClose={() => {}} />);

    const rows = await screen.findAllByRole('listitem');
    expect(rows.map((r) => r.querySelector('.backup-row-meta')?.textContent)).toEqual([
      '恢复前备份 · 2.4 MB · 12 个书签',
      '每日备份 · 24.0 KB · 12 个书签',
      '每日备份 · 12 B · 无法读取',
      '每日备份 · 24.0 KB · 12 个书签',
    ]);
    expect(rows[2].querySelector('button')?.hasAttribute('disabled')).toBe(true);
    expect(rows[3].querySelector('button')?.hasAttribute('disabled')).toBe(true);
    expect(rows.map((r) => r.querySelector('.backup-row-damaged') !== null)).toEqual([false, false, false, true]);

    const restoreDaily = () => fireEvent.click(rows[1].querySelector('button')!);
    restoreDaily();
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    expect(restoreBackup).not.toHaveBeenCalled();

    restoreDaily();
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('已恢复 2026-12-16 09:00:00 的备份'));
    expect(restoreBackup).toHaveBeenCalledWith('linkhaven-2026-12-16.db');
    expect(confirm.mock.calls[1][0]).toContain('2026-12-16 09:00:00');
    // The list is read again: the copy of the replaced data is in it now.
    expect(listBackups.mock.calls.length).toBeGreaterThanOrEqual(3);
  });

  it('backs up on request and shows a failure with the host text', async () => {
    const backupNow = vi
      .fn<TransferActions['backupNow']>()
      .mockResolvedValueOnce(backup('m.db', { kind: 'manual', bookmarks: 5, createdAt: '2026-12-16 10:00:00' }))
      .mockRejectedValueOnce('disk I/O error');
    render(<BackupManager actions={actions({ backupNow })} onBack={() => {}} onClose={() => {}} />);
    expect(await screen.findByText('还没有备份')).toBeTruthy();

    fireEvent.click(screen.getByText('立即备份'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('已备份 5 个书签（2026-12-16 10:00:00）'));
    fireEvent.click(screen.getByText('立即备份'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toBe('备份失败: disk I/O error'));
  });
});

it.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1536, '1.5 KB'],
  [5 * 1024 * 1024, '5.0 MB'],
])('formatSize(%j) is %j', (bytes, text) => expect(formatSize(bytes)).toBe(text));
