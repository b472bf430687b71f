// The board's layouts in the order the header button cycles through them.
export const LAYOUTS = [
  { id: 'cards', label: '卡片', icon: '🎴' },
  { id: 'carousel', label: '轮播', icon: '🎠' },
  { id: 'timeline', label: '时间线', icon: '\u23F1' },
  { id: 'hexagon', label: '蜂巢', icon: '🐝' },
  { id: 'masonry', label: '瀑布流', icon: '🧱' },
  { id: 'grid', label: '网格', icon: '⊞' },
  { id: 'cube', label: '3D立方体', icon: '🎲' },
  { id: 'magazine', label: '杂志', icon: '📰' },
  { id: 'kanban', label: '看板', icon: '📋' },
] as const;

export type LayoutId = (typeof LAYOUTS)[number]['id'];

/** The layout after `current`; an unknown id starts the cycle again. */
export function nextLayout(current: string): LayoutId {
  const index = LAYOUTS.findIndex((l) => l.id === current);
  return LAYOUTS[(index + 1) % LAYOUTS.length].id;
}

/** Label and icon for the header button; any id outside the first eight shows the last entry. */
export function layoutBadge(current: string): { label: string; icon: string } {
  const known = LAYOUTS.slice(0, 8).find((l) => l.id === current) ?? LAYOUTS[8];
  return { label: known.label, icon: known.icon };
}
