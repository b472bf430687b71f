import { memo, useMemo, useState } from 'react';
import { faviconSources, firstSource, keepIcon, rememberFailure, rememberSource } from './favicon';
import { hostOf } from './url';

export interface FaviconImageProps {
  url: string;
  title: string;
}

const GLOBE_STYLE = { display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: '32px' } as const;
const IMAGE_STYLE = { width: '100%', height: '100%', objectFit: 'contain' } as const;

/** Tries each icon source in turn until one loads; the globe stands in when none does. */
export const FaviconImage = memo(function FaviconImage({ url, title }: FaviconImageProps) {
  const host = hostOf(url);
  const sources = useMemo(() => faviconSources(host), [host]);
  const [start] = useState(() => (host ? firstSource(host) : 0));
  const [index, setIndex] = useState(start ?? 0);
  const [allFailed, setAllFailed] = useState(start === null);

  if (!host || allFailed) {
    return (
      <div className="bookmark-favicon" style={GLOBE_STYLE} aria-hidden="true">
        🌐
      </div>
    );
  }

  const source = sources[index];
  const onLoad = () => {
    rememberSource(host, index);
    keepIcon(host, source);
    console.log(`✓ Favicon加载成功 [${source.label}]:`, source.url);
  };
  const onError = () => {
    console.error(`Favicon源 [${source.label}] 加载失败:`, source.url);
    if (index < sources.length - 1) {
      setIndex(index + 1);
    } else {
      console.error('所有Favicon源都加载失败');
      rememberFailure(host);
      setAllFailed(true);
    }
  };

  return (
    // The card is named by its title already: the icon is decoration to a screen reader.
    <div className="bookmark-favicon" aria-hidden="true">
      {/* keyed by source so that each attempt is a new element with its own load/error events */}
      {/* Lazy: on a long board only the cards in view ask the icon services, so a reload does not
          queue thousands of requests ahead of the ones the user can see. */}
      <img
        key={index}
        src={source.url}
        alt={title}
        loading="lazy"
        style={IMAGE_STYLE}
        onLoad={onLoad}
        onError={onError}
      />
    </div>
  );
});
