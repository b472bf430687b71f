// One running link check: started at the host, followed by polling, its verdicts stored in groups.
// The board stays usable meanwhile; nothing here ever deletes or changes an address.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { LinkResultRow } from '../data/database';
import { failureText } from '../data/errorText';
import { linkCheckProgress, startLinkCheck, stopLinkCheck, verdictOf } from '../data/linkCheck';
import type { Bookmark } from '../data/types';

/** How often the page asks the host for new verdicts while a check runs. */
export const POLL_MS = 400;

export interface LinkCheckState {
  running: boolean;
  checked: number;
  total: number;
  /** Why the last check could not start or went wrong; null otherwise. */
  error: string | null;
}

export interface LinkCheckControl extends LinkCheckState {
  start(list: readonly Bookmark[]): Promise<void>;
  stop(): Promise<void>;
}

const IDLE: LinkCheckState = { running: false, checked: 0, total: 0, error: null };

export function useLinkCheck(record: (rows: LinkResultRow[]) => Promise<boolean>): LinkCheckControl {
  const [state, setState] = useState<LinkCheckState>(IDLE);
  // The check being followed; a newer start or a stop replaces it, and the loop of an older one ends.
  const current = useRef<number | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const follow = useCallback(
    async (run: number, addresses: Map<number, string>) => {
      let from = 0;
      while (current.current === run && mounted.current) {
        await new Promise((resolve) => setTimeout(resolve, POLL_MS));
        if (current.current !== run) return;
        let progress;
        try {
          progress = await linkCheckProgress(run, from);
        } catch (error) {
          console.error('链接检查失败:', error);
          setState((s) => ({ ...s, running: false, error: failureText('链接检查失败', error) }));
          current.current = null;
          return;
        }
        from += progress.results.length;
        const checkedAt = new Date().toISOString();
        const rows: LinkResultRow[] = [];
        for (const outcome of progress.results) {
          const url = addresses.get(outcome.id);
          if (url === undefined) continue;
          const verdict = verdictOf(url, outcome);
          rows.push({ id: outcome.id, url, status: verdict.status, checkedAt, finalUrl: verdict.finalUrl });
        }
        if (rows.length > 0) await record(rows);
        if (current.current !== run) return;
        const running = progress.running;
        setState((s) => ({ ...s, running, checked: progress.checked, total: progress.total }));
        if (!running) {
          current.current = null;
          return;
        }
      }
    },
    [record],
  );

  const start = useCallback(
    async (list: readonly Bookmark[]) => {
      const addresses = new Map(list.map((bookmark) => [bookmark.id, bookmark.url]));
      setState({ running: true, checked: 0, total: list.length, error: null });
      let run: number;
      try {
        run = await startLinkCheck(list);
      } catch (error) {
        console.error('无法开始链接检查:', error);
        setState({ ...IDLE, error: failureText('无法开始链接检查', error) });
        return;
      }
      current.current = run;
      await follow(run, addresses);
    },
    [follow],
  );

  const stop = useCallback(async () => {
    const run = current.current;
    current.current = null;
    setState((s) => ({ ...s, running: false }));
    if (run === null) return;
    try {
      await stopLinkCheck(run);
    } catch (error) {
      console.error('停止链接检查失败:', error);
    }
  }, []);

  return { ...state, start, stop };
}
