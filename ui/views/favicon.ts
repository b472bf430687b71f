// The icon sources a card tries, in order, for one host.
export interface FaviconSource {
  label: string;
  url: string;
}

export function faviconSources(host: string): FaviconSource[] {
  return [
    { label: 'Favicon.im', url: `https://favicon.im/${host}?larger=true` },
    { label: 'iowen', url: `https://api.iowen.cn/favicon/${host}.png` },
    { label: 'Google Favicon API', url: `https://www.google.com/s2/favicons?domain=${host}&sz=128` },
    { label: 'DuckDuckGo Icons', url: `https://icons.duckduckgo.com/ip3/${host}.ico` },
    { label: 'Direct Favicon', url: `https://${host}/favicon.ico` },
  ];
}
