import type { Bookmark } from '../data/types';

export interface FailureMessageProps {
  text: string;
  /** The stored bookmark the failed change collided with: named, with a way to edit it instead. */
  bookmark?: Bookmark | null;
  onEditBookmark?(bookmark: Bookmark): void;
}

/** A failure's text, and when an address was stored already, which bookmark holds it. */
export function FailureMessage({ text, bookmark, onEditBookmark }: FailureMessageProps) {
  return (
    <>
      {text}
      {bookmark && (
        <span className="failure-existing">
          <span className="failure-existing-title" title={bookmark.title}>
            「{bookmark.title}」
          </span>
          {onEditBookmark && (
            <button type="button" className="failure-existing-edit" onClick={() => onEditBookmark(bookmark)}>
              编辑已有书签
            </button>
          )}
        </span>
      )}
    </>
  );
}
