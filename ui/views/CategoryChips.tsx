import { memo, type ReactNode } from 'react';
import type { CategoryChip } from '../data/search';

export interface CategoryChipsProps {
  chips: readonly CategoryChip[];
  selected: string | null;
  /** Choosing the selected chip again clears the filter. */
  onToggle(name: string): void;
  /** Bookmarks the last link check found broken; their chip shows while there are any. */
  brokenCount?: number;
  brokenOnly?: boolean;
  onToggleBroken?(): void;
  /** More chips after the categories' (the tags'). */
  children?: ReactNode;
}

export const CategoryChips = memo(function CategoryChips({
  chips,
  selected,
  onToggle,
  brokenCount = 0,
  brokenOnly = false,
  onToggleBroken,
  children,
}: CategoryChipsProps) {
  return (
    <div className="category-chips" role="group" aria-label="按分类筛选">
      {chips.map((chip) => {
        const on = chip.name === selected;
        return (
          <button
            key={chip.name}
            type="button"
            className={on ? 'category-chip selected' : 'category-chip'}
            aria-pressed={on}
            title={on ? `显示全部分类` : `只看 ${chip.name}`}
            onClick={() => onToggle(chip.name)}
          >
            <span className="category-chip-icon" aria-hidden="true">
              {chip.icon}
            </span>
            <span className="category-chip-name">{chip.name}</span>
            <span className="category-chip-count">{chip.count}</span>
          </button>
        );
      })}
      {brokenCount > 0 && onToggleBroken && (
        <button
          type="button"
          className={brokenOnly ? 'category-chip broken-links-chip selected' : 'category-chip broken-links-chip'}
          aria-pressed={brokenOnly}
          title={brokenOnly ? '显示全部书签' : '只看上次检查中失效的书签'}
          onClick={onToggleBroken}
        >
          <span className="category-chip-icon" aria-hidden="true">
            🩺
          </span>
          <span className="category-chip-name">失效链接 ({brokenCount})</span>
        </button>
      )}
      {children}
    </div>
  );
});
