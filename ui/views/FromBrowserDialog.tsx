import { useState, type MouseEvent } from 'react';
import { BOOKMARKLET } from '../data/bookmarklet';

export interface FromBrowserDialogProps {
  onBack(): void;
  onClose(): void;
}

/** Offers the bookmarklet that adds the page open in the browser, with a copy button and how to use it. */
export function FromBrowserDialog({ onBack, onClose }: FromBrowserDialogProps) {
  const [copied, setCopied] = useState<'ok' | 'failed' | null>(null);
  const copy = () => {
    navigator.clipboard.writeText(BOOKMARKLET).then(
      () => setCopied('ok'),
      (error: unknown) => {
        console.error('复制书签小工具失败:', error);
        setCopied('failed');
      },
    );
  };
  // Pressed here it would only try to add this window's own page: it is for the browser's toolbar.
  const stay = (event: MouseEvent) => event.preventDefault();
  return (
    <div className="from-browser">
      <ol className="from-browser-steps">
        <li>把下面的按钮拖到浏览器的书签栏（或复制代码，新建一个书签，把代码粘贴为网址）。</li>
        <li>在想收藏的网页上点这个书签：Linkhaven 打开填好网址、标题的添加对话框，选中的文字作为描述。</li>
      </ol>
      <div className="from-browser-row">
        <a className="from-browser-link" href={BOOKMARKLET} onClick={stay} title="拖到浏览器的书签栏">
          📌 添加到 Linkhaven
        </a>
        <button type="button" className="transfer-btn from-browser-copy" onClick={copy}>
          📋 复制代码
        </button>
      </div>
      <textarea className="from-browser-code" readOnly rows={3} value={BOOKMARKLET} aria-label="书签小工具代码" />
      {copied && (
        <div className={`transfer-status${copied === 'failed' ? ' transfer-status-error' : ''}`} role="status">
          {copied === 'ok' ? '已复制到剪贴板' : '复制失败，请在上面的代码框中手动复制'}
        </div>
      )}
      <div className="transfer-footer">
        <button type="button" className="transfer-btn" onClick={onBack}>
          返回
        </button>
        <button type="button" className="transfer-btn" onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}
