import { memo, useRef, type CSSProperties, type MouseEvent, type PointerEvent, type Ref } from 'react';
import type { Bookmark } from '../data/types';
import { invoke } from '../data/invoke';
import { FaviconImage } from './FaviconImage';
import { errorText } from '../data/errorText';
import { hostLine } from './url';
import { LinkBadge } from './LinkCheck';
import { CardTags } from './TagChips';

/** What the drag-and-drop wrapper hands a card; absent while the board is not sortable. */
export interface SortableBinding {
  setNodeRef: Ref<HTMLDivElement> | ((node: HTMLElement | null) => void);
  setActivatorNodeRef: Ref<HTMLButtonElement> | ((node: HTMLElement | null) => void);
  attributes?: Record<string, unknown>;
  listeners?: Record<string, unknown>;
  /** CSS transform text, or undefined when the card is not displaced. */
  transform?: string;
  /** CSS transition text, or undefined outside a drag. */
  transition?: string;
  isDragging: boolean;
}

export interface BookmarkCardProps {
  bookmark: Bookmark;
  onEdit(bookmark: Bookmark): void;
  onDelete(id: number): void;
  onViewNote(note: string): void;
  layout: string;
  sortable?: SortableBinding;
  /** The handle stays but starts nothing, and says why. */
  dragDisabled?: boolean;
  /** Explicit grid line and column, for the layouts whose cards do not flow in list order. */
  gridRow?: number;
  gridColumn?: number;
}

const RESTING_TRANSITION = 'transform 500ms cubic-bezier(0.25, 0.46, 0.45, 0.94)';

export function cardClass(layout: string): string {
  return layout === 'cards' ? 'bookmark-card' : `bookmark-card bookmark-card-${layout}`;
}

/** Ids of the lines that describe a card to a screen reader: its host and its category. */
export function cardLabelIds(id: number): { host: string; category: string } {
  return { host: `bookmark-${id}-host`, category: `bookmark-${id}-category` };
}

export function deleteQuestion(title: string): string {
  return `确定要删除 "${title}" 吗？`;
}

/** Opens the address in the bookmark's own browser when it has one, else in the system default. */
export async function openBookmark(bookmark: Bookmark): Promise<void> {
  try {
    if (bookmark.preferred_browser) {
      await invoke('open_with_browser', { url: bookmark.url, browserPath: bookmark.preferred_browser });
    } else {
      await invoke('plugin:opener|open_url', { url: bookmark.url });
    }
  } catch (error) {
    console.error('打开链接失败:', error);
    alert(`无法打开链接: ${bookmark.url}\n\n错误信息: ${errorText(error)}`);
  }
}

// The card's own buttons act on the card, not the address: a press on any of them never opens it.
const onActions = (event: PointerEvent) => !!(event.target as Element | null)?.closest?.('.bookmark-actions, .view-note-btn');

const stop = (event: MouseEvent | PointerEvent) => {
  event.stopPropagation();
  event.preventDefault();
};

export const BookmarkCard = memo(function BookmarkCard({
  bookmark,
  onEdit,
  onDelete,
  onViewNote,
  layout,
  sortable,
  dragDisabled = false,
  gridRow,
  gridColumn,
}: BookmarkCardProps) {
  const dragging = sortable?.isDragging ?? false;
  const style: CSSProperties = {
    transition: sortable?.transition ?? RESTING_TRANSITION,
    opacity: dragging ? 0.2 : 1,
    zIndex: dragging ? 999 : 1,
  };
  if (sortable?.transform) style.transform = sortable.transform;
  if (gridRow !== undefined) style.gridRow = gridRow;
  if (gridColumn !== undefined) style.gridColumn = gridColumn;

  // A card opens on the release of a press that began on it, with any pointer button, away from the
  // action buttons (they act on the card, not the address). A release that ends a drag never opens:
  // the drag began on a handle, or on another board that a reload has since replaced, wherever the
  // pointer happens to be when it lets go.
  const pressed = useRef<number | null>(null);
  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    pressed.current = onActions(event) ? null : event.pointerId;
  };
  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    const pressedHere = pressed.current === event.pointerId;
    pressed.current = null;
    if (pressedHere && !onActions(event)) void openBookmark(bookmark);
  };
  const onPointerCancel = () => {
    pressed.current = null;
  };

  const description = bookmark.description ?? '';
  const labels = cardLabelIds(bookmark.id);
  const described = [labels.host, labels.category, sortable?.attributes?.['aria-describedby']].filter(Boolean).join(' ');

  return (
    <div
      ref={sortable?.setNodeRef as Ref<HTMLDivElement> | undefined}
      role="group"
      aria-roledescription="书签"
      {...sortable?.attributes}
      aria-label={bookmark.title}
      aria-describedby={described}
      tabIndex={0}
      data-bookmark-id={bookmark.id}
      aria-keyshortcuts="Enter E Delete N"
      className={cardClass(layout)}
      style={style}
      onPointerDown={onPointerDown}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    >
      <div className="bookmark-card-content">
        {description !== '' && (
          <button
            className="view-note-btn"
            tabIndex={-1}
            title="查看备注"
            aria-label="查看备注"
            onClick={(event) => {
              stop(event);
              onViewNote(description);
            }}
          >
            📝
          </button>
        )}
        <div className="bookmark-card-header">
          <FaviconImage url={bookmark.url} title={bookmark.title} />
          <div className="bookmark-actions">
            <button
              className="action-btn edit-btn"
              tabIndex={-1}
              title="编辑"
              aria-label="编辑"
              onClick={(event) => {
                stop(event);
                onEdit(bookmark);
              }}
            >
              ✏️
            </button>
            <button
              ref={sortable?.setActivatorNodeRef as Ref<HTMLButtonElement> | undefined}
              {...sortable?.listeners}
              className={dragDisabled ? 'action-btn drag-btn drag-disabled' : 'action-btn drag-btn'}
              tabIndex={-1}
              title={dragDisabled ? '筛选时无法拖动排序' : '拖动排序'}
              aria-label={dragDisabled ? '筛选时无法拖动排序' : '拖动排序'}
              onClick={(event) => event.stopPropagation()}
            >
              ⋮⋮
            </button>
            <button
              className="action-btn delete-btn"
              tabIndex={-1}
              title="删除"
              aria-label="删除"
              onClick={(event) => {
                stop(event);
                if (confirm(deleteQuestion(bookmark.title))) onDelete(bookmark.id);
              }}
            >
              🗑️
            </button>
          </div>
        </div>
        <div className="bookmark-card-body">
          <h3 className="bookmark-title" title={bookmark.title}>
            {bookmark.title}
          </h3>
          <p className="bookmark-url" id={labels.host} title={bookmark.url}>
            {hostLine(bookmark.url)}
          </p>
          {description !== '' && <p className="bookmark-description">{description}</p>}
          <CardTags bookmark={bookmark} />
        </div>
        <div className="bookmark-card-footer">
          <span className="bookmark-category" id={labels.category} title={bookmark.category}>
            {bookmark.category}
          </span>
          <LinkBadge bookmark={bookmark} />
        </div>
      </div>
    </div>
  );
});
