// Records exchanged with the host and held by the view layer.

/** One row of table bookmarks, keyed by column name. */
export interface Bookmark {
  id: number;
  title: string;
  url: string;
  favicon_url: string | null;
  category: string;
  description: string | null;
  sort_order: number;
  /**
   * Absent from the records of the board's own list, which never shows them: at 100,000 bookmarks
   * the two texts took some 10 MB. An export and the shared folder read the whole rows (`WholeBookmark`).
   */
  created_at?: string;
  updated_at?: string;
  preferred_browser: string | null;
  /** The last link check's verdict (see data/linkCheck.ts); null or absent: not checked. */
  link_status?: string | null;
  link_checked_at?: string | null;
  /** Where a moved address ends. */
  link_final_url?: string | null;
  /** The bookmark's tags joined by commas, in their order (see data/tags.ts); null: none. */
  tags?: string | null;
  /** Instead of `tags`, as the whole list is read: the tags' ids joined by commas, in their order. */
  tag_ids?: string | null;
}

/** A row with every column, as an export and the shared folder read the list. */
export type WholeBookmark = Bookmark & { created_at: string; updated_at: string };

export interface NewBookmark {
  title: string;
  url: string;
  favicon_url: string;
  category: string;
  description?: string;
  preferred_browser?: string;
  tags?: string[];
}

export interface BookmarkChanges {
  title?: string | null;
  url?: string | null;
  category?: string | null;
  description?: string | null;
  preferred_browser?: string | null;
  /** The whole new list of tags; absent leaves them as they are. */
  tags?: string[];
}

export interface SortOrderEntry {
  id: number;
  sort_order: number;
}

/** One browser found by the host's detect_browsers. */
export interface BrowserInfo {
  name: string;
  path: string;
  icon: string;
}

export interface CategoryDef {
  name: string;
  icon: string;
  color: string;
}

export interface CustomTheme {
  name: string;
  backgroundColor: string;
  cardBackground: string;
  textColor: string;
  accentColor: string;
}
