import { memo, useSyncExternalStore } from 'react';
import type { TimerStyle } from './timer';
import { timerClock, type TimerClock } from './timerClock';

export interface TimerDisplayProps {
  /** The text to show until the clock has ticked (App passes `useTimer().text`). */
  text: string;
  style: TimerStyle;
  onReset(): void;
  /** The clock to read; the page's one header clock unless a test gives its own. */
  clock?: TimerClock;
}

const resetButtonStyle = {
  padding: '4px 8px',
  borderRadius: '4px',
  border: '1px solid rgba(255, 255, 255, 0.3)',
  background: 'rgba(255, 255, 255, 0.1)',
  color: 'white',
  cursor: 'pointer',
  fontSize: '14px',
} as const;

/** The header's timer pill and its reset button. It alone re-renders on each one-second tick. */
export const TimerDisplay = memo(function TimerDisplay({ text, style, onReset, clock = timerClock }: TimerDisplayProps) {
  const live = useSyncExternalStore(clock.subscribe, clock.getText);
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: '8px' }}>
      <div className={`timer-display timer-${style}`} role="timer" aria-label="计时器">
        {live || text}
      </div>
      <button type="button" className="timer-reset-btn" title="重置计时器" aria-label="重置计时器" style={resetButtonStyle} onClick={onReset}>
        🔄
      </button>
    </div>
  );
});
