// The dead-link check, as the page sees it: what the host reports per address, the verdict stored
// for it, and the words the board shows. The host only says what the network answered; the rules
// for what that means live here, in one table.
import { invoke } from './invoke';
import type { Bookmark } from './types';

/** What the host's check reported for one address. */
export interface LinkOutcome {
  id: number;
  /** The last HTTP status after redirects; 0 when none arrived. */
  status: number;
  /** '' or unsupported, invalid, dns, refused, tls, timeout, redirects, error. */
  error: string;
  finalUrl: string;
  attempts?: number;
}

export interface LinkCheckProgress {
  run: number;
  total: number;
  checked: number;
  running: boolean;
  stopped: boolean;
  results: LinkOutcome[];
}

/**
 * The stored verdict: "ok", "moved", "unchecked", "login:CODE" or "broken:WHY" (WHY is an HTTP status
 * or one of the host's error kinds). Null: never checked, or the address changed since.
 */
export type LinkStatus = string;

export type LinkKind = 'ok' | 'moved' | 'login' | 'broken' | 'unchecked';

export interface LinkVerdict {
  status: LinkStatus;
  /** Where a moved address ends; null otherwise. */
  finalUrl: string | null;
}

function comparable(url: string): { scheme: string; rest: string } | null {
  try {
    const parsed = new URL(url);
    const path = parsed.pathname.replace(/\/+$/, '');
    return { scheme: parsed.protocol, rest: `${parsed.host}${path}${parsed.search}` };
  } catch {
    return null;
  }
}

/**
 * True when `final` is `original` but for a trailing slash, an upgrade from http to https, the
 * case of the host or a default port: a redirect of that kind is not worth the user's attention.
 */
export function sameDestination(original: string, final: string): boolean {
  if (original === final) return true;
  const a = comparable(original);
  const b = comparable(final);
  if (!a || !b) return false;
  const schemeOk = a.scheme === b.scheme || (a.scheme === 'http:' && b.scheme === 'https:');
  return schemeOk && a.rest === b.rest;
}

/** The verdict table: what an outcome means for the bookmark whose address is `url`. */
export function verdictOf(url: string, outcome: Pick<LinkOutcome, 'status' | 'error' | 'finalUrl'>): LinkVerdict {
  const { status, error, finalUrl } = outcome;
  if (error === 'unsupported') return { status: 'unchecked', finalUrl: null };
  if (error !== '') return { status: `broken:${error}`, finalUrl: null };
  if (status >= 200 && status <= 299) {
    return finalUrl && !sameDestination(url, finalUrl)
      ? { status: 'moved', finalUrl }
      : { status: 'ok', finalUrl: null };
  }
  // Many sites turn away programs that are not browsers, or ask for a login: not proof of death.
  if (status === 401 || status === 403 || status === 429) return { status: `login:${status}`, finalUrl: null };
  if (status >= 300 && status <= 599) return { status: `broken:${status}`, finalUrl: null };
  return { status: 'broken:error', finalUrl: null };
}

export function linkKind(status: LinkStatus | null | undefined): LinkKind | null {
  if (!status) return null;
  const kind = status.split(':', 1)[0];
  return kind === 'ok' || kind === 'moved' || kind === 'login' || kind === 'broken' || kind === 'unchecked'
    ? kind
    : null;
}

const ERROR_REASONS: Record<string, string> = {
  dns: '域名无法解析',
  refused: '连接被拒绝',
  tls: '证书错误',
  timeout: '连接超时',
  redirects: '重定向过多',
  invalid: '地址无效',
  error: '连接失败',
};

function statusReason(code: number): string {
  if (code === 404) return '404 未找到';
  if (code === 410) return '410 已删除';
  if (code >= 500) return `${code} 服务器错误`;
  if (code >= 400) return `${code} 请求被拒绝`;
  return `${code} 重定向没有终点`;
}

/** The reason in words, for a badge's title and the dialog. */
export function linkReason(status: LinkStatus | null | undefined, finalUrl?: string | null): string {
  const kind = linkKind(status);
  const detail = status?.slice(status.indexOf(':') + 1) ?? '';
  switch (kind) {
    case 'broken': {
      const code = Number(detail);
      return Number.isInteger(code) && code > 0 ? statusReason(code) : (ERROR_REASONS[detail] ?? '连接失败');
    }
    case 'moved':
      return finalUrl ? `已跳转到 ${finalUrl}` : '已跳转';
    case 'login':
      return `可能需要登录 (${detail})`;
    case 'unchecked':
      return '未检查: 只检查 http 和 https 地址';
    case 'ok':
      return '链接正常';
    default:
      return '';
  }
}

/** The card's badge: text and title, or null for a bookmark that needs no attention. */
export function linkBadge(bookmark: Pick<Bookmark, 'link_status' | 'link_final_url'>): {
  kind: LinkKind;
  text: string;
  title: string;
} | null {
  const kind = linkKind(bookmark.link_status);
  const title = linkReason(bookmark.link_status, bookmark.link_final_url);
  if (kind === 'broken') return { kind, text: '失效', title };
  if (kind === 'moved') return { kind, text: '已跳转', title };
  if (kind === 'login') return { kind, text: '需登录', title };
  return null;
}

export function isBroken(bookmark: Pick<Bookmark, 'link_status'>): boolean {
  return linkKind(bookmark.link_status) === 'broken';
}

export interface LinkSummary {
  /** The newest check time of any bookmark, or null when none was ever checked. */
  lastChecked: string | null;
  broken: number;
  moved: number;
}

export function linkSummary(list: readonly Bookmark[]): LinkSummary {
  let lastChecked: string | null = null;
  let broken = 0;
  let moved = 0;
  for (const bookmark of list) {
    const kind = linkKind(bookmark.link_status);
    if (kind === 'broken') broken += 1;
    else if (kind === 'moved') moved += 1;
    const at = bookmark.link_checked_at;
    if (at && (lastChecked === null || at > lastChecked)) lastChecked = at;
  }
  return { lastChecked, broken, moved };
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** "2026-12-17 08:30" in local time; the text itself when it is not a time. */
export function checkTimeText(iso: string): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return iso;
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())} ${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

/** "上次检查: …，失效 N 个，跳转 M 个", or that no check ran yet. */
export function summaryText(summary: LinkSummary): string {
  if (summary.lastChecked === null) return '还没有检查过链接';
  return `上次检查: ${checkTimeText(summary.lastChecked)}，失效 ${summary.broken} 个，跳转 ${summary.moved} 个`;
}

// ---- the host's commands ----

export async function startLinkCheck(list: readonly Pick<Bookmark, 'id' | 'url'>[]): Promise<number> {
  const { run } = await invoke<{ run: number }>('check_links', {
    links: list.map((bookmark) => ({ id: bookmark.id, url: bookmark.url })),
  });
  return run;
}

export function linkCheckProgress(run: number, from: number): Promise<LinkCheckProgress> {
  return invoke<LinkCheckProgress>('link_check_progress', { run, from });
}

export async function stopLinkCheck(run: number): Promise<void> {
  await invoke('stop_link_check', { run });
}
