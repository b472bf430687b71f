import { describe, expect, it } from 'vitest';
import { isDamageError, recoveryMessage, type RecoveryReport } from './recovery';

const kept = '/cfg/backups/linkhaven-damaged-2026-12-17-101500.db';
const base: RecoveryReport = { problem: 'x', kept, folder: '/cfg/backups', backup: null, fromBackup: 0, salvaged: 0 };
const backup = { name: 'linkhaven-2026-12-16.db', createdAt: '2026-12-16 09:00:00' };

describe('recoveryMessage', () => {
  it.each([
    [
      'backup and newer rows',
      { backup, fromBackup: 2998, salvaged: 3 },
      '书签数据库已修复',
      ['已从 2026-12-16 09:00 的备份恢复了 2998 个书签。', '从损坏的文件中找回了 3 个比备份更新或备份中没有的书签。'],
      false,
    ],
    ['backup only', { backup, fromBackup: 5 }, '书签数据库已修复', ['损坏的文件中没有比备份更新的书签可以找回。'], false],
    ['salvage only', { salvaged: 40 }, '书签数据库已修复', ['没有找到完好的备份。', '从损坏的文件中找回了 40 个书签。'], false],
    ['nothing', {}, '书签数据库已损坏', ['没有找到完好的备份。', '损坏的文件中没有能读出的书签。'], true],
  ])('%s', (_name, fields, title, expected, nothingSaved) => {
    const message = recoveryMessage({ ...base, ...fields });
    expect(message.title).toBe(title);
    expect(message.nothingSaved).toBe(nothingSaved);
    for (const line of expected) expect(message.lines).toContain(line);
    expect(message.lines[message.lines.length - 1]).toBe(`损坏的文件已保留在：${kept}`);
  });
});

describe('isDamageError', () => {
  it.each([
    ['database disk image is malformed', true],
    ['file is not a database', true],
    ['加载书签失败: database disk image is malformed', true],
    [new Error('file is not a database'), true],
    ['database is locked', false],
    ['attempt to write a readonly database', false],
    [null, false],
  ])('%s → %s', (error, damaged) => {
    expect(isDamageError(error)).toBe(damaged);
  });
});
