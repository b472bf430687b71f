import { createContext, memo, useContext, type MouseEvent, type PointerEvent } from 'react';
import { bookmarkTags, tagKey, type TagCount } from '../data/tags';
import type { Bookmark } from '../data/types';

/**
 * What a click on a card's tag does (filter the board by it). Handed down by context rather than
 * through every board and card wrapper: the callback never changes, so no card re-renders for it.
 */
export const TagClickContext = createContext<((key: string) => void) | null>(null);

/** Tags shown on a card; the rest are counted on a "+N" chip. */
export const CARD_TAGS_SHOWN = 3;

const stop = (event: MouseEvent | PointerEvent) => {
  event.stopPropagation();
  event.preventDefault();
};

/** A card's tags as small "#tag" chips. A press on one filters the board; it never opens the card. */
export function CardTags({ bookmark }: { bookmark: Bookmark }) {
  const onTag = useContext(TagClickContext);
  const tags = bookmarkTags(bookmark);
  if (tags.length === 0) return null;
  const shown = tags.slice(0, CARD_TAGS_SHOWN);
  const rest = tags.slice(CARD_TAGS_SHOWN);
  return (
    <div className="bookmark-tags">
      {shown.map((tag) => (
        <button
          key={tag}
          type="button"
          className="bookmark-tag"
          tabIndex={-1}
          title={`只看标签 #${tag}`}
          onPointerDown={(event) => event.stopPropagation()}
          onPointerUp={(event) => {
            stop(event);
            onTag?.(tagKey(tag));
          }}
          onClick={stop}
        >
          #{tag}
        </button>
      ))}
      {rest.length > 0 && (
        <span className="bookmark-tag bookmark-tag-more" title={rest.map((tag) => `#${tag}`).join(' ')}>
          +{rest.length}
        </span>
      )}
    </div>
  );
}

/** Tags in the chip row; the rest are behind "更多…". */
export const ROW_TAGS_SHOWN = 12;

export interface TagRowProps {
  tags: readonly TagCount[];
  selected: string | null;
  onToggle(key: string): void;
  onMore(): void;
}

/** The tags in use, most used first, as chips beside the categories. */
export const TagRow = memo(function TagRow({ tags, selected, onToggle, onMore }: TagRowProps) {
  if (tags.length === 0) return null;
  const shown = tags.slice(0, ROW_TAGS_SHOWN);
  // The chosen tag stays visible even when it is not among the most used.
  const chosen = selected !== null && !shown.some((tag) => tag.key === selected) ? tags.find((tag) => tag.key === selected) : undefined;
  if (chosen) shown.push(chosen);
  return (
    <>
      {shown.map((tag) => {
        const on = tag.key === selected;
        return (
          <button
            key={tag.key}
            type="button"
            className={on ? 'category-chip tag-chip selected' : 'category-chip tag-chip'}
            aria-pressed={on}
            title={on ? '显示全部标签' : `只看标签 #${tag.name}`}
            onClick={() => onToggle(tag.key)}
          >
            <span className="category-chip-name">#{tag.name}</span>
            <span className="category-chip-count">{tag.count}</span>
          </button>
        );
      })}
      <button type="button" className="category-chip tag-chip-more" title="全部标签与管理" onClick={onMore}>
        <span className="category-chip-name">{tags.length > ROW_TAGS_SHOWN ? '更多…' : '管理标签'}</span>
      </button>
    </>
  );
});
