import { memo } from 'react';
import type { CategoryChip } from '../data/search';

export interface CategoryChipsProps {
  chips: readonly CategoryChip[];
  selected: string | null;
  /** Choosing the selected chip again clears the filter. */
  onToggle(name: string): void;
}

export const CategoryChips = memo(function CategoryChips({ chips, selected, onToggle }: CategoryChipsProps) {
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
    </div>
  );
});
