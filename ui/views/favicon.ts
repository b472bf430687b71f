// The icon sources a card tries, in order, for one host.
import { invoke } from '../data/invoke';

export interface FaviconSource {
  label: string;
  url: string;
}

export const KEPT_ICON_LABEL = 'Kept Icon';

/** Where the host serves the icon it keeps for `host` (404 when it keeps none). */
export function keptIconUrl(host: string): string {
  return `linkhaven://localhost/icon/${encodeURIComponent(host)}`;
}

/**
 * The kept icon first: a host whose icon is kept is never asked of the icon services, and shows
 * offline too. The public sources follow for the hosts with none.
 */
export function faviconSources(host: string): FaviconSource[] {
  return [
    { label: KEPT_ICON_LABEL, url: keptIconUrl(host) },
    { label: 'Favicon.im', url: `https://favicon.im/${host}?larger=true` },
    { label: 'iowen', url: `https://api.iowen.cn/favicon/${host}.png` },
    { label: 'Google Favicon API', url: `https://www.google.com/s2/favicons?domain=${host}&sz=128` },
    { label: 'DuckDuckGo Icons', url: `https://icons.duckduckgo.com/ip3/${host}.ico` },
    { label: 'Direct Favicon', url: `https://${host}/favicon.ico` },
  ];
}

// What the chain found for each host, kept for the session: a card that is built again (scrolled
// back to, brought back by the search) starts at the source that answered, or shows the globe at
// once, instead of asking every source again. A host none answered is tried again after a while,
// in case the network was away.
const FAILED_FOR_MS = 10 * 60 * 1000;
const outcomes = new Map<string, { source: number } | { failedAt: number }>();

/** The source to start with for `host`, or null when every source failed a short while ago. */
export function firstSource(host: string, now = Date.now()): number | null {
  const outcome = outcomes.get(host);
  if (outcome === undefined) return 0;
  if ('source' in outcome) return outcome.source;
  if (now - outcome.failedAt < FAILED_FOR_MS) return null;
  outcomes.delete(host);
  return 0;
}

export function rememberSource(host: string, source: number): void {
  outcomes.set(host, { source });
}

export function rememberFailure(host: string, now = Date.now()): void {
  outcomes.set(host, { failedAt: now });
}

const keeping = new Set<string>();

/**
 * Asks the host, once per session and host, to fetch the icon a public source gave and keep it;
 * once kept, cards built again start at the kept icon.
 */
export function keepIcon(host: string, source: FaviconSource): void {
  if (source.label === KEPT_ICON_LABEL || keeping.has(host)) return;
  keeping.add(host);
  invoke('keep_icon', { host, url: source.url }).then(
    () => rememberSource(host, 0),
    (error: unknown) => console.warn(`保存网站图标失败 [${host}]:`, error),
  );
}

const declared = new Set<string>();

/**
 * The icon a page declares for itself comes before any the public services give: asked once per
 * session and host, it replaces whatever was kept for the host.
 */
export function keepDeclaredIcon(host: string, url: string): void {
  if (!host || declared.has(host)) return;
  declared.add(host);
  keeping.add(host);
  invoke('keep_icon', { host, url }).then(
    () => rememberSource(host, 0),
    (error: unknown) => console.warn(`保存网站图标失败 [${host}]:`, error),
  );
}

/** For tests: every host unknown again. */
export function forgetFaviconOutcomes(): void {
  outcomes.clear();
  keeping.clear();
  declared.clear();
}
