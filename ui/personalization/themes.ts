// The eleven colour themes and how one is put on the page.
import { readPreferences, storeTheme } from '../data/preferences';
import type { CustomTheme } from '../data/types';

export const THEME_IDS = [
  'light',
  'dark',
  'blue',
  'purple',
  'green',
  'sunset',
  'ocean',
  'forest',
  'cyberpunk',
  'minimalist',
  'custom',
] as const;

export type ThemeId = (typeof THEME_IDS)[number];

export interface ThemePreset {
  name: ThemeId;
  label: string;
  icon: string;
  color: string;
}

/** The picker's entries, in picker order. The custom theme is reached through the editor only. */
export const THEME_PRESETS: readonly ThemePreset[] = [
  { name: 'light', label: '浅色', icon: '☀️', color: '#ffffff' },
  { name: 'dark', label: '深色', icon: '🌙', color: '#1f2937' },
  { name: 'blue', label: '海洋蓝', icon: '🌊', color: '#3b82f6' },
  { name: 'purple', label: '梦幻紫', icon: '💜', color: '#8b5cf6' },
  { name: 'green', label: '森林绿', icon: '🌲', color: '#10b981' },
  { name: 'sunset', label: '日落', icon: '🌅', color: '#ff6b6b' },
  { name: 'ocean', label: '海洋', icon: '🌊', color: '#667eea' },
  { name: 'forest', label: '森林', icon: '🌲', color: '#10b981' },
  { name: 'cyberpunk', label: '赛博朋克', icon: '🤖', color: '#0a0e27' },
  { name: 'minimalist', label: '极简', icon: '⬜', color: '#f5f5f5' },
];

export const DEFAULT_CUSTOM_THEME: CustomTheme = {
  name: '自定义',
  backgroundColor: '#ffffff',
  cardBackground: '#f9fafb',
  textColor: '#111827',
  accentColor: '#667eea',
};

/** The custom property each colour of the custom theme reaches the stylesheet through. */
export const CUSTOM_THEME_PROPERTIES: readonly [string, keyof Omit<CustomTheme, 'name'>][] = [
  ['--custom-bg', 'backgroundColor'],
  ['--custom-card-bg', 'cardBackground'],
  ['--custom-text', 'textColor'],
  ['--custom-accent', 'accentColor'],
];

/**
 * Puts `theme` on the page and stores it under "theme". An identifier that names no theme is
 * applied as given (its class matches no rule) so the page shows the base look. The custom
 * properties are set only for "custom" and never removed: no rule reads them under another theme.
 */
export function applyTheme(theme: string, customTheme: CustomTheme, doc: Document = document): void {
  const body = doc.body;
  body.classList.remove(...THEME_IDS.map((id) => `${id}-theme`));
  // classList rejects tokens with spaces; a stored identifier is never tested, so such a value
  // must not stop the page from starting.
  if (theme && !/\s/.test(theme)) body.classList.add(`${theme}-theme`);
  if (theme === 'custom') {
    for (const [property, field] of CUSTOM_THEME_PROPERTIES) {
      doc.documentElement.style.setProperty(property, customTheme[field]);
    }
  }
  storeTheme(theme);
}

/** The theme the page was given before the view layer started (see `applyStartTheme`). */
export interface StartTheme {
  theme?: string;
  customTheme?: CustomTheme;
}

let started: StartTheme | null = null;

/**
 * Puts the stored theme on the page before the view layer's first render, so the first frame is
 * drawn in it: applied by the first render's effects instead, the page showed the light theme
 * first and then faded (the header's transition) into the stored one as the board came in.
 */
export function applyStartTheme(storage: Storage, doc: Document = document): void {
  const { theme, customTheme } = readPreferences(storage);
  if (!theme) return;
  started = { theme, customTheme };
  applyTheme(theme, customTheme ?? DEFAULT_CUSTOM_THEME, doc);
}

/** The theme `applyStartTheme` put on the page, for the view layer to start from; empty if none. */
export function startTheme(): StartTheme {
  return started ?? {};
}
