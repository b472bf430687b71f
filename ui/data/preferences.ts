// The one owner of local storage: its keys, the text each value is stored as, and how it is read
// back. Start-up is the only reader. Each preference is read once, in a fixed order; a value the
// program could not have written (a date that does not parse, JSON of the wrong shape) counts as
// absent so that one bad key never stops the start. Writers store each value at the moment it
// changes.
import type { TimerMode, TimerStyle } from '../personalization/timer';
import type { CategoryDef, CustomTheme } from './types';

const KEYS = {
  theme: 'theme',
  customTheme: 'customTheme',
  timerStartDate: 'timerStartDate',
  targetDate: 'targetDate',
  timerMode: 'timerMode',
  timerStyle: 'timerStyle',
  customCategories: 'customCategories',
} as const;

export interface StoredPreferences {
  theme?: string;
  startDate?: Date;
  style?: TimerStyle;
  mode?: TimerMode;
  targetDate?: Date;
  customTheme?: CustomTheme;
  customCategories?: CategoryDef[];
}

function parseDate(text: string): Date | undefined {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

const isText = (value: unknown): value is string => typeof value === 'string';

function isCustomTheme(value: unknown): value is CustomTheme {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  return ['name', 'backgroundColor', 'cardBackground', 'textColor', 'accentColor'].every((key) => isText(record[key]));
}

function isCategoryList(value: unknown): value is CategoryDef[] {
  return (
    Array.isArray(value) &&
    value.every(
      (item) =>
        typeof item === 'object' &&
        item !== null &&
        isText((item as CategoryDef).name) &&
        isText((item as CategoryDef).icon) &&
        isText((item as CategoryDef).color),
    )
  );
}

/** Parses JSON and checks its shape; any failure is logged under `failureText` and gives undefined. */
function readJson<T>(text: string, accept: (value: unknown) => value is T, failureText: string, what: string): T | undefined {
  try {
    const value: unknown = JSON.parse(text);
    if (accept(value)) return value;
    throw new TypeError(`${what}格式不正确`);
  } catch (error) {
    console.error(failureText, error);
    return undefined;
  }
}

export function readPreferences(storage: Storage): StoredPreferences {
  const prefs: StoredPreferences = {};
  const theme = storage.getItem(KEYS.theme);
  if (theme) prefs.theme = theme;
  const start = storage.getItem(KEYS.timerStartDate);
  if (start) prefs.startDate = parseDate(start);
  const style = storage.getItem(KEYS.timerStyle);
  if (style) prefs.style = style as TimerStyle;
  const mode = storage.getItem(KEYS.timerMode);
  if (mode) prefs.mode = mode as TimerMode;
  const target = storage.getItem(KEYS.targetDate);
  if (target) prefs.targetDate = parseDate(target);
  const customTheme = storage.getItem(KEYS.customTheme);
  if (customTheme) prefs.customTheme = readJson(customTheme, isCustomTheme, '加载自定义主题失败:', '自定义主题');
  const categories = storage.getItem(KEYS.customCategories);
  if (categories) prefs.customCategories = readJson(categories, isCategoryList, '加载自定义分类失败:', '自定义分类');
  return prefs;
}

export function storeTheme(theme: string): void {
  localStorage.setItem(KEYS.theme, theme);
}

/** The whole record as JSON, fields in their fixed order. */
export function storeCustomTheme(customTheme: CustomTheme): void {
  const { name, backgroundColor, cardBackground, textColor, accentColor } = customTheme;
  localStorage.setItem(KEYS.customTheme, JSON.stringify({ name, backgroundColor, cardBackground, textColor, accentColor }));
}

/** The running timer: its moment under the mode's own key, then the mode. The other mode's key stays. */
export function storeTimer(mode: TimerMode, moment: Date): void {
  localStorage.setItem(mode === 'countup' ? KEYS.timerStartDate : KEYS.targetDate, moment.toISOString());
  localStorage.setItem(KEYS.timerMode, mode);
}

export function storeTimerStyle(style: TimerStyle): void {
  localStorage.setItem(KEYS.timerStyle, style);
}

/** Both moments go; mode and style stay. */
export function forgetTimerMoments(): void {
  localStorage.removeItem(KEYS.timerStartDate);
  localStorage.removeItem(KEYS.targetDate);
}

const categoryListeners = new Set<(categories: readonly CategoryDef[]) => void>();

/** Every stored change of the user's own categories (sync carries them to the other computers). */
export function onCustomCategoriesStored(listener: (categories: readonly CategoryDef[]) => void): () => void {
  categoryListeners.add(listener);
  return () => categoryListeners.delete(listener);
}

export function storeCustomCategories(categories: readonly CategoryDef[]): void {
  localStorage.setItem(KEYS.customCategories, JSON.stringify(categories));
  for (const listener of categoryListeners) listener(categories);
}
