// Titles for bookmarks that came in bare: each page is fetched in the background and its title
// (and description, into an empty note) stored. Nothing else about a bookmark changes, and the
// board stays usable meanwhile.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PageTitleRow } from '../data/database';
import { bestDeclaredIcon, cancelPageInfo, fetchPageInfo, webAddress } from '../data/pageInfo';
import type { Bookmark } from '../data/types';
import { keepDeclaredIcon } from '../views/favicon';
import { hostOf } from '../views/url';

/** Pages fetched at once: a few, so the editor's own fetch still finds a free network thread. */
export const BULK_PARALLEL = 3;
/** Results are stored in groups: one write per group, not per page. */
export const BULK_GROUP = 20;
export const BULK_FLUSH_MS = 500;

/** A bookmark whose title is still its bare address, and whose address is a web page. */
export function needsTitle(bookmark: Bookmark): boolean {
  return bookmark.title === bookmark.url && webAddress(bookmark.url) !== null;
}

export interface BulkTitlesState {
  running: boolean;
  /** Pages asked for so far, answered or failed. */
  done: number;
  total: number;
  /** Bookmarks whose title was filled. */
  updated: number;
  failed: number;
  /** A run has ended (finished or stopped) and its summary is still shown. */
  ended: boolean;
}

export interface BulkTitlesControl extends BulkTitlesState {
  start(list: readonly Bookmark[]): void;
  stop(): void;
  dismiss(): void;
}

const IDLE: BulkTitlesState = { running: false, done: 0, total: 0, updated: 0, failed: 0, ended: false };

export function useBulkTitles(record: (rows: PageTitleRow[]) => Promise<number | null>): BulkTitlesControl {
  const [state, setState] = useState<BulkTitlesState>(IDLE);
  // The run being carried out; a stop or a newer start ends the loops of an older one.
  const run = useRef(0);
  const stopSlots = useRef<() => void>(() => {});

  const start = useCallback(
    (list: readonly Bookmark[]) => {
      const id = ++run.current;
      const targets = list.filter(needsTitle).map((bookmark) => ({ id: bookmark.id, url: bookmark.url }));
      setState({ ...IDLE, running: targets.length > 0, total: targets.length, ended: targets.length === 0 });
      let next = 0;
      let pending: PageTitleRow[] = [];
      let flushTimer: ReturnType<typeof setTimeout> | undefined;
      let writes = Promise.resolve();

      const flush = () => {
        clearTimeout(flushTimer);
        flushTimer = undefined;
        if (pending.length === 0) return writes;
        const rows = pending;
        pending = [];
        writes = writes.then(async () => {
          const changed = await record(rows);
          if (changed !== null) setState((s) => ({ ...s, updated: s.updated + changed }));
        });
        return writes;
      };

      const worker = async (slot: string) => {
        while (run.current === id && next < targets.length) {
          const target = targets[next++];
          let row: PageTitleRow | null = null;
          try {
            const info = await fetchPageInfo(webAddress(target.url) ?? target.url, { slot, allowPrivate: true });
            if (info.title) row = { id: target.id, url: target.url, title: info.title, description: info.description };
            const icon = bestDeclaredIcon(info.icons);
            if (icon) keepDeclaredIcon(hostOf(target.url), icon);
          } catch {
            // counted below; one page that cannot be read does not stop the others
          }
          if (run.current !== id) return;
          setState((s) => ({ ...s, done: s.done + 1, failed: s.failed + (row ? 0 : 1) }));
          if (row) {
            pending.push(row);
            if (pending.length >= BULK_GROUP) void flush();
            else flushTimer ??= setTimeout(() => void flush(), BULK_FLUSH_MS);
          }
        }
      };

      const slots = Array.from({ length: Math.min(BULK_PARALLEL, targets.length) }, (_, i) => `bulk-${i}`);
      void Promise.all(slots.map(worker)).then(async () => {
        // A stop keeps what was already read: those titles are right.
        await flush();
        if (run.current === id) setState((s) => ({ ...s, running: false, ended: true }));
      });
      stopSlots.current = () => {
        for (const slot of slots) cancelPageInfo(slot);
        void flush();
      };
    },
    [record],
  );

  const stop = useCallback(() => {
    run.current += 1;
    stopSlots.current();
    setState((s) => ({ ...s, running: false, ended: true }));
  }, []);

  const dismiss = useCallback(() => setState(IDLE), []);

  useEffect(
    () => () => {
      run.current += 1;
      stopSlots.current();
    },
    [],
  );

  return { ...state, start, stop, dismiss };
}
