import { afterEach, describe, expect, it, vi } from 'vitest';
import { warmDialogLayers } from './dialogWarmup';
import { OVERLAY, PANEL } from './Shell';

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('the dialog warm-up', () => {
  it('lays out as the dialog frame does, yet no click, focus or screen reader can reach it', () => {
    const button = document.createElement('button');
    document.body.appendChild(button);
    warmDialogLayers();
    const overlay = document.body.lastElementChild as HTMLElement;
    const panel = overlay.firstElementChild as HTMLElement;
    // The same kinds of layer as the real frame: fixed over the window, above the page, with a
    // rounded panel that scrolls on its own.
    expect(overlay.style.position).toBe(OVERLAY.position);
    expect(overlay.style.zIndex).toBe(String(OVERLAY.zIndex));
    expect(panel.style.borderRadius).toBe(PANEL.borderRadius);
    expect(panel.style.overflowY).toBe(PANEL.overflowY);
    expect(overlay.style.pointerEvents).toBe('none');
    expect(overlay.getAttribute('aria-hidden')).toBe('true');
    expect(overlay.hasAttribute('inert')).toBe(true);
    // Whatever the theme under it, its colour moves no pixel it covers by a visible step.
    for (const el of [overlay, panel]) expect(el.style.background).toMatch(/rgba\(128, 128, 128, 0\.004\)/);
    expect(document.activeElement).not.toBe(overlay);
  });

  it('draws nothing under a theme where its colour could show, and draws under the light one', () => {
    for (const [theme, drawn] of [
      ['dark-theme', false],
      ['sunset-theme', false],
      ['custom-theme', false],
      ['light-theme', true],
      ['', true],
    ] as const) {
      document.body.className = theme;
      const stop = warmDialogLayers();
      expect(document.body.querySelector('[inert]') !== null, theme || 'no theme class').toBe(drawn);
      stop();
    }
    document.body.className = '';
  });

  it('removes itself after its hold, or at once when asked, leaving the page as it was', () => {
    vi.useFakeTimers();
    const before = document.body.innerHTML;
    warmDialogLayers(600);
    expect(document.body.innerHTML).not.toBe(before);
    vi.advanceTimersByTime(599);
    expect(document.body.childElementCount).toBe(1);
    vi.advanceTimersByTime(1);
    expect(document.body.innerHTML).toBe(before);

    const stop = warmDialogLayers(600);
    stop();
    expect(document.body.innerHTML).toBe(before);
    // The timer left behind finds nothing to remove and throws nothing.
    vi.advanceTimersByTime(600);
    expect(document.body.innerHTML).toBe(before);
  });
});
