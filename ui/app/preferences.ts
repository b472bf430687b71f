// Start-up is the only reader of local storage. Each preference is read once, in a fixed order;
// a value the program could not have written (a date that does not parse, JSON of the wrong shape)
// counts as absent so that one bad key never stops the start.
import type { CategoryDef, CustomTheme } from '../data/types';
import type { TimerMode, TimerStyle } from '../personalization';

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
  const theme = storage.getItem('theme');
  if (theme) prefs.theme = theme;
  const start = storage.getItem('timerStartDate');
  if (start) prefs.startDate = parseDate(start);
  const style = storage.getItem('timerStyle');
  if (style) prefs.style = style as TimerStyle;
  const mode = storage.getItem('timerMode');
  if (mode) prefs.mode = mode as TimerMode;
  const target = storage.getItem('targetDate');
  if (target) prefs.targetDate = parseDate(target);
  const customTheme = storage.getItem('customTheme');
  if (customTheme) prefs.customTheme = readJson(customTheme, isCustomTheme, '加载自定义主题失败:', '自定义主题');
  const categories = storage.getItem('customCategories');
  if (categories) prefs.customCategories = readJson(categories, isCategoryList, '加载自定义分类失败:', '自定义分类');
  return prefs;
}
