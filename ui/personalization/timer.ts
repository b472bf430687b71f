// Pure rules of the header timer: the display text and the reading of the setup's date and time.

export type TimerMode = 'countup' | 'countdown';
export type TimerStyle = 'gradient' | 'neon' | 'glass' | 'pulse' | 'rainbow';

export interface TimerStyleDef {
  value: TimerStyle;
  label: string;
  emoji: string;
}

export const TIMER_STYLES: readonly TimerStyleDef[] = [
  { value: 'gradient', label: '渐变光泽', emoji: '✨' },
  { value: 'neon', label: '霓虹发光', emoji: '💫' },
  { value: 'glass', label: '玻璃质感', emoji: '🔮' },
  { value: 'pulse', label: '脉冲跳动', emoji: '💓' },
  { value: 'rainbow', label: '彩虹流光', emoji: '🌈' },
];

export const TIMER_TICK_MS = 1000;

const DAY = 86_400_000;
const HOUR = 3_600_000;
const MINUTE = 60_000;
const SECOND = 1000;

/** "1天 2时 3分 4秒" for a non-negative number of milliseconds. */
export function formatDuration(ms: number): string {
  const days = Math.floor(ms / DAY);
  const hours = Math.floor((ms % DAY) / HOUR);
  const minutes = Math.floor((ms % HOUR) / MINUTE);
  const seconds = Math.floor((ms % MINUTE) / SECOND);
  return `${days}天 ${hours}时 ${minutes}分 ${seconds}秒`;
}

/**
 * The display text of a running timer at `now`. A count-up whose start still lies ahead says how
 * long until it begins instead of showing negative numbers; it turns into "已经过去" at the start.
 */
export function timerText(mode: TimerMode, moment: Date, now: Date): string {
  if (mode === 'countup') {
    const elapsed = now.getTime() - moment.getTime();
    if (elapsed < 0) return `还有 ${formatDuration(-elapsed)} 开始`;
    return `已经过去 ${formatDuration(elapsed)}`;
  }
  const left = moment.getTime() - now.getTime();
  if (left > 0) return `还剩 ${formatDuration(left)}`;
  return `已超时 ${formatDuration(-left)}`;
}

/** The moment a timer of `mode` counts from or to, or null when that mode has none set. */
export function activeMoment(mode: TimerMode, startDate: Date | null, targetDate: Date | null): Date | null {
  return mode === 'countup' ? startDate : targetDate;
}

export function isValidMoment(value: Date | null | undefined): value is Date {
  return value instanceof Date && !Number.isNaN(value.getTime());
}

export const INVALID_MOMENT_MESSAGE = '无法识别所选的日期和时间，请重新选择';

/**
 * The local moment of a date field ("2025-01-31", years may have more than four digits) and a time
 * field ("08:00", seconds optional), or null when the two name no representable moment. Built from
 * the parts rather than by parsing "date T time", which rejects years beyond 9999 and maps years
 * below 100 to the twentieth century.
 */
export function parseLocalMoment(date: string, time: string): Date | null {
  const d = /^(\d{4,6})-(\d{2})-(\d{2})$/.exec(date.trim());
  const t = /^(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,3}))?)?$/.exec(time.trim());
  if (!d || !t) return null;
  const [year, month, day] = [Number(d[1]), Number(d[2]), Number(d[3])];
  const [hour, minute, second] = [Number(t[1]), Number(t[2]), Number(t[3] ?? 0)];
  const ms = Number((t[4] ?? '0').padEnd(3, '0'));
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return null;
  const moment = new Date(2000, 0, 1, 0, 0, 0, 0);
  moment.setFullYear(year, month - 1, day);
  moment.setHours(hour, minute, second, ms);
  if (!isValidMoment(moment)) return null;
  // 31 February and the like roll over into the next month: not the day the user named.
  if (moment.getFullYear() !== year || moment.getMonth() !== month - 1 || moment.getDate() !== day) return null;
  return moment;
}
