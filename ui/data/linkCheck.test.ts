import { describe, expect, it } from 'vitest';
import {
  linkBadge,
  linkReason,
  linkSummary,
  sameDestination,
  summaryText,
  verdictOf,
  type LinkOutcome,
} from './linkCheck';
import { buildFieldUpdate } from './database';
import { filterBookmarks } from './search';
import type { Bookmark } from './types';

const URL_A = 'http://example.org/docs';

describe('the verdict table', () => {
  // [what the host reported, stored status, final address kept, badge text, reason in the title,
  //  the bookmark's own address when it is not URL_A]
  const cases: Array<[string, Omit<LinkOutcome, 'id'>, string, string | null, string | null, string, string?]> = [
    ['200', { status: 200, error: '', finalUrl: URL_A }, 'ok', null, null, '链接正常'],
    ['204', { status: 204, error: '', finalUrl: URL_A }, 'ok', null, null, '链接正常'],
    ['a trailing slash added', { status: 200, error: '', finalUrl: `${URL_A}/` }, 'ok', null, null, '链接正常'],
    ['upgraded to https', { status: 200, error: '', finalUrl: 'https://example.org/docs' }, 'ok', null, null, '链接正常'],
    ['upgrade and slash', { status: 200, error: '', finalUrl: 'https://EXAMPLE.org:443/docs/' }, 'ok', null, null, '链接正常'],
    [
      'moved elsewhere',
      { status: 200, error: '', finalUrl: 'https://example.net/new' },
      'moved',
      'https://example.net/new',
      '已跳转',
      '已跳转到 https://example.net/new',
    ],
    [
      'moved to another path',
      { status: 200, error: '', finalUrl: 'http://example.org/docs/v2' },
      'moved',
      'http://example.org/docs/v2',
      '已跳转',
      '已跳转到 http://example.org/docs/v2',
    ],
    [
      'downgraded to http is a move',
      { status: 200, error: '', finalUrl: URL_A },
      'moved',
      URL_A,
      '已跳转',
      `已跳转到 ${URL_A}`,
      'https://example.org/docs',
    ],
    ['404', { status: 404, error: '', finalUrl: URL_A }, 'broken:404', null, '失效', '404 未找到'],
    ['410', { status: 410, error: '', finalUrl: URL_A }, 'broken:410', null, '失效', '410 已删除'],
    ['400', { status: 400, error: '', finalUrl: URL_A }, 'broken:400', null, '失效', '400 请求被拒绝'],
    ['500', { status: 500, error: '', finalUrl: URL_A }, 'broken:500', null, '失效', '500 服务器错误'],
    ['a 3xx without a target', { status: 302, error: '', finalUrl: URL_A }, 'broken:302', null, '失效', '302 重定向没有终点'],
    ['401', { status: 401, error: '', finalUrl: URL_A }, 'login:401', null, '需登录', '可能需要登录 (401)'],
    ['403', { status: 403, error: '', finalUrl: URL_A }, 'login:403', null, '需登录', '可能需要登录 (403)'],
    ['429', { status: 429, error: '', finalUrl: URL_A }, 'login:429', null, '需登录', '可能需要登录 (429)'],
    ['dns', { status: 0, error: 'dns', finalUrl: URL_A }, 'broken:dns', null, '失效', '域名无法解析'],
    ['refused', { status: 0, error: 'refused', finalUrl: URL_A }, 'broken:refused', null, '失效', '连接被拒绝'],
    ['tls', { status: 0, error: 'tls', finalUrl: URL_A }, 'broken:tls', null, '失效', '证书错误'],
    ['timeout', { status: 0, error: 'timeout', finalUrl: URL_A }, 'broken:timeout', null, '失效', '连接超时'],
    ['redirect loop', { status: 0, error: 'redirects', finalUrl: URL_A }, 'broken:redirects', null, '失效', '重定向过多'],
    ['malformed', { status: 0, error: 'invalid', finalUrl: URL_A }, 'broken:invalid', null, '失效', '地址无效'],
    ['other failure', { status: 0, error: 'error', finalUrl: URL_A }, 'broken:error', null, '失效', '连接失败'],
    ['no status at all', { status: 0, error: '', finalUrl: URL_A }, 'broken:error', null, '失效', '连接失败'],
    [
      'not http',
      { status: 0, error: 'unsupported', finalUrl: URL_A },
      'unchecked',
      null,
      null,
      '未检查: 只检查 http 和 https 地址',
    ],
  ];

  it.each(cases)('%s', (_name, outcome, status, finalUrl, badgeText, reason, url = URL_A) => {
    const verdict = verdictOf(url, outcome);
    expect(verdict).toEqual({ status, finalUrl });
    const stored = { link_status: verdict.status, link_final_url: verdict.finalUrl };
    expect(linkBadge(stored)?.text ?? null).toBe(badgeText);
    expect(linkReason(verdict.status, verdict.finalUrl)).toBe(reason);
    if (badgeText) expect(linkBadge(stored)?.title).toBe(reason);
  });

  it('an https address that ends on http has moved', () => {
    expect(verdictOf('https://example.org/a', { status: 200, error: '', finalUrl: 'http://example.org/a' }).status).toBe(
      'moved',
    );
    expect(sameDestination('https://example.org/a?x=1', 'https://example.org/a?x=2')).toBe(false);
    expect(sameDestination('not an address', 'https://example.org/')).toBe(false);
  });

  it('unknown stored text shows no badge', () => {
    expect(linkBadge({ link_status: 'garbage', link_final_url: null })).toBeNull();
    expect(linkBadge({ link_status: null, link_final_url: null })).toBeNull();
    expect(linkBadge({})).toBeNull();
  });
});

const row = (id: number, over: Partial<Bookmark> = {}): Bookmark => ({
  id,
  title: `t${id}`,
  url: `https://example.org/${id}`,
  favicon_url: '',
  category: '工作',
  description: null,
  sort_order: id,
  created_at: '',
  updated_at: '',
  preferred_browser: null,
  ...over,
});

describe('summary and the broken filter', () => {
  const list = [
    row(1, { link_status: 'broken:404', link_checked_at: '2026-12-16T10:00:00.000Z' }),
    row(2, { link_status: 'moved', link_final_url: 'https://x.org/', link_checked_at: '2026-12-17T01:02:00.000Z' }),
    row(3, { link_status: 'broken:dns', link_checked_at: '2026-12-16T10:00:00.000Z', category: '学习' }),
    row(4, { link_status: 'login:403' }),
    row(5),
  ];

  it('counts broken and moved, and takes the newest time', () => {
    const summary = linkSummary(list);
    expect(summary).toEqual({ lastChecked: '2026-12-17T01:02:00.000Z', broken: 2, moved: 1 });
    expect(summaryText(summary)).toMatch(/^上次检查: \d{4}-\d\d-\d\d \d\d:\d\d，失效 2 个，跳转 1 个$/);
    expect(summaryText(linkSummary([row(9)]))).toBe('还没有检查过链接');
  });

  it('the broken filter keeps only broken ones and combines with a category and a query', () => {
    expect(filterBookmarks(list, { query: '', category: null, brokenOnly: true }).map((b) => b.id)).toEqual([1, 3]);
    expect(filterBookmarks(list, { query: '', category: '学习', brokenOnly: true }).map((b) => b.id)).toEqual([3]);
    expect(filterBookmarks(list, { query: 't1', category: null, brokenOnly: true }).map((b) => b.id)).toEqual([1]);
  });
});

describe('an edited address', () => {
  it('clears the verdict unless the address stays the same', () => {
    const { query, values } = buildFieldUpdate(4, { url: 'https://new.example/' });
    expect(query).toContain('link_status = CASE WHEN url = ? THEN link_status END');
    expect(query).toContain('link_checked_at = CASE WHEN url = ? THEN link_checked_at END');
    expect(query).toContain('link_final_url = CASE WHEN url = ? THEN link_final_url END');
    expect(values).toEqual(['https://new.example/', 'https://new.example/', 'https://new.example/', 'https://new.example/', 4]);
    expect(buildFieldUpdate(4, { title: 'x' }).query).not.toContain('link_');
  });
});
