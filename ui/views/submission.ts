import type { Bookmark, BookmarkChanges, NewBookmark } from '../data/types';

export interface EditorFields {
  url: string;
  title: string;
  category: string;
  description: string;
  preferred_browser: string;
}

export type Submission =
  | { kind: 'add'; bookmark: Omit<NewBookmark, 'favicon_url'> }
  | { kind: 'update'; id: number; changes: BookmarkChanges };

/**
 * What the editor saves. Texts go as typed (no trimming); an empty title becomes the address and an
 * empty category "默认". An edit always names preferred_browser so that choosing the system default
 * clears a stored browser.
 */
export function deriveSubmission(fields: EditorFields, editing: Bookmark | null): Submission {
  const address = editing ? editing.url : fields.url;
  const title = fields.title || address;
  const category = fields.category || '默认';
  const browser = fields.preferred_browser || undefined;
  if (editing) {
    return {
      kind: 'update',
      id: editing.id,
      changes: { title, category, description: fields.description, preferred_browser: browser },
    };
  }
  return {
    kind: 'add',
    bookmark: { url: fields.url, title, category, description: fields.description, preferred_browser: browser },
  };
}
