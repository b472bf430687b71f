import type { Bookmark } from '../data/types';
import { FaviconImage } from './FaviconImage';
import { hostLine } from './url';

const OVERLAY_STYLE = { opacity: 0.95, transform: 'scale(1.05)', boxShadow: '0 20px 40px rgba(0, 0, 0, 0.2)' } as const;

/** The copy of the dragged card that follows the pointer: the plain card look, no buttons, no note. */
export function OverlayCard({ bookmark }: { bookmark: Bookmark | undefined }) {
  if (!bookmark) return null;
  return (
    <div className="bookmark-card drag-overlay-card" style={OVERLAY_STYLE} aria-hidden="true">
      <div className="bookmark-card-content">
        <div className="bookmark-card-header">
          <FaviconImage url={bookmark.url} title={bookmark.title} />
        </div>
        <div className="bookmark-card-body">
          <h3 className="bookmark-title">{bookmark.title}</h3>
          <p className="bookmark-url">{hostLine(bookmark.url)}</p>
        </div>
        <div className="bookmark-card-footer">
          <span className="bookmark-category">{bookmark.category}</span>
        </div>
      </div>
    </div>
  );
}
