// Sync as the program runs it: off until the user chooses a folder; then a round at the start, at
// every change the host sees in the folder (and its minute's rescan), and after each change of this
// computer's, all in the store's own turn so none of them meets a write of the user's half-way.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onStoredChange, type BookmarkStore, type RemoteChange } from '../data/bookmarkStore';
import { executeBatch, getWholeBookmarks } from '../data/database';
import { errorText } from '../data/errorText';
import { onHostEvent } from '../data/hostEvents';
import { invoke } from '../data/invoke';
import { onCustomCategoriesStored } from '../data/preferences';
import type { CategoryStore, SyncEngine } from './syncEngine';
import { hostFolder, type SyncState } from './syncHost';

export interface SyncDevice {
  device: string;
  /** The host name that computer wrote into its files; null until it has. */
  name: string | null;
  /** Newest file of that device (milliseconds); this computer's own is marked. */
  modified: number;
  own: boolean;
}

export interface SyncView {
  state: SyncState | null;
  devices: SyncDevice[];
  /** When the last round ended well; null before the first. */
  syncedAt: number | null;
  /** Why the last round failed, when it did. */
  problem: string | null;
  /** The clock the "刚刚" / "5 分钟前" texts read: moves on each minute while sync is on. */
  now: number;
  choose(): Promise<void>;
  stop(): Promise<void>;
}

/** "刚刚", "5 分钟前", "3 小时前", or the date. */
export function ago(time: number, now: number): string {
  const seconds = Math.max(0, Math.round((now - time) / 1000));
  if (seconds < 60) return '刚刚';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分钟前`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} 小时前`;
  return new Date(time).toLocaleDateString('zh-CN');
}

/** The header's line; null while sync is off. */
export function syncStatusText(
  view: { state: SyncState | null; devices: readonly SyncDevice[]; syncedAt: number | null; problem: string | null },
  now: number,
): string | null {
  if (!view.state?.folder) return null;
  const problem = view.state.problem ?? view.problem;
  if (problem) return `同步文件夹不可用: ${problem}`;
  if (view.syncedAt === null) return '正在同步…';
  const devices = Math.max(1, view.devices.length);
  return `已同步 · ${devices} 台设备 · ${ago(view.syncedAt, now)}`;
}

const MINUTE_MS = 60_000;

/** How the device list names a computer: its host name, else the start of its id. */
export function deviceLabel(device: SyncDevice): string {
  const name = device.name ?? `设备 ${device.device.slice(0, 8)}`;
  return device.own ? `${name}（这台电脑）` : name;
}

const seededKey = (state: SyncState) => `syncSeeded:${state.device}:${state.folder}`;

export function useSync(store: BookmarkStore, ready: boolean, categories?: CategoryStore): SyncView {
  const [state, setState] = useState<SyncState | null>(null);
  const [devices, setDevices] = useState<SyncDevice[]>([]);
  const [syncedAt, setSyncedAt] = useState<number | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const engine = useRef<SyncEngine | null>(null);
  // Counts choices and stops, so an engine whose code arrives after a newer one is dropped.
  const begins = useRef(0);
  const { applyRemote } = store;
  // Read when a round runs, so the engine always sees the caller's newest list and setter.
  const categoriesRef = useRef(categories);
  categoriesRef.current = categories;

  const round = useCallback(
    () =>
      applyRemote(async () => {
        const current = engine.current;
        if (!current) return false;
        try {
          const changed = await current.round(getWholeBookmarks, executeBatch);
          const result: RemoteChange = changed && current.patched ? { urls: current.patched } : changed;
          if (engine.current !== current) return result;
          setDevices(current.devices);
          setSyncedAt(Date.now());
          setProblem(null);
          return result;
        } catch (error) {
          setProblem(errorText(error));
          return false;
        } finally {
          hostFolder.state().then(setState, () => undefined);
        }
      }),
    [applyRemote],
  );

  const startEngine = useCallback(
    (next: SyncState, Engine: typeof SyncEngine) => {
      engine.current = new Engine(hostFolder, {
        device: next.name ? { id: next.device, name: next.name } : undefined,
        seeded: { get: () => localStorage.getItem(seededKey(next)) === '1', set: () => localStorage.setItem(seededKey(next), '1') },
        categories: {
          read: () => categoriesRef.current?.read() ?? [],
          write: (list) => categoriesRef.current?.write(list),
        },
      });
      void round();
    },
    [round],
  );

  const begin = useCallback(
    // A host without the sync commands (or with no answer) means sync is off.
    (next: SyncState | null) => {
      setState(next);
      const begun = ++begins.current;
      if (!next?.folder) {
        engine.current = null;
        return;
      }
      // The merge library comes with the engine, loaded only where a folder is chosen: a computer
      // without sync never pays for it, and one with sync pays after its board is up.
      void import('./syncEngine').then(({ SyncEngine }) => {
        // A later choice or a stop came first.
        if (begun === begins.current) startEngine(next, SyncEngine);
      });
    },
    [startEngine],
  );

  useEffect(() => {
    if (!ready) return undefined;
    let live = true;
    hostFolder.state().then(
      (next) => live && begin(next),
      (error: unknown) => console.error('读取同步设置失败:', error),
    );
    const stopEvents = onHostEvent('sync-folder-changed', () => void round());
    const pushFrom = (current: SyncEngine) =>
      void applyRemote(async () => {
        try {
          await current.push();
        } catch (error) {
          setProblem(errorText(error));
        }
        return false;
      });
    const stopChanges = onStoredChange((describe) => {
      const current = engine.current;
      if (!current) return;
      const change = describe();
      if (!change) return;
      current.noteLocal(change);
      pushFrom(current);
    });
    const stopCategories = onCustomCategoriesStored((list) => {
      const current = engine.current;
      if (!current) return;
      current.noteCategories(list);
      pushFrom(current);
    });
    return () => {
      live = false;
      stopEvents();
      stopChanges();
      stopCategories();
    };
  }, [ready, begin, round, applyRemote]);

  const choose = useCallback(async () => {
    const next = await invoke<SyncState | null>('sync_choose_folder');
    if (next) begin(next);
  }, [begin]);

  const stop = useCallback(async () => {
    const next = await invoke<SyncState>('sync_stop');
    // What is changed here while sync is off must not be lost when the same folder is chosen again:
    // that next start is a first sync once more, which merges this computer's bookmarks into the
    // folder's instead of making them follow it.
    if (state?.folder) localStorage.removeItem(seededKey(state));
    begins.current++;
    engine.current = null;
    setDevices([]);
    setSyncedAt(null);
    setProblem(null);
    setState(next);
  }, [state]);

  // "刚刚" turns into "1 分钟前" by itself, not only when the next round happens to run.
  const [now, setNow] = useState(() => Date.now());
  const folder = state?.folder ?? null;
  useEffect(() => {
    if (!folder) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, [folder, syncedAt]);

  return { state, devices, syncedAt, problem, now, choose, stop };
}
