import type { FillField, FillStatus, Offer } from './usePageInfoFill';

const OFFER_LABELS: Record<FillField, string> = { title: '网页标题', description: '网页描述' };

export interface PageInfoStatusProps {
  status: FillStatus;
  offer: Offer;
  onAccept(field: FillField): void;
}

/**
 * Under the address: one quiet line while the page is asked for or when that failed, then any offers.
 * The line keeps its place while empty, so its text coming and going never moves the buttons below
 * under a pointer about to press them, and a screen reader hears it as a live region that was
 * already there.
 */
export function PageInfoStatus({ status, offer, onAccept }: PageInfoStatusProps) {
  const offered = (Object.keys(OFFER_LABELS) as FillField[]).filter((field) => offer[field] !== undefined);
  const line =
    status.kind === 'busy' ? '正在获取网页信息…' : status.kind === 'failed' ? `无法获取网页信息: ${status.reason}` : '';
  return (
    <>
      <div
        className={status.kind === 'failed' ? 'page-info-status page-info-failed' : 'page-info-status'}
        role="status"
        title={line || undefined}
      >
        {line}
      </div>
      {offered.map((field) => (
        <div key={field} className="page-info-offer" role="status">
          <span className="page-info-offer-text" title={offer[field]}>
            {OFFER_LABELS[field]}: {offer[field]}
          </span>
          <button type="button" onClick={() => onAccept(field)}>
            采用
          </button>
        </div>
      ))}
    </>
  );
}
