// The one-second tick of the header timer lives here, outside React state, so that a tick re-renders
// only the components that read the clock (TimerDisplay), never App and the board beneath it.
import { TIMER_TICK_MS, timerText, type TimerMode } from './timer';

type Listener = () => void;

export interface TimerClock {
  /** Starts ticking for the given timer, replacing any previous one; null stops the clock. */
  run(running: { mode: TimerMode; moment: Date } | null): void;
  /** The current text, empty while stopped. */
  getText(): string;
  subscribe(listener: Listener): () => void;
}

export function createTimerClock(now: () => Date = () => new Date()): TimerClock {
  let text = '';
  let interval: ReturnType<typeof setInterval> | null = null;
  const listeners = new Set<Listener>();

  const publish = (next: string) => {
    if (next === text) return;
    text = next;
    for (const listener of [...listeners]) listener();
  };

  const clock: TimerClock = {
    run(running) {
      if (interval !== null) clearInterval(interval);
      interval = null;
      if (!running) {
        publish('');
        return;
      }
      const refresh = () => publish(timerText(running.mode, running.moment, now()));
      refresh();
      interval = setInterval(refresh, TIMER_TICK_MS);
    },
    getText: () => text,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return clock;
}

/** The page shows one header timer; useTimer drives this clock and TimerDisplay reads it. */
export const timerClock: TimerClock = createTimerClock();
