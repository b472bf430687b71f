import type { CSSProperties } from 'react';
import { OVERLAY, PANEL } from './Shell';

/**
 * A colour the compositor has to blend: its alpha is the smallest step above zero. Over the light
 * theme's board, window shots taken while it was on screen matched the ones after it pixel for
 * pixel. Over the dark theme some starts showed the whole window two levels lighter (17 -> 19 of
 * 255) while it was there, so it is drawn under the light theme only.
 */
const ALL_BUT_INVISIBLE = 'rgba(128, 128, 128, 0.004)';

const underLightTheme = () =>
  ![...document.body.classList].some((name) => name.endsWith('-theme') && name !== 'light-theme');

/**
 * Draws the dialog frame's layers, all but invisibly, and removes them after `holdMs` (or at once
 * when the returned function is called). Their tiles are painted on other threads and reach the
 * compositor some frames after they are added: removed after two frames, they were never drawn.
 *
 * Without a GPU the compositor's GL is a software renderer that compiles a shader for each new
 * kind of draw the first time it meets it: the first dialog (the dimmed full-window layer, the
 * rounded panel scrolling on its own) held its frame for 0.4 to 0.9 s, the next ones for 20 to
 * 40 ms. Drawn while the user has not yet acted, that compile is out of the way of the first
 * press of the add button.
 */
export function warmDialogLayers(holdMs = 600): () => void {
  if (!underLightTheme()) return () => {};
  const overlay = document.createElement('div');
  overlay.setAttribute('aria-hidden', 'true');
  overlay.setAttribute('inert', '');
  Object.assign(overlay.style, cssText(OVERLAY), { background: ALL_BUT_INVISIBLE, pointerEvents: 'none' });
  const panel = document.createElement('div');
  Object.assign(panel.style, cssText(PANEL), { background: ALL_BUT_INVISIBLE });
  // Taller than the panel, so the panel scrolls as a long form's does.
  const filler = document.createElement('div');
  filler.style.height = '200vh';
  panel.appendChild(filler);
  overlay.appendChild(panel);
  document.body.appendChild(overlay);

  const timer = setTimeout(() => overlay.remove(), holdMs);
  return () => {
    clearTimeout(timer);
    overlay.remove();
  };
}

/** React's style object as element style properties: numbers are pixels, as React writes them. */
function cssText(style: CSSProperties): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of Object.entries(style)) {
    out[key] = typeof value === 'number' && key !== 'zIndex' ? `${value}px` : String(value);
  }
  return out;
}
