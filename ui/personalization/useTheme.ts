import { useEffect, useState } from 'react';
import type { CustomTheme } from '../data/types';
import { applyTheme, DEFAULT_CUSTOM_THEME, type StartTheme } from './themes';

export interface ThemeControl {
  theme: string;
  customTheme: CustomTheme;
  setTheme(theme: string): void;
  /** Changes the record in memory only; "customTheme" is stored by the editor's apply button. */
  setCustomTheme(theme: CustomTheme): void;
}

/**
 * Holds the theme state and applies it to the page (body class, custom properties, "theme" key)
 * on first display and after every change of either value. It reads no local storage; it starts
 * from `start`, the theme the page already shows, so its first apply changes nothing on screen.
 *
 * The apply step is a passive effect on purpose: App declares its start-up effect (which reads the
 * stored "theme") before calling this hook, and passive effects run in declaration order, so the
 * stored identifier is read before the first apply overwrites it. A layout effect would run first.
 */
export function useTheme(start: StartTheme = {}): ThemeControl {
  const [theme, setTheme] = useState(() => start.theme ?? 'light');
  const [customTheme, setCustomTheme] = useState<CustomTheme>(() => start.customTheme ?? DEFAULT_CUSTOM_THEME);

  useEffect(() => {
    applyTheme(theme, customTheme);
  }, [theme, customTheme]);

  return { theme, customTheme, setTheme, setCustomTheme };
}
