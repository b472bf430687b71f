import { useId, useRef, type CSSProperties, type ReactNode } from 'react';
import type { Bookmark } from '../data/types';
import { useDialogKeyboard } from './dialogKeyboard';
import { FailureMessage } from './FailureMessage';
import { layoutBadge } from './layouts';

export function InitialisingScreen() {
  return (
    <div className="app-loading" role="status">
      <div className="loader" aria-hidden="true" />
      <p>正在初始化数据库...</p>
    </div>
  );
}

export interface AppHeaderProps {
  layout: string;
  /** The timer slot, drawn by the caller only while a timer date is set. */
  timer: ReactNode;
  /** The search field, drawn before the buttons. */
  search?: ReactNode;
  onNextLayout(): void;
  onOpenThemes(): void;
  onOpenTimer(): void;
  onSortByCategory(): void;
  onOpenTransfer(): void;
  onOpenLinkCheck(): void;
  onOpenBulkTitles?(): void;
  onOpenSync?(): void;
  /** The sync's state in a few words ("已同步 · 2 台设备 · 刚刚"); absent while sync is off. */
  syncStatus?: string | null;
  onOpenProjectPage(): void;
  onAdd(): void;
}

const LEFT_GROUP: CSSProperties = { display: 'flex', alignItems: 'center', gap: '12px' };

export function AppHeader(props: AppHeaderProps) {
  const badge = layoutBadge(props.layout);
  return (
    <header className="app-header">
      <div style={LEFT_GROUP}>
        <h1 className="app-title">Linkhaven</h1>
        {props.timer}
      </div>
      {props.search}
      <div className="app-actions">
        <button
          className="theme-toggle"
          title={`当前布局: ${badge.label}`}
          aria-label={`切换布局，当前布局: ${badge.label}`}
          onClick={props.onNextLayout}>
          {badge.icon}
        </button>
        <button className="theme-toggle" title="切换主题" aria-label="切换主题" onClick={props.onOpenThemes}>
          🎨
        </button>
        <button className="theme-toggle" title="设置计时器" aria-label="设置计时器" onClick={props.onOpenTimer}>
          ⏱️
        </button>
        <button className="theme-toggle" title="按分类排序" aria-label="按分类排序" onClick={props.onSortByCategory}>
          🔤
        </button>
        <button className="theme-toggle" title="导入/导出" aria-label="导入/导出" onClick={props.onOpenTransfer}>
          📥
        </button>
        <button className="theme-toggle" title="检查失效链接" aria-label="检查失效链接" onClick={props.onOpenLinkCheck}>
          🩺
        </button>
        {props.onOpenBulkTitles && (
          <button
            className="theme-toggle"
            title="补全网页标题"
            aria-label="补全网页标题"
            onClick={props.onOpenBulkTitles}
          >
            📝
          </button>
        )}
        {props.onOpenSync && (
          <button className="theme-toggle" title="同步" aria-label="同步" onClick={props.onOpenSync}>
            🔄
          </button>
        )}
        {props.syncStatus && (
          <span className="sync-status" role="status">
            {props.syncStatus}
          </span>
        )}
        <button className="github-btn" aria-label="打开项目主页" onClick={props.onOpenProjectPage}>
          <svg viewBox="0 0 16 16" width="20" height="20" fill="currentColor" aria-hidden="true">
            <path d="M8 0C3.58 0 0 3.58 0 8c0 3.54 2.29 6.53 5.47 7.59.4.07.55-.17.55-.38 0-.19-.01-.82-.01-1.49-2.01.37-2.53-.49-2.69-.94-.09-.23-.48-.94-.82-1.13-.28-.15-.68-.52-.01-.53.63-.01 1.08.58 1.23.82.72 1.21 1.87.87 2.33.66.07-.52.28-.87.51-1.07-1.78-.2-3.64-.89-3.64-3.95 0-.87.31-1.59.82-2.15-.08-.2-.36-1.02.08-2.12 0 0 .67-.21 2.2.82.64-.18 1.32-.27 2-.27.68 0 1.36.09 2 .27 1.53-1.04 2.2-.82 2.2-.82.44 1.1.16 1.92.08 2.12.51.56.82 1.27.82 2.15 0 3.07-1.87 3.75-3.65 3.95.29.25.54.73.54 1.48 0 1.07-.01 1.93-.01 2.2 0 .21.15.46.55.38A8.013 8.013 0 0016 8c0-4.42-3.58-8-8-8z" />
          </svg>
        </button>
        <button className="add-bookmark-btn" title="添加书签" aria-label="添加书签" onClick={props.onAdd}>
          +
        </button>
      </div>
    </header>
  );
}

export interface ContentAreaProps {
  /** Why changes cannot be saved right now, shown until they can. */
  notice?: string | null;
  error: string | null;
  /** The stored bookmark the error is about (an address stored already), with a way to edit it. */
  errorBookmark?: Bookmark | null;
  onEditBookmark?(bookmark: Bookmark): void;
  loading: boolean;
  bookmarks: Bookmark[];
  /** Set while a search or category filter hides every bookmark: clears the filter. */
  onClearFilter?: () => void;
  /** The board, built only when there are cards to show. */
  board: () => ReactNode;
  /** While a damaged database is being mended, or its message is up: an empty list means nothing yet. */
  holdEmpty?: boolean;
}

/** The banner when there is an error, above exactly one of: loading, empty state, board. */
export function ContentArea({
  notice,
  error,
  errorBookmark,
  onEditBookmark,
  loading,
  bookmarks,
  onClearFilter,
  board,
  holdEmpty,
}: ContentAreaProps) {
  let body: ReactNode;
  if (loading) {
    body = (
      <div className="loading-container" role="status">
        <div className="loader" aria-hidden="true" />
        <p>加载中...</p>
      </div>
    );
  } else if (bookmarks.length === 0 && (error || holdEmpty)) {
    // A list that failed to read is not an empty collection: the banner says why, and nothing
    // invites adding into a file that could not be read.
    body = null;
  } else if (bookmarks.length === 0) {
    body = (
      <div className="empty-state">
        <div className="empty-icon" aria-hidden="true">
          📚
        </div>
        <h2>还没有书签</h2>
        <p>点击上方"添加书签"按钮开始收藏您喜欢的网站</p>
      </div>
    );
  } else if (onClearFilter) {
    body = (
      <div className="no-match">
        <div className="no-match-icon" aria-hidden="true">
          🔍
        </div>
        <p>没有匹配的书签</p>
        <button type="button" className="no-match-clear" onClick={onClearFilter}>
          清除筛选
        </button>
      </div>
    );
  } else {
    body = board();
  }
  return (
    <div className="app-content">
      {notice && (
        <div className="save-blocked-banner" role="status">
          {notice}
        </div>
      )}
      {error && (
        <div className="error-banner">
          ⚠️ <FailureMessage text={error} bookmark={errorBookmark} onEditBookmark={onEditBookmark} />
        </div>
      )}
      {body}
    </div>
  );
}

export type ModalKind =
  | 'sync'
  | 'bookmark'
  | 'theme'
  | 'themeEditor'
  | 'timer'
  | 'viewNote'
  | 'transfer'
  | 'backups'
  | 'linkCheck'
  | 'bulkTitles'
  | 'fromBrowser'
  | 'tags';

export function modalTitle(kind: string, editing: boolean): string {
  switch (kind) {
    case 'theme':
      return '选择主题';
    case 'themeEditor':
      return '自定义主题';
    case 'timer':
      return '设置计时器';
    case 'viewNote':
      return '查看备注';
    case 'transfer':
      return '导入/导出';
    case 'backups':
      return '备份与恢复';
    case 'linkCheck':
      return '检查失效链接';
    case 'bulkTitles':
      return '补全网页标题';
    case 'fromBrowser':
      return '从浏览器添加';
    case 'tags':
      return '管理标签';
    case 'sync':
      return '同步';
    default:
      return editing ? '编辑书签' : '添加书签';
  }
}

export const OVERLAY: CSSProperties = {
  position: 'fixed',
  top: 0,
  left: 0,
  right: 0,
  bottom: 0,
  background: 'rgba(0,0,0,0.5)',
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  zIndex: 1000,
  padding: '20px',
};

export const PANEL: CSSProperties = {
  padding: '24px',
  borderRadius: '12px',
  minWidth: '400px',
  maxWidth: '500px',
  maxHeight: '90vh',
  overflowY: 'auto',
};

export interface ModalFrameProps {
  title: string;
  /** What Escape does: the same as the body's own cancel or close button. */
  onClose(): void;
  children: ReactNode;
}

/**
 * The one dialog frame. It has no close control of its own: each body closes it with its buttons, or
 * Escape. Its colours come from the stylesheet, which follows the theme on the page.
 */
export function ModalFrame({ title, onClose, children }: ModalFrameProps) {
  const panel = useRef<HTMLDivElement>(null);
  useDialogKeyboard(panel, title, onClose);
  const heading = useId();
  return (
    <div style={OVERLAY}>
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby={heading} className="modal-panel" style={PANEL}>
        <h2 id={heading} style={{ marginBottom: '20px' }}>
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}
