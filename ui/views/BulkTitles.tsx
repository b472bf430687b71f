// Titles for bookmarks that came in bare: the dialog that starts it and the bar that follows it.
export interface BulkTitlesDialogProps {
  /** Bookmarks in scope whose title is still their address. */
  bare: number;
  filtered: boolean;
  running: boolean;
  onStart(): void;
  onClose(): void;
}

export function BulkTitlesDialog({ bare, filtered, running, onStart, onClose }: BulkTitlesDialogProps) {
  return (
    <div className="link-check-dialog bulk-titles-dialog">
      <p className="link-check-summary bulk-titles-scope">
        {filtered ? `当前筛选结果中有 ${bare} 个书签的标题还是网址。` : `有 ${bare} 个书签的标题还是网址。`}
      </p>
      <p className="link-check-scope">
        将在后台打开这些网页，用网页标题替换网址标题，并填写空白的描述；不改动其他内容。
      </p>
      <div className="link-check-buttons">
        <button type="button" className="link-check-cancel" onClick={onClose}>
          关闭
        </button>
        <button type="button" className="link-check-start bulk-titles-start" disabled={running || bare === 0} onClick={onStart}>
          {running ? '正在获取…' : '获取标题'}
        </button>
      </div>
    </div>
  );
}

export interface BulkTitlesBarProps {
  running: boolean;
  done: number;
  total: number;
  updated: number;
  failed: number;
  onStop(): void;
  onDismiss(): void;
}

/** Under the header while titles are fetched, and once with the outcome; the board stays usable. */
export function BulkTitlesBar({ running, done, total, updated, failed, onStop, onDismiss }: BulkTitlesBarProps) {
  if (running) {
    return (
      <div className="link-check-bar bulk-titles-bar" role="status">
        <progress className="link-check-progress" value={done} max={Math.max(total, 1)} />
        <span className="bulk-titles-count">
          已更新 {done} / {total}
        </span>
        <button type="button" className="link-check-stop" onClick={onStop}>
          停止
        </button>
      </div>
    );
  }
  return (
    <div className="link-check-bar bulk-titles-bar" role="status">
      <span className="bulk-titles-count">
        {total === 0
          ? '没有标题还是网址的书签。'
          : `已为 ${updated} 个书签填上网页标题${failed > 0 ? `，${failed} 个网页无法获取` : ''}${done < total ? `，${total - done} 个未处理` : ''}。`}
      </span>
      <button type="button" className="link-check-stop" onClick={onDismiss}>
        关闭
      </button>
    </div>
  );
}
