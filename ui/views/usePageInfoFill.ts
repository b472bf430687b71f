// The editor's page information: asked for by itself once a new bookmark's public address has
// settled, or on the "获取网页信息" button. It fills the title and the note only where the user has
// not written; what it may not fill (and everything while editing) is offered instead.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import {
  CANCELLED,
  bestDeclaredIcon,
  cancelPageInfo,
  fetchPageInfo,
  isPublicWebAddress,
  webAddress,
  type PageInfo,
} from '../data/pageInfo';
import { keepDeclaredIcon } from './favicon';
import { hostOf } from './url';

/**
 * How long a typed address must stay unchanged before the editor asks by itself. A pasted or
 * dropped address arrives whole and is asked for at once.
 */
export const SETTLE_MS = 400;
/** The editor's fetches share one slot: a newer one cancels the older at the host. */
export const EDITOR_SLOT = 'editor';

export type FillField = 'title' | 'description';

export interface FieldMemory {
  /** The user typed into the field (emptying it counts). */
  typed: boolean;
  /** What the last fill wrote, if any. */
  filled: string | null;
}

/** A field may be filled while it is empty or still holds an earlier fill, and the user never typed into it. */
export function mayFill(value: string, memory: FieldMemory): boolean {
  return !memory.typed && (value === '' || value === memory.filled);
}

export type FillStatus = { kind: 'idle' } | { kind: 'busy' } | { kind: 'failed'; reason: string };
export type Offer = Partial<Record<FillField, string>>;

export interface PageInfoFillFields {
  url: RefObject<HTMLInputElement | null>;
  title: RefObject<HTMLInputElement | null>;
  description: RefObject<HTMLTextAreaElement | null>;
}

export interface PageInfoFill {
  status: FillStatus;
  offer: Offer;
  /** `whole`: the address arrived in one piece (pasted, dropped, or there when the dialog opened). */
  addressChanged(value: string, whole?: boolean): void;
  fetchNow(): void;
  typed(field: FillField): void;
  accept(field: FillField): void;
}

const IDLE: FillStatus = { kind: 'idle' };
const FIELDS: FillField[] = ['title', 'description'];

export function usePageInfoFill(editingAddress: string | null, fields: PageInfoFillFields): PageInfoFill {
  const editing = editingAddress !== null;
  const [status, setStatus] = useState<FillStatus>(IDLE);
  const [offer, setOffer] = useState<Offer>({});
  const memory = useRef<Record<FillField, FieldMemory>>({
    title: { typed: false, filled: null },
    description: { typed: false, filled: null },
  });
  // Every request gets a number; an answer counts only while its number is the newest.
  const latest = useRef(0);
  const inFlight = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const element = useCallback((field: FillField) => fields[field].current, [fields]);

  const apply = useCallback(
    (info: PageInfo, byItself: boolean) => {
      const offered: Offer = {};
      for (const field of FIELDS) {
        const value = info[field];
        const input = element(field);
        if (!value || !input) continue;
        if (!editing && mayFill(input.value, memory.current[field])) {
          input.value = value;
          memory.current[field].filled = value;
        } else if (!byItself && value !== input.value) {
          offered[field] = value;
        }
      }
      setOffer(offered);
    },
    [editing, element],
  );

  const ask = useCallback(
    (address: string, byItself: boolean) => {
      const id = ++latest.current;
      inFlight.current = true;
      setStatus({ kind: 'busy' });
      setOffer({});
      fetchPageInfo(address, { slot: EDITOR_SLOT, allowPrivate: !byItself }).then(
        (info) => {
          if (id !== latest.current) return;
          inFlight.current = false;
          setStatus(IDLE);
          apply(info, byItself);
          const icon = bestDeclaredIcon(info.icons);
          if (icon) keepDeclaredIcon(hostOf(address), icon);
        },
        (reason: unknown) => {
          if (id !== latest.current) return;
          inFlight.current = false;
          setStatus(reason === CANCELLED ? IDLE : { kind: 'failed', reason: String(reason) });
        },
      );
    },
    [apply],
  );

  // Forgets whatever is on its way: its answer no longer counts and the host stops fetching it.
  const drop = useCallback(() => {
    clearTimeout(timer.current);
    latest.current += 1;
    if (inFlight.current) cancelPageInfo(EDITOR_SLOT);
    inFlight.current = false;
  }, []);

  const addressChanged = useCallback(
    (value: string, whole = false) => {
      drop();
      setStatus(IDLE);
      setOffer({});
      // Only a public address is fetched unasked: an address that came from elsewhere must not
      // make the program reach into the local network by itself.
      if (editing || !isPublicWebAddress(value)) return;
      const address = webAddress(value);
      if (address) timer.current = setTimeout(() => ask(address, true), whole ? 0 : SETTLE_MS);
    },
    [ask, drop, editing],
  );

  const fetchNow = useCallback(() => {
    drop();
    const address = webAddress(editingAddress ?? fields.url.current?.value ?? '');
    if (!address) {
      setStatus({ kind: 'failed', reason: '请先填写 http 或 https 网址' });
      return;
    }
    ask(address, false);
  }, [ask, drop, editingAddress, fields.url]);

  const typed = useCallback((field: FillField) => {
    memory.current[field].typed = true;
  }, []);

  const accept = useCallback(
    (field: FillField) => {
      const value = offer[field];
      const input = element(field);
      if (value === undefined || !input) return;
      input.value = value;
      memory.current[field].typed = true;
      setOffer((current) => {
        const rest = { ...current };
        delete rest[field];
        return rest;
      });
    },
    [element, offer],
  );

  // A new bookmark's dialog may open with an address already in it (from another program).
  useEffect(() => {
    if (!editing) addressChanged(fields.url.current?.value ?? '', true);
    return drop;
    // Once per dialog: later changes come through the field's own events.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { status, offer, addressChanged, fetchNow, typed, accept };
}
