// What the sortable board needs from the ordering that App owns: the dragged card for the overlay
// and the drag handlers. App's useOrdering provides it.

export type BookmarkId = number;

export interface Ordering {
  activeId: BookmarkId | null;
  handleDragStart(event: { active: { id: string | number } }): void;
  handleDragEnd(event: { active: { id: string | number }; over: { id: string | number } | null }): void;
  handleSortByCategory(): Promise<void>;
}
