// What a web page says about itself: its title, description, site name and icons. The host fetches
// the start of the page (fetch_page_info); the page decodes it in its declared charset and reads it
// with the web view's own HTML parser, as a browser would.
import { errorText } from './errorText';
import { invoke } from './invoke';

export const TITLE_MAX = 200;
export const DESCRIPTION_MAX = 500;

export interface PageIcon {
  href: string;
  rel: string;
  sizes: string;
}

export interface PageInfo {
  /** Where the redirects ended. */
  url: string;
  title: string;
  description: string;
  siteName: string;
  icons: PageIcon[];
}

/** The host's answer: the page's first bytes (Base64), up to the end of its head. */
export interface PageAnswer {
  url: string;
  status: number;
  contentType: string;
  body: string;
  complete: boolean;
  truncated: boolean;
}

/** White space runs become one space, the ends are trimmed, and the text is cut at `max` characters. */
export function cleanText(text: string | null | undefined, max: number): string {
  const collapsed = (text ?? '').replace(/\s+/gu, ' ').trim();
  const characters = Array.from(collapsed);
  if (characters.length <= max) return collapsed;
  return `${characters
    .slice(0, max - 1)
    .join('')
    .trimEnd()}…`;
}

/** The TextDecoder encoding a charset label names, or null for a label it does not know. */
export function encodingOf(label: string | null | undefined): string | null {
  if (!label) return null;
  try {
    return new TextDecoder(label.trim()).encoding;
  } catch {
    return null;
  }
}

/** The charset parameter of a Content-Type header or of a meta tag's content, if any. */
export function charsetParameter(value: string | null | undefined): string | null {
  const found = /charset\s*=\s*["']?([^"';\s]+)/i.exec(value ?? '');
  return found ? found[1] : null;
}

function byteOrderMark(bytes: Uint8Array): string | null {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return 'utf-8';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  return null;
}

/** The charset the page's own meta tags declare, read with the HTML parser from an ASCII-safe decoding. */
function declaredInMarkup(bytes: Uint8Array): string | null {
  const ascii = new TextDecoder('windows-1252').decode(bytes);
  const doc = new DOMParser().parseFromString(ascii, 'text/html');
  const meta = doc.querySelector('meta[charset], meta[http-equiv="content-type" i][content]');
  if (!meta) return null;
  const encoding = encodingOf(meta.getAttribute('charset') ?? charsetParameter(meta.getAttribute('content')));
  // A page that is read as ASCII at all cannot be UTF-16, whatever it says.
  return encoding?.startsWith('utf-16') ? 'utf-8' : encoding;
}

/**
 * The page's text, decoded as a browser would choose: a byte-order mark, else the HTTP header's
 * charset, else the page's meta charset or http-equiv. With none of them, UTF-8 when the bytes are
 * valid UTF-8, else GB18030 (which reads GBK and GB2312): the legacy pages this program's users
 * meet without a declaration are Chinese.
 */
export function decodePage(bytes: Uint8Array, contentType: string): { text: string; charset: string } {
  const charset =
    byteOrderMark(bytes) ?? encodingOf(charsetParameter(contentType)) ?? declaredInMarkup(bytes) ?? undefined;
  if (charset) return { text: new TextDecoder(charset).decode(bytes), charset };
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes), charset: 'utf-8' };
  } catch {
    return { text: new TextDecoder('gb18030').decode(bytes), charset: 'gb18030' };
  }
}

const ICON_RELS = ['icon', 'apple-touch-icon', 'apple-touch-icon-precomposed'];

function absolute(href: string | null, base: string): string | null {
  if (!href) return null;
  try {
    const url = new URL(href.trim(), base);
    return url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'data:' ? url.href : null;
  } catch {
    return null;
  }
}

/** What a page's markup says about it; `address` is where it came from (links resolve against it). */
// Cards draw their icon at a few dozen pixels: the smallest declared icon of at least this size is
// sharp without fetching a large image; a page declaring only smaller ones gives its largest.
const ICON_WANTED_PX = 64;

function declaredSize(icon: PageIcon): number {
  const sizes = icon.sizes.toLowerCase();
  if (sizes === 'any') return 512;
  const sides = [...sizes.matchAll(/(\d+)x(\d+)/gu)].map((m) => Math.min(Number(m[1]), Number(m[2])));
  if (sides.length > 0) return Math.max(...sides);
  return icon.rel === 'icon' ? 32 : 180;
}

/** The page's declared icon worth keeping for its cards, or null when it declares none the host can fetch. */
export function bestDeclaredIcon(icons: PageIcon[]): string | null {
  const fetchable = icons.filter((icon) => /^https?:/iu.test(icon.href));
  if (fetchable.length === 0) return null;
  const sized = fetchable.map((icon) => ({ href: icon.href, px: declaredSize(icon) }));
  const enough = sized.filter((icon) => icon.px >= ICON_WANTED_PX).sort((a, b) => a.px - b.px);
  if (enough.length > 0) return enough[0].href;
  return sized.reduce((best, icon) => (icon.px > best.px ? icon : best)).href;
}

export function parsePage(html: string, address: string): PageInfo {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const meta = (key: string): string => {
    const found = doc.querySelector(`meta[property="${key}" i][content], meta[name="${key}" i][content]`);
    return found?.getAttribute('content') ?? '';
  };
  const title = [meta('og:title'), doc.querySelector('title')?.textContent, meta('twitter:title')]
    .map((text) => cleanText(text, TITLE_MAX))
    .find((text) => text !== '');
  const description = [meta('og:description'), meta('description'), meta('twitter:description')]
    .map((text) => cleanText(text, DESCRIPTION_MAX))
    .find((text) => text !== '');
  const base = absolute(doc.querySelector('base[href]')?.getAttribute('href') ?? null, address) ?? address;
  const icons: PageIcon[] = [];
  for (const link of doc.querySelectorAll('link[rel][href]')) {
    const rel = (link.getAttribute('rel') ?? '').toLowerCase().split(/\s+/);
    const kind = ICON_RELS.find((name) => rel.includes(name));
    const href = absolute(link.getAttribute('href'), base);
    if (kind && href) icons.push({ href, rel: kind, sizes: link.getAttribute('sizes')?.trim() ?? '' });
  }
  return {
    url: address,
    title: title ?? '',
    description: description ?? '',
    siteName: cleanText(meta('og:site_name'), TITLE_MAX),
    icons,
  };
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function isPageType(contentType: string): boolean {
  const type = contentType.split(';')[0].trim().toLowerCase();
  return type === '' || type === 'text/html' || type === 'application/xhtml+xml';
}

/** The page information in the host's answer; throws the reason (Chinese text) when there is none. */
export function readAnswer(answer: PageAnswer): PageInfo {
  if (answer.status < 200 || answer.status > 299) throw `网站返回 ${answer.status}`;
  if (!isPageType(answer.contentType)) throw `不是网页（${answer.contentType.split(';')[0].trim()}）`;
  const { text } = decodePage(base64Bytes(answer.body), answer.contentType);
  const info = parsePage(text, answer.url);
  if (!info.title && !info.description) throw '网页没有标题和描述';
  return info;
}

const HOST_REASONS: Record<string, string> = {
  invalid: '网址无效',
  unsupported: '只能获取 http 和 https 网页',
  private: '这是本机或局域网地址，只在按“获取网页信息”时获取',
  dns: '找不到该网站',
  refused: '无法连接到网站',
  tls: '安全连接失败',
  timeout: '网站没有及时回应',
  redirects: '重定向次数过多',
  cancelled: '已取消',
};

/** The reason for a failed fetch_page_info as the user reads it. */
export function failureReason(error: unknown): string {
  const text = errorText(error);
  const colon = text.indexOf(': ');
  const kind = colon > 0 ? text.slice(0, colon) : '';
  if (kind in HOST_REASONS) return HOST_REASONS[kind];
  if (kind === 'error') return `网络错误 (${text.slice(colon + 2)})`;
  return text;
}

/** A fetch's cancellation: not a failure to show. */
export const CANCELLED = HOST_REASONS.cancelled;

export interface FetchOptions {
  /** A newer fetch in the same slot cancels the older one at the host. */
  slot?: string;
  /** Addresses on this computer or the local network; only on the user's explicit request. */
  allowPrivate?: boolean;
}

/** Fetches and reads a page; rejects with the reason as the user reads it. */
export async function fetchPageInfo(url: string, options: FetchOptions = {}): Promise<PageInfo> {
  let answer: PageAnswer;
  try {
    answer = await invoke<PageAnswer>('fetch_page_info', { url, slot: options.slot, allowPrivate: options.allowPrivate });
  } catch (error) {
    throw failureReason(error);
  }
  return readAnswer(answer);
}

export function cancelPageInfo(slot: string): void {
  invoke('cancel_page_info', { slot }).catch((error: unknown) => console.error('取消获取网页信息失败:', error));
}

/** An http(s) address as the host should be sent it (encoded as a browser would), or null. */
export function webAddress(text: string): string | null {
  try {
    const url = new URL(text.trim());
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '' ? url.href : null;
  } catch {
    return null;
  }
}

// IPv4 ranges that are not the public internet: [first octets as a number, prefix length].
const INSIDE_V4: Array<[number, number]> = [
  [0x00000000, 8],
  [0x0a000000, 8],
  [0x64400000, 10],
  [0x7f000000, 8],
  [0xa9fe0000, 16],
  [0xac100000, 12],
  [0xc0000000, 24],
  [0xc0000200, 24],
  [0xc0a80000, 16],
  [0xc6120000, 15],
  [0xc6336400, 24],
  [0xcb007100, 24],
  [0xe0000000, 3],
];
const PRIVATE_NAMES = /(^|\.)(localhost|local|internal|lan|home\.arpa)$/;

/**
 * True for an http(s) address whose host is a public name or address, which the editor may fetch by
 * itself. Loopback, private and link-local addresses, single-label names and the local-network name
 * suffixes are not: those are fetched only when the user asks. (The host checks the address a name
 * resolves to as well.)
 */
export function isPublicWebAddress(text: string): boolean {
  const href = webAddress(text);
  if (!href) return false;
  const host = new URL(href).hostname.toLowerCase();
  if (host.startsWith('[')) {
    // Only global unicast, and not its documentation range.
    const first = parseInt(host.slice(1).split(':')[0] || '0', 16);
    return first >= 0x2000 && first < 0x4000 && !host.startsWith('[2001:db8:');
  }
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (v4) {
    const value = v4.slice(1).reduce((sum, part) => sum * 256 + Number(part), 0);
    return !INSIDE_V4.some(([network, prefix]) => Math.floor(value / 2 ** (32 - prefix)) === Math.floor(network / 2 ** (32 - prefix)));
  }
  return host.includes('.') && !PRIVATE_NAMES.test(host.replace(/\.$/, ''));
}
