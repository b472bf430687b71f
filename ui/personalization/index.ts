// Placeholder contract; the personalization work replaces the bodies. The shapes are what App uses.
import { useState } from 'react';
import type { CustomTheme } from '../data/types';

export type TimerMode = 'countup' | 'countdown';
export type TimerStyle = 'gradient' | 'neon' | 'glass' | 'pulse' | 'rainbow';

export const DEFAULT_CUSTOM_THEME: CustomTheme = {
  name: '自定义',
  backgroundColor: '#ffffff',
  cardBackground: '#f9fafb',
  textColor: '#111827',
  accentColor: '#667eea',
};

export interface ThemeControl {
  theme: string;
  customTheme: CustomTheme;
  setTheme(theme: string): void;
  setCustomTheme(theme: CustomTheme): void;
}

/** Holds the theme state and applies it to the page (body class, custom properties, "theme" key). */
export function useTheme(): ThemeControl {
  const [theme, setTheme] = useState('light');
  const [customTheme, setCustomTheme] = useState(DEFAULT_CUSTOM_THEME);
  return { theme, customTheme, setTheme, setCustomTheme };
}

export interface TimerControl {
  mode: TimerMode;
  startDate: Date | null;
  targetDate: Date | null;
  style: TimerStyle;
  /** The display text, refreshed every second while a timer runs. */
  text: string;
  /** Start-up restore: takes over whichever values are given. */
  restore(values: { mode?: TimerMode; startDate?: Date; targetDate?: Date; style?: TimerStyle }): void;
  start(mode: TimerMode, moment: Date): void;
  /** Picks a style and stores it at once. */
  setStyle(style: TimerStyle): void;
  reset(): void;
}

export function useTimer(): TimerControl {
  const [style, setStyle] = useState<TimerStyle>('gradient');
  return {
    mode: 'countup',
    startDate: null,
    targetDate: null,
    style,
    text: '',
    restore: () => {},
    start: () => {},
    setStyle,
    reset: () => {},
  };
}

export interface ThemePickerProps {
  theme: string;
  onSelect(theme: string): void;
  onCustomize(): void;
  onClose(): void;
}
export function ThemePicker(_props: ThemePickerProps) {
  return null;
}

export interface ThemeEditorProps {
  customTheme: CustomTheme;
  onChange(next: CustomTheme): void;
  onApply(): void;
  onBack(): void;
}
export function ThemeEditor(_props: ThemeEditorProps) {
  return null;
}

export interface TimerSetupProps {
  theme: string;
  style: TimerStyle;
  onStyleChange(style: TimerStyle): void;
  onStart(mode: TimerMode, moment: Date): void;
  onCancel(): void;
}
export function TimerSetup(_props: TimerSetupProps) {
  return null;
}

export interface TimerDisplayProps {
  text: string;
  style: TimerStyle;
  onReset(): void;
}
export function TimerDisplay(_props: TimerDisplayProps) {
  return null;
}
