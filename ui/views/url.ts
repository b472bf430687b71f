// Address helpers shared by the card and the overlay card; parsing is the WHATWG URL parser's.

/** The address's host name, or "" when it does not parse. */
export function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

/** The line under a card's title: the host name, or the address as stored when it does not parse. */
export function hostLine(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return url;
  }
}
