import { useState } from 'react';
import { failureText } from '../data/errorText';
import type { RecoveryReport } from '../data/recovery';
import { recoveryMessage } from '../data/recovery';
import { ModalFrame } from './Shell';

export interface RecoveryNoticeProps {
  report: RecoveryReport;
  onOpenFolder(): Promise<void>;
  onClose(): void;
}

/** The one message after the host mended a damaged database: what came back from where. */
export function RecoveryNotice({ report, onOpenFolder, onClose }: RecoveryNoticeProps) {
  const message = recoveryMessage(report);
  const [openError, setOpenError] = useState<string | null>(null);
  const openFolder = () => {
    setOpenError(null);
    onOpenFolder().catch((error: unknown) => setOpenError(failureText('无法打开备份文件夹', error)));
  };
  return (
    <ModalFrame title={message.title} onClose={onClose}>
      <div className="recovery-notice">
        {message.lines.map((line) => (
          <p key={line} className="recovery-line">
            {line}
          </p>
        ))}
        {openError && (
          <p className="transfer-status transfer-status-error" role="alert">
            {openError}
          </p>
        )}
        <div className="transfer-footer">
          {message.nothingSaved && (
            <button type="button" className="transfer-btn" onClick={openFolder}>
              打开备份文件夹
            </button>
          )}
          <button type="button" className="transfer-btn transfer-btn-primary" onClick={onClose}>
            知道了
          </button>
        </div>
      </div>
    </ModalFrame>
  );
}
