import type { FillField, FillStatus, Offer } from './usePageInfoFill';

const OFFER_LABELS: Record<FillField, string> = { title: '网页标题', description: '网页描述' };

export interface PageInfoStatusProps {
  status: FillStatus;
  offer: Offer;
  onAccept(field: FillField): void;
}

/** Under the address: one quiet line while the page is asked for or when that failed, then any offers. */
export function PageInfoStatus({ status, offer, onAccept }: PageInfoStatusProps) {
  const offered = (Object.keys(OFFER_LABELS) as FillField[]).filter((field) => offer[field] !== undefined);
  return (
    <>
      {status.kind === 'busy' && (
        <div className="page-info-status" role="status">
          正在获取网页信息…
        </div>
      )}
      {status.kind === 'failed' && (
        <div className="page-info-status page-info-failed" role="status">
          无法获取网页信息: {status.reason}
        </div>
      )}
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
