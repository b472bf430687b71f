import { describe, expect, it } from 'vitest';
import { parseLocalMoment, timerText } from './timer';

describe('timerText', () => {
  const now = new Date('2025-01-31T08:00:00.000Z');
  const at = (offsetMs: number) => new Date(now.getTime() + offsetMs);

  it.each([
    ['countdown', 90_000_000, '还剩 1天 1时 0分 0秒'],
    ['countdown', 89_999_999, '还剩 1天 0时 59分 59秒'],
    ['countdown', 999, '还剩 0天 0时 0分 0秒'],
    ['countdown', 1, '还剩 0天 0时 0分 0秒'],
    ['countdown', 0, '已超时 0天 0时 0分 0秒'],
    ['countdown', -12_000 - 86_400_000, '已超时 1天 0时 0分 12秒'],
    ['countdown', -999, '已超时 0天 0时 0分 0秒'],
    ['countup', 0, '已经过去 0天 0时 0分 0秒'],
    ['countup', -(3 * 86_400_000 + 4 * 3_600_000 + 5 * 60_000 + 6_000 + 999), '已经过去 3天 4时 5分 6秒'],
    ['countup', -(400 * 86_400_000), '已经过去 400天 0时 0分 0秒'],
    // A start still ahead says how long until it begins, never negative numbers.
    ['countup', 61_500, '还有 0天 0时 1分 1秒 开始'],
    ['countup', 1, '还有 0天 0时 0分 0秒 开始'],
  ] as const)('%s with moment at now %+d ms → %s', (mode, offset, expected) => {
    expect(timerText(mode, at(offset), now)).toBe(expected);
  });
});

describe('parseLocalMoment', () => {
  it.each([
    ['2025-01-31', '08:00', new Date(2025, 0, 31, 8, 0, 0, 0)],
    ['2025-12-31', '23:59:58', new Date(2025, 11, 31, 23, 59, 58, 0)],
    ['2024-02-29', '00:00:01.5', new Date(2024, 1, 29, 0, 0, 1, 500)],
  ])('%s %s is read as local time', (date, time, expected) => {
    expect(parseLocalMoment(date, time)?.getTime()).toBe(expected.getTime());
  });

  it('keeps years outside 100..9999 as typed', () => {
    expect(parseLocalMoment('0050-06-01', '12:00')?.getFullYear()).toBe(50);
    expect(parseLocalMoment('12025-06-01', '12:00')?.getFullYear()).toBe(12025);
  });

  it.each([
    ['275760-09-14', '00:00', 'beyond the last representable moment'],
    ['999999-01-01', '00:00', 'far beyond the range'],
    ['2025-02-30', '10:00', 'a day the month does not have'],
    ['2025-13-01', '10:00', 'month 13'],
    ['2025-01-31', '24:00', 'hour 24'],
    ['2025-01-31', '', 'no time'],
    ['', '10:00', 'no date'],
    ['31.01.2025', '10:00', 'another date form'],
  ])('%s %s yields no moment (%s)', (date, time) => {
    expect(parseLocalMoment(date, time)).toBeNull();
  });
});
