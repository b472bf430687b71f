import { useCallback, useEffect, useRef, useState } from 'react';
import type { BackupInfo, BackupKind } from '../data/backups';
import type { ImportPhase as StorePhase } from '../data/bookmarkTransfer';
import { failureText } from '../data/errorText';
import { useAnnounce } from './liveRegion';

export type ImportPhase = StorePhase | 'reload';
export interface ImportProgress {
  phase: ImportPhase;
  /** How many links or rows the phase deals with; 0 while not yet known. */
  count: number;
}

/** What the dialog can ask for; the caller wires each to the data layer and the board. */
export interface TransferActions {
  /**
   * Null when the user cancelled the file dialog; otherwise the summary line. Rejects with the
   * signal's reason, having stored nothing, once the signal aborts.
   */
  importFile(onProgress: (progress: ImportProgress) => void, signal: AbortSignal): Promise<string | null>;
  /** Null when the user cancelled the file dialog. */
  exportFile(): Promise<{ path: string; count: number } | null>;
  listBackups(): Promise<BackupInfo[]>;
  backupNow(): Promise<BackupInfo>;
  /** Answers the name of the backup that keeps the replaced data. */
  restoreBackup(name: string): Promise<string>;
}

type Status = { kind: 'ok' | 'error'; text: string } | null;

function StatusLine({ status }: { status: Status }) {
  useAnnounce(status?.text);
  if (!status) return null;
  return (
    <div className={`transfer-status${status.kind === 'error' ? ' transfer-status-error' : ''}`} role="status">
      {status.text}
    </div>
  );
}

const PHASES: Record<ImportPhase, { share: number; label: (count: number) => string }> = {
  parse: { share: 15, label: (n) => (n > 0 ? `正在解析书签文件… 已读到 ${n} 个链接` : '正在解析书签文件…') },
  write: { share: 70, label: (n) => `正在写入 ${n} 个书签…` },
  reload: { share: 95, label: () => '正在刷新书签列表…' },
};

export const IMPORT_STOPPED = '已停止导入，没有导入任何书签';

export function ImportProgressBar({ progress, onStop }: { progress: ImportProgress; onStop?: () => void }) {
  const phase = PHASES[progress.phase];
  return (
    <div className="transfer-progress-block">
      <div className="transfer-progress-head">
        <p className="transfer-progress-label">{phase.label(progress.count)}</p>
        {onStop && (
          <button type="button" className="transfer-btn transfer-stop" onClick={onStop}>
            停止
          </button>
        )}
      </div>
      <div
        className="transfer-progress"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={phase.share}
      >
        <div className="transfer-progress-bar" style={{ width: `${phase.share}%` }} />
      </div>
    </div>
  );
}

export interface TransferMenuProps {
  actions: TransferActions;
  onOpenBackups(): void;
  /** The bookmarklet that adds the page open in the browser. */
  onOpenFromBrowser?(): void;
  onClose(): void;
}

/** The three ways in and out: import a bookmark file, export one, and the backups. */
export function TransferMenu({ actions, onOpenBackups, onOpenFromBrowser, onClose }: TransferMenuProps) {
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const mounted = useMounted();
  const stopping = useRef<AbortController | null>(null);
  // A dialog closed some other way (the window's Escape) stops its import too.
  useEffect(() => () => stopping.current?.abort(), []);

  const run = useCallback(
    async (work: () => Promise<Status>, failure: string) => {
      setBusy(true);
      setStatus(null);
      try {
        const outcome = await work();
        if (mounted.current) setStatus(outcome);
      } catch (error) {
        if (wasStopped(error)) {
          if (mounted.current) setStatus({ kind: 'ok', text: IMPORT_STOPPED });
          return;
        }
        console.error(`${failure}:`, error);
        if (mounted.current) setStatus({ kind: 'error', text: failureText(failure, error) });
      } finally {
        if (mounted.current) {
          setBusy(false);
          setProgress(null);
        }
      }
    },
    [mounted],
  );

  const importFile = () =>
    run(async () => {
      const stop = new AbortController();
      stopping.current = stop;
      try {
        const summary = await actions.importFile((p) => mounted.current && setProgress(p), stop.signal);
        return summary === null ? null : { kind: 'ok', text: summary };
      } finally {
        stopping.current = null;
      }
    }, '导入失败');

  const exportFile = () =>
    run(async () => {
      const saved = await actions.exportFile();
      return saved === null ? null : { kind: 'ok', text: `已导出 ${saved.count} 个书签到 ${saved.path}` };
    }, '导出失败');

  return (
    <div>
      {progress ? (
        <ImportProgressBar
          progress={progress}
          // The reload after the write comes once everything is stored: nothing is left to stop.
          onStop={progress.phase === 'reload' ? undefined : () => stopping.current?.abort()}
        />
      ) : (
        <div className="transfer-actions">
          <button type="button" className="transfer-action transfer-action-import" disabled={busy} onClick={importFile}>
            从浏览器书签文件导入
          </button>
          <button type="button" className="transfer-action transfer-action-export" disabled={busy} onClick={exportFile}>
            导出为书签文件
          </button>
          <button type="button" className="transfer-action transfer-action-backups" disabled={busy} onClick={onOpenBackups}>
            备份与恢复
          </button>
          {onOpenFromBrowser && (
            <button
              type="button"
              className="transfer-action transfer-action-browser"
              disabled={busy}
              onClick={onOpenFromBrowser}
            >
              从浏览器添加
            </button>
          )}
        </div>
      )}
      <StatusLine status={status} />
      <div className="transfer-footer">
        <button type="button" className="transfer-btn" disabled={busy} onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}

const KIND_LABELS: Record<BackupKind, string> = {
  daily: '每日备份',
  manual: '手动备份',
  beforeRestore: '恢复前备份',
};

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export interface BackupManagerProps {
  actions: TransferActions;
  onBack(): void;
  onClose(): void;
}

/** The list of backups with "立即备份" and a confirmed "恢复" per copy. */
export function BackupManager({ actions, onBack, onClose }: BackupManagerProps) {
  const [backups, setBackups] = useState<BackupInfo[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const mounted = useMounted();

  const refresh = useCallback(async () => {
    try {
      const list = await actions.listBackups();
      if (mounted.current) setBackups(list);
    } catch (error) {
      console.error('读取备份列表失败:', error);
      if (mounted.current) {
        setBackups([]);
        setStatus({ kind: 'error', text: failureText('读取备份列表失败', error) });
      }
    }
  }, [actions, mounted]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  const act = async (work: () => Promise<string | null>, failure: string) => {
    setBusy(true);
    setStatus(null);
    try {
      const text = await work();
      if (mounted.current && text) setStatus({ kind: 'ok', text });
    } catch (error) {
      console.error(`${failure}:`, error);
      if (mounted.current) setStatus({ kind: 'error', text: failureText(failure, error) });
    } finally {
      await refresh();
      if (mounted.current) setBusy(false);
    }
  };

  const backupNow = () =>
    act(async () => {
      const made = await actions.backupNow();
      return `已备份 ${made.bookmarks ?? 0} 个书签（${made.createdAt}）`;
    }, '备份失败');

  const restore = (backup: BackupInfo) =>
    act(async () => {
      if (!confirm(`确定要恢复 ${backup.createdAt} 的备份吗？\n当前的书签会先另存为一份备份，不会丢失。`)) return null;
      await actions.restoreBackup(backup.name);
      return `已恢复 ${backup.createdAt} 的备份；恢复前的书签已另存为一份备份。`;
    }, '恢复失败');

  return (
    <div>
      <div className="backup-toolbar">
        <span className="backup-hint">每天启动时自动备份，保留最近 7 份。</span>
        <button type="button" className="transfer-btn transfer-btn-primary" disabled={busy} onClick={backupNow}>
          立即备份
        </button>
      </div>
      <StatusLine status={status} />
      {backups === null ? (
        <p className="backup-empty">加载中...</p>
      ) : backups.length === 0 ? (
        <p className="backup-empty">还没有备份</p>
      ) : (
        <ul className="backup-list">
          {backups.map((backup) => (
            <li key={backup.name} className="backup-row" data-name={backup.name}>
              <div className="backup-row-main">
                <div className="backup-row-date">{backup.createdAt}</div>
                <div className="backup-row-meta">
                  {KIND_LABELS[backup.kind] ?? backup.kind} · {formatSize(backup.size)} ·{' '}
                  {backup.bookmarks === null ? '无法读取' : `${backup.bookmarks} 个书签`}
                </div>
                {!backup.intact && <div className="backup-row-damaged">⚠️ 未通过完整性检查，不能用于恢复</div>}
              </div>
              <button
                type="button"
                className="transfer-btn backup-restore-btn"
                disabled={busy || backup.bookmarks === null || !backup.intact}
                onClick={() => void restore(backup)}
              >
                恢复
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="transfer-footer">
        <button type="button" className="transfer-btn" disabled={busy} onClick={onBack}>
          返回
        </button>
        <button type="button" className="transfer-btn" disabled={busy} onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}

// An abort's reason is a DOMException named so; which realm made it varies, so its class is not asked.
const wasStopped = (error: unknown) =>
  typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';

/** False once the dialog has closed, so late answers do not touch a gone component. */
function useMounted() {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
