import { bookmarkTags } from '../data/tags';
import type { Bookmark, BookmarkChanges, NewBookmark } from '../data/types';

export interface EditorFields {
  url: string;
  title: string;
  category: string;
  description: string;
  preferred_browser: string;
  /** The tags chosen in the tag field; absent means none. */
  tags?: readonly string[];
}

export type Submission =
  | { kind: 'add'; bookmark: Omit<NewBookmark, 'favicon_url'> }
  | { kind: 'update'; id: number; changes: BookmarkChanges };

/**
 * What the editor saves. Texts go as typed (no trimming); an empty title becomes the address and an
 * empty category "默认". An edit always names preferred_browser so that choosing the system default
 * clears a stored browser. An edit names its tags only when they differ from the stored ones, so
 * an edit that leaves them alone writes no tag rows.
 */
export function deriveSubmission(fields: EditorFields, editing: Bookmark | null): Submission {
  const address = editing ? editing.url : fields.url;
  const title = fields.title || address;
  const category = fields.category || '默认';
  const browser = fields.preferred_browser || undefined;
  const tags = [...(fields.tags ?? [])];
  if (editing) {
    const changes: BookmarkChanges = { title, category, description: fields.description, preferred_browser: browser };
    if (tags.join(',') !== bookmarkTags(editing).join(',')) changes.tags = tags;
    return { kind: 'update', id: editing.id, changes };
  }
  const bookmark: Omit<NewBookmark, 'favicon_url'> = {
    url: fields.url,
    title,
    category,
    description: fields.description,
    preferred_browser: browser,
  };
  if (tags.length > 0) bookmark.tags = tags;
  return { kind: 'add', bookmark };
}
