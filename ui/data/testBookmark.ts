import type { WholeBookmark } from './types';

/**
 * For tests: a stored bookmark with every column set, `fields` over the defaults. Title and address
 * follow the id, so rows made with different ids stay apart.
 */
export function storedBookmark(id: number, fields: Partial<WholeBookmark> = {}): WholeBookmark {
  return {
    id,
    title: `站点${id}`,
    url: `https://s${id}.example/`,
    favicon_url: '',
    category: '工作',
    description: null,
    sort_order: 0,
    created_at: '',
    updated_at: '',
    preferred_browser: null,
    ...fields,
  };
}
