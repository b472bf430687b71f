import { useState } from 'react';
import { failureText } from '../data/errorText';
import { ago, deviceLabel, syncStatusText, type SyncView } from '../sync/useSync';

export interface SyncDialogProps {
  sync: SyncView;
  onClose(): void;
}

/** The "同步" settings: which folder, which computers were seen there, and a way to stop. */
export function SyncDialog({ sync, onClose }: SyncDialogProps) {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const folder = sync.state?.folder ?? null;
  const status = syncStatusText(sync, sync.now);

  const run = async (work: () => Promise<void>, text: string) => {
    setBusy(true);
    setFailure(null);
    try {
      await work();
    } catch (error) {
      console.error(`${text}:`, error);
      setFailure(failureText(text, error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="sync-settings">
      <p className="sync-explain">
        选择一个已经在电脑之间同步的文件夹（网盘、同步工具或共享文件夹），书签、标签、顺序和分类会通过它在电脑之间保持一致。主题、布局和计时器只留在这台电脑上。
      </p>
      <p className="sync-folder">{folder ? `同步文件夹: ${folder}` : '同步未开启'}</p>
      {status && (
        <p className="sync-state" role="status">
          {status}
        </p>
      )}
      {folder && sync.devices.length > 0 && (
        <ul className="sync-devices" aria-label="设备">
          {sync.devices.map((device) => (
            <li key={device.device}>
              {deviceLabel(device)} · 最后改动 {ago(device.modified, sync.now)}
            </li>
          ))}
        </ul>
      )}
      {failure && (
        <div className="transfer-status transfer-status-error" role="alert">
          {failure}
        </div>
      )}
      <div className="transfer-actions">
        <button type="button" className="transfer-action" disabled={busy} onClick={() => void run(sync.choose, '无法选择同步文件夹')}>
          {folder ? '更换同步文件夹' : '选择同步文件夹'}
        </button>
        {folder && (
          <button type="button" className="transfer-action" disabled={busy} onClick={() => void run(sync.stop, '无法停止同步')}>
            停止同步
          </button>
        )}
      </div>
      <div className="transfer-footer">
        <button type="button" className="transfer-btn" disabled={busy} onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}
