import type { CategoryDef } from '../data/types';

export const BUILT_IN_CATEGORIES: readonly CategoryDef[] = [
  { name: '工作', icon: '💼', color: '#3b82f6' },
  { name: '学习', icon: '📚', color: '#8b5cf6' },
  { name: '娱乐', icon: '🎮', color: '#ec4899' },
  { name: '社交', icon: '💬', color: '#10b981' },
  { name: '购物', icon: '🛒', color: '#f59e0b' },
  { name: '新闻', icon: '📰', color: '#6366f1' },
  { name: '工具', icon: '🔧', color: '#14b8a6' },
  { name: '设计', icon: '🎨', color: '#a855f7' },
  { name: '开发', icon: '💻', color: '#06b6d4' },
  { name: '其他', icon: '📌', color: '#64748b' },
];

/**
 * Asks for a new category with three prompts. The name is required; icon and colour fall back to
 * their defaults when a prompt is cancelled or left empty, and are otherwise taken as typed.
 */
export function askForCategory(ask: (message: string, defaultValue?: string) => string | null): CategoryDef | null {
  const name = ask('输入新分类名称:');
  if (name === null || name.trim() === '') return null;
  const icon = ask('输入分类图标 (emoji):', '📁');
  const color = ask('输入分类颜色 (hex):', '#3b82f6');
  return { name: name.trim(), icon: icon || '📁', color: color || '#3b82f6' };
}

export const IMPORTED_CATEGORY_ICON = '📁';
export const IMPORTED_CATEGORY_COLOR = '#3b82f6';

/**
 * The custom list with every name it does not know yet appended, with the same defaults a new
 * category gets in the editor. Built-in names and the default category are known already.
 * Answers the same list when nothing is new.
 */
export function withImportedCategories(custom: CategoryDef[], names: string[], defaultName: string): CategoryDef[] {
  const known = new Set([defaultName, ...BUILT_IN_CATEGORIES.map((c) => c.name), ...custom.map((c) => c.name)]);
  const added: CategoryDef[] = [];
  for (const name of names) {
    if (known.has(name)) continue;
    known.add(name);
    added.push({ name, icon: IMPORTED_CATEGORY_ICON, color: IMPORTED_CATEGORY_COLOR });
  }
  return added.length === 0 ? custom : [...custom, ...added];
}
