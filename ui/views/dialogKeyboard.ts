// The dialog by keyboard: focus moves into it when it opens, Tab and Shift+Tab stay inside it (the
// overlay covers everything else), Escape closes it, and focus goes back where it came from.
import { useEffect, useLayoutEffect, useRef, type RefObject } from 'react';
import { cardElement, cardIdOf, focusCardElement, requestCardFocus } from './cardFocus';

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';
const FIELDS = 'input, select, textarea';

function usable(element: HTMLElement): boolean {
  if ((element as HTMLButtonElement).disabled) return false;
  if (element.getAttribute('tabindex') === '-1') return false;
  if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
  return true;
}

/** The elements Tab visits inside `root`, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(usable);
}

/** Where focus goes when a dialog opens: the first field to fill in, else the first button. */
export function initialFocus(root: HTMLElement): HTMLElement | null {
  const field = [...root.querySelectorAll<HTMLElement>(FIELDS)].find(usable);
  return field ?? focusableIn(root)[0] ?? null;
}

/**
 * Keyboard behaviour of the open dialog whose panel is `panel`. `contentKey` names what the
 * dialog shows: when it changes (the theme picker becoming the editor) focus moves in again.
 */
export function useDialogKeyboard(panel: RefObject<HTMLElement | null>, contentKey: string, onClose: () => void) {
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    if (panel.current) initialFocus(panel.current)?.focus();
  }, [panel, contentKey]);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const root = panel.current;
      if (!root || event.defaultPrevented || event.isComposing) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== 'Tab') return;
      const stops = focusableIn(root);
      if (stops.length === 0) return;
      const first = stops[0];
      const last = stops[stops.length - 1];
      const active = document.activeElement;
      const inside = active instanceof Node && root.contains(active);
      if (!inside || (event.shiftKey && active === first) || (!event.shiftKey && active === last)) {
        event.preventDefault();
        (event.shiftKey ? last : first).focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [panel]);
}

interface FocusOrigin {
  element: HTMLElement | null;
  /** Set when focus was on a card: the board may have been rebuilt by the time the dialog closes. */
  cardId: number | null;
}

/** Puts focus back, when the dialog closes, on what had it when the dialog opened. */
export function useFocusReturn(open: boolean) {
  const origin = useRef<FocusOrigin | null>(null);
  // A layout effect: it runs before the dialog's own effect moves focus into the panel.
  useLayoutEffect(() => {
    if (open) {
      const active = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      origin.current = { element: active, cardId: cardIdOf(active) };
      return;
    }
    const from = origin.current;
    origin.current = null;
    if (!from) return;
    if (from.cardId !== null) {
      const card = cardElement(from.cardId);
      if (card) focusCardElement(card);
      else requestCardFocus(from.cardId);
    } else if (from.element?.isConnected) {
      from.element.focus();
    }
  }, [open]);
}
