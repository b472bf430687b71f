import { memo, useEffect } from 'react';
import { linkBadge, summaryText, type LinkSummary } from '../data/linkCheck';
import type { Bookmark } from '../data/types';
import { announce } from './liveRegion';

/** The small mark on a card whose address is broken, moved or may need a login. */
export const LinkBadge = memo(function LinkBadge({
  bookmark,
}: {
  bookmark: Pick<Bookmark, 'link_status' | 'link_final_url'>;
}) {
  const badge = linkBadge(bookmark);
  if (!badge) return null;
  return (
    <span className={`link-badge link-badge-${badge.kind}`} title={badge.title}>
      {badge.text}
    </span>
  );
});

export interface LinkCheckBarProps {
  checked: number;
  total: number;
  onStop(): void;
}

/** Under the header while a check runs; the board below stays usable. */
export function LinkCheckBar({ checked, total, onStop }: LinkCheckBarProps) {
  // Read out at the start, each quarter and the end, not at every address: the count changes many
  // times a second and a screen reader would queue them all.
  const quarter = total > 0 ? Math.floor((checked * 4) / total) : -1;
  useEffect(() => {
    if (quarter >= 0) announce(`已检查 ${checked} / ${total}`);
    // Only a new quarter is news; the count inside one is not.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [quarter]);
  return (
    <div className="link-check-bar" role="group" aria-label="链接检查进度">
      <progress className="link-check-progress" aria-label="已检查的链接" value={checked} max={Math.max(total, 1)} />
      <span className="link-check-count">
        已检查 {checked} / {total}
      </span>
      <button type="button" className="link-check-stop" onClick={onStop}>
        停止
      </button>
    </div>
  );
}

export interface LinkCheckDialogProps {
  summary: LinkSummary;
  /** How many bookmarks a check would cover: every one, or the current search/filter result. */
  scope: number;
  filtered: boolean;
  running: boolean;
  error: string | null;
  onStart(): void;
  onClose(): void;
}

export function LinkCheckDialog({ summary, scope, filtered, running, error, onStart, onClose }: LinkCheckDialogProps) {
  return (
    <div className="link-check-dialog">
      <p className="link-check-summary">{summaryText(summary)}</p>
      <p className="link-check-scope">
        {filtered ? `将检查当前筛选结果中的 ${scope} 个书签。` : `将检查全部 ${scope} 个书签。`}
        只检查 http 和 https 地址；检查不会删除或修改任何书签。
      </p>
      {error && (
        <p className="link-check-error" role="alert">
          {error}
        </p>
      )}
      <div className="link-check-buttons">
        <button type="button" className="link-check-cancel" onClick={onClose}>
          关闭
        </button>
        <button type="button" className="link-check-start" disabled={running || scope === 0} onClick={onStart}>
          {running ? '正在检查…' : '开始检查'}
        </button>
      </div>
    </div>
  );
}
