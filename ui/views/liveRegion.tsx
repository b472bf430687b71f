// One polite live region for the whole page. A status line that appears with its text already in it
// is often not read at all (the region must exist before its text changes), so the lines that come
// and go (import summary, link-check progress, save failures) hand their text to this region,
// which stays mounted for the life of the page.
import { useEffect, useSyncExternalStore } from 'react';

let current = '';
let serial = 0;
const listeners = new Set<() => void>();

const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
};
const snapshot = () => `${serial}\u0000${current}`;

/**
 * Has `text` read out politely. The same text twice in a row is read twice: the region is emptied
 * first and filled on the next frame, which is what makes a screen reader notice the repeat.
 */
export function announce(text: string): void {
  if (!text) return;
  current = '';
  serial += 1;
  const mine = serial;
  listeners.forEach((listener) => listener());
  const fill = () => {
    if (mine !== serial) return;
    current = text;
    listeners.forEach((listener) => listener());
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(fill);
  else fill();
}

/** What the region says now; for tests. */
export function announcement(): string {
  return current;
}

/** Announces `text` each time it changes to a non-empty value. */
export function useAnnounce(text: string | null | undefined): void {
  useEffect(() => {
    if (text) announce(text);
  }, [text]);
}

const HIDDEN_STYLE = {
  position: 'absolute',
  width: '1px',
  height: '1px',
  margin: '-1px',
  padding: 0,
  overflow: 'hidden',
  clip: 'rect(0 0 0 0)',
  whiteSpace: 'nowrap',
  border: 0,
} as const;

export function LiveRegion() {
  const value = useSyncExternalStore(subscribe, snapshot);
  const text = value.slice(value.indexOf('\u0000') + 1);
  return (
    <div className="live-region" role="status" aria-live="polite" aria-atomic="true" style={HIDDEN_STYLE}>
      {text}
    </div>
  );
}
