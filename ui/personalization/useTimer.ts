import { useCallback, useEffect, useState } from 'react';
import { forgetTimerMoments, storeTimer, storeTimerStyle } from '../data/preferences';
import { activeMoment, isValidMoment, timerText, type TimerMode, type TimerStyle } from './timer';
import { timerClock, type TimerClock } from './timerClock';

export interface TimerRestoreValues {
  mode?: TimerMode;
  startDate?: Date;
  targetDate?: Date;
  style?: TimerStyle;
}

export interface TimerControl {
  mode: TimerMode;
  startDate: Date | null;
  targetDate: Date | null;
  style: TimerStyle;
  /**
   * The display text as of this render, empty when the current mode has no moment. It is NOT
   * refreshed every second here: the per-second text lives in the timer clock and TimerDisplay
   * renders it itself, so a tick re-renders the display alone and never App or the board. Passing
   * this value as TimerDisplay's `text` is still right (it is what the display shows before its
   * first tick).
   */
  text: string;
  /** Replaces the running timer; the other mode's moment is cleared (its stored key stays). */
  start(mode: TimerMode, moment: Date): void;
  /** Picks a style and stores it under "timerStyle" at once. */
  setStyle(style: TimerStyle): void;
  /** Clears both moments and removes "timerStartDate" and "targetDate"; mode and style stay. */
  reset(): void;
}

const validOrNull = (moment: Date | undefined): Date | null => (isValidMoment(moment) ? moment : null);

/**
 * Timer state with its persistence. Reads nothing from local storage: start-up is the only reader and
 * hands the stored values over as `stored`, taken by the first render, where a date that is not a
 * valid moment (stored text that did not parse) counts as absent. Writes each key at the moment it
 * changes.
 */
export function useTimer(clock: TimerClock = timerClock, stored: TimerRestoreValues = {}): TimerControl {
  const [mode, setMode] = useState<TimerMode>(() => stored.mode ?? 'countup');
  const [startDate, setStartDate] = useState<Date | null>(() => validOrNull(stored.startDate));
  const [targetDate, setTargetDate] = useState<Date | null>(() => validOrNull(stored.targetDate));
  const [style, setStyleState] = useState<TimerStyle>(() => stored.style ?? 'gradient');

  useEffect(() => {
    const moment = activeMoment(mode, startDate, targetDate);
    if (!isValidMoment(moment)) {
      clock.run(null);
      return;
    }
    storeTimer(mode, moment);
    clock.run({ mode, moment });
    return () => clock.run(null);
  }, [clock, mode, startDate, targetDate]);

  const start = useCallback((nextMode: TimerMode, moment: Date) => {
    // The setup refuses such moments with a message; this guard keeps a stray call from storing one.
    if (!isValidMoment(moment)) return;
    setMode(nextMode);
    setStartDate(nextMode === 'countup' ? moment : null);
    setTargetDate(nextMode === 'countdown' ? moment : null);
  }, []);

  const setStyle = useCallback((next: TimerStyle) => {
    setStyleState(next);
    storeTimerStyle(next);
  }, []);

  const reset = useCallback(() => {
    setStartDate(null);
    setTargetDate(null);
    forgetTimerMoments();
  }, []);

  const moment = activeMoment(mode, startDate, targetDate);
  const text = isValidMoment(moment) ? timerText(mode, moment, new Date()) : '';

  return { mode, startDate, targetDate, style, text, start, setStyle, reset };
}
