// Themes and the header timer, as App uses them.
//
// How App wires them:
// - Start-up restore: `useTimer(clock, stored)` at the first render, then `theme.setTheme(stored)` and
//   `theme.setCustomTheme(parsed)` in App's start-up effect. Neither hook reads local storage; useTheme applies (and stores "theme") in a passive effect, so
//   App's start-up effect must stay declared before the calls to useTheme()/useTimer(). The entry
//   puts the stored theme on the page before the first render (`applyStartTheme`), and App starts
//   useTheme from it (`startTheme()`), so the first frame is already in the stored theme.
// - ThemePicker: onSelect(id) → setTheme(id) and close; onCustomize → modal kind "themeEditor".
// - ThemeEditor: onChange → setCustomTheme; onApply → setTheme('custom') and close. The editor
//   itself stores "customTheme" (through `storeCustomTheme` of data/preferences) before calling onApply.
// - TimerSetup: onStyleChange = timer.setStyle (stores "timerStyle" at once); onStart(mode, moment)
//   → timer.start(mode, moment) and close. The setup refuses an invalid moment itself.
// - TimerDisplay: render it while `timer.startDate || timer.targetDate`, as
//   <TimerDisplay text={timer.text} style={timer.style} onReset={timer.reset} />.
//   The per-second refresh happens inside TimerDisplay (it reads the timer clock), so App does not
//   re-render on a tick; `timer.text` is the text as of App's last render.
export type { CustomTheme } from '../data/types';
export {
  applyTheme,
  startTheme,
  CUSTOM_THEME_PROPERTIES,
  DEFAULT_CUSTOM_THEME,
  THEME_IDS,
  THEME_PRESETS,
  type ThemeId,
  type ThemePreset,
} from './themes';
export { useTheme, type ThemeControl } from './useTheme';
export { ThemePicker, type ThemePickerProps } from './ThemePicker';
export { ThemeEditor, type ThemeEditorProps } from './ThemeEditor';
export {
  formatDuration,
  INVALID_MOMENT_MESSAGE,
  parseLocalMoment,
  TIMER_STYLES,
  timerText,
  type TimerMode,
  type TimerStyle,
  type TimerStyleDef,
} from './timer';
export { createTimerClock, timerClock, type TimerClock } from './timerClock';
export { useTimer, type TimerControl, type TimerRestoreValues } from './useTimer';
export { TimerSetup, type TimerSetupProps } from './TimerSetup';
export { TimerDisplay, type TimerDisplayProps } from './TimerDisplay';
