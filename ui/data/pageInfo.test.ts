import { afterEach, describe, expect, it } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import {
  bestDeclaredIcon,
  cleanText,
  decodePage,
  failureReason,
  fetchPageInfo,
  isPublicWebAddress,
  parsePage,
  readAnswer,
  type PageAnswer,
} from './pageInfo';

// A page's bytes: markup in ASCII, with the text parts given as hex in their own charset.
function bytes(...parts: Array<string | { hex: string }>): Uint8Array {
  const out: number[] = [];
  for (const part of parts) {
    if (typeof part === 'string') out.push(...new TextEncoder().encode(part));
    else for (let i = 0; i < part.hex.length; i += 2) out.push(parseInt(part.hex.slice(i, i + 2), 16));
  }
  return new Uint8Array(out);
}
const GBK_TITLE = { hex: 'd6d0cec4b1eacce2' }; // 中文标题
const GBK_NEWS = { hex: 'd0c2cec5202620d7cad1b6' }; // 新闻 & 资讯
const BIG5_TITLE = { hex: 'c163c5e9bcd0c344' }; // 繁體標題
const SJIS_TITLE = { hex: '93fa967b8cea82cc835e83438367838b' }; // 日本語のタイトル
const EUCKR_TITLE = { hex: 'c7d1b1b9beee20c1a6b8f1' }; // 한국어 제목
const GB18030_TITLE = { hex: 'c5b7d4aaa2e395328236' }; // 欧元€𠀀

function base64(data: Uint8Array): string {
  let binary = '';
  for (const byte of data) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function answer(body: Uint8Array, contentType = 'text/html', over: Partial<PageAnswer> = {}): PageAnswer {
  return {
    url: 'https://news.example.com/a/b.html',
    status: 200,
    contentType,
    body: base64(body),
    complete: true,
    truncated: false,
    ...over,
  };
}

describe('decoding a page in its charset', () => {
  it.each<[string, Uint8Array, string, string, string]>([
    ['UTF-8, header', bytes('<title>', '标题 ✓', '</title>'), 'text/html; charset=UTF-8', 'utf-8', '标题 ✓'],
    ['GBK, meta charset', bytes('<meta charset="gbk"><title>', GBK_TITLE, '</title>'), 'text/html', 'gbk', '中文标题'],
    ['GB2312 label reads as GBK', bytes('<meta charset=gb2312><title>', GBK_TITLE, '</title>'), '', 'gbk', '中文标题'],
    [
      'GB18030 with four-byte characters',
      bytes('<title>', GB18030_TITLE, '</title>'),
      'text/html; charset=gb18030',
      'gb18030',
      '欧元€𠀀',
    ],
    [
      'Big5, http-equiv',
      bytes('<meta http-equiv="Content-Type" content="text/html; charset=big5"><title>', BIG5_TITLE, '</title>'),
      'text/html',
      'big5',
      '繁體標題',
    ],
    [
      'Shift_JIS, header wins over meta',
      bytes('<meta charset="utf-8"><title>', SJIS_TITLE, '</title>'),
      'text/html;charset="Shift_JIS"',
      'shift_jis',
      '日本語のタイトル',
    ],
    ['EUC-KR, header', bytes('<title>', EUCKR_TITLE, '</title>'), 'text/html; charset=euc-kr', 'euc-kr', '한국어 제목'],
    ['byte-order mark wins over header', bytes({ hex: 'efbbbf' }, '<title>标题</title>'), 'text/html; charset=iso-8859-1', 'utf-8', '标题'],
    ['unknown header label: meta decides', bytes('<meta charset=gbk><title>', GBK_TITLE, '</title>'), 'text/html; charset=x-nonsense', 'gbk', '中文标题'],
    ['meta claiming UTF-16 on ASCII bytes', bytes('<meta charset="utf-16"><title>标题</title>'), '', 'utf-8', '标题'],
    ['undeclared, valid UTF-8', bytes('<title>标题</title>'), 'text/html', 'utf-8', '标题'],
    ['undeclared, not UTF-8: Chinese legacy', bytes('<title>', GBK_TITLE, '</title>'), 'text/html', 'gb18030', '中文标题'],
  ])('%s', (_name, page, contentType, charset, title) => {
    const decoded = decodePage(page, contentType);
    expect(decoded.charset).toBe(charset);
    expect(parsePage(decoded.text, 'https://x.example/').title).toBe(title);
  });
});

describe('reading a page', () => {
  const ADDRESS = 'https://news.example.com/a/b.html';
  it.each<[string, string, Partial<ReturnType<typeof parsePage>>]>([
    [
      'og: tags win over <title> and meta description',
      `<html><head><title>Plain</title><meta name="description" content="plain description">
       <meta property="og:title" content="Open &amp; Graph"><meta property="OG:DESCRIPTION" content="og text">
       <meta property="og:site_name" content="Example News"></head><body></body></html>`,
      { title: 'Open & Graph', description: 'og text', siteName: 'Example News' },
    ],
    [
      '<title> and meta description without og:',
      `<head><title>
          Hello &amp;   welcome &#x4E2D;&#25991;&nbsp;page
       </title><META NAME="Description" CONTENT="  line one
       line two  &lt;b&gt; "></head>`,
      { title: 'Hello & welcome 中文 page', description: 'line one line two <b>', siteName: '' },
    ],
    ['og:title without <title>', `<meta name="og:title" content="Only og">`, { title: 'Only og', description: '' }],
    ['an empty og:title falls back to <title>', `<meta property="og:title" content="  "><title>Fallback</title>`, { title: 'Fallback' }],
    ['twitter: tags last', `<meta name="twitter:title" content="Bird"><meta name="twitter:description" content="tweet">`, { title: 'Bird', description: 'tweet' }],
    ['nothing at all', `<html><head></head><body><h1>Heading</h1></body></html>`, { title: '', description: '' }],
    ['markup in a title stays text', `<title>a <b>bold</b> claim</title>`, { title: 'a <b>bold</b> claim' }],
  ])('%s', (_name, html, expected) => {
    expect(parsePage(html, ADDRESS)).toMatchObject({ url: ADDRESS, ...expected });
  });

  it('declared icons resolve against the page (or its <base>) with their sizes', () => {
    const html = `<head>
      <link rel="icon" href="/favicon-32.png" sizes="32x32">
      <link rel="Shortcut Icon" href="favicon.ico">
      <link rel="apple-touch-icon" href="//cdn.example.net/touch.png" sizes=" 180x180 ">
      <link rel="stylesheet" href="/style.css">
      <link rel="icon" href="javascript:alert(1)">
      <link rel="icon" href="data:image/png;base64,AAAA"></head>`;
    expect(parsePage(html, ADDRESS).icons).toEqual([
      { href: 'https://news.example.com/favicon-32.png', rel: 'icon', sizes: '32x32' },
      { href: 'https://news.example.com/a/favicon.ico', rel: 'icon', sizes: '' },
      { href: 'https://cdn.example.net/touch.png', rel: 'apple-touch-icon', sizes: '180x180' },
      { href: 'data:image/png;base64,AAAA', rel: 'icon', sizes: '' },
    ]);
    const based = `<base href="https://static.example.org/s/"><link rel=icon href="i.png">`;
    expect(parsePage(based, ADDRESS).icons[0].href).toBe('https://static.example.org/s/i.png');
  });

  it.each([
    ['none declared', [], null],
    ['only a data: icon', [{ href: 'data:image/png;base64,AAAA', rel: 'icon', sizes: '' }], null],
    ['a lone favicon', [{ href: 'https://a.example/f.ico', rel: 'icon', sizes: '' }], 'https://a.example/f.ico'],
    [
      'the smallest of at least 64 px',
      [
        { href: 'https://a.example/16.png', rel: 'icon', sizes: '16x16' },
        { href: 'https://a.example/512.png', rel: 'icon', sizes: '512x512' },
        { href: 'https://a.example/touch.png', rel: 'apple-touch-icon', sizes: '' },
        { href: 'https://a.example/96.png', rel: 'icon', sizes: '48x48 96x96' },
      ],
      'https://a.example/96.png',
    ],
    [
      'the largest when all are small',
      [
        { href: 'https://a.example/16.png', rel: 'icon', sizes: '16x16' },
        { href: 'https://a.example/32.png', rel: 'icon', sizes: '32x32' },
      ],
      'https://a.example/32.png',
    ],
    ['a scalable icon counts as large', [{ href: 'https://a.example/i.svg', rel: 'icon', sizes: 'any' }], 'https://a.example/i.svg'],
  ])('the icon kept for the cards: %s', (_name, icons, expected) => {
    expect(bestDeclaredIcon(icons)).toBe(expected);
  });

  it('cuts titles at 200 characters and descriptions at 500, counting characters not code units', () => {
    const long = '𠀀'.repeat(300);
    const info = parsePage(`<title>${long}</title><meta name=description content="${'字'.repeat(600)}">`, ADDRESS);
    expect(Array.from(info.title)).toHaveLength(200);
    expect(info.title.endsWith('𠀀…')).toBe(true);
    expect(Array.from(info.description)).toHaveLength(500);
    expect(cleanText('  short  text ', 200)).toBe('short text');
  });
});

describe('the host answer', () => {
  it.each<[string, PageAnswer, string]>([
    ['a GBK page without a declaration', answer(bytes('<title>', GBK_NEWS, '</title>')), '新闻 & 资讯'],
    ['a Shift_JIS page cut at the limit', answer(bytes('<title>', SJIS_TITLE, '</title><script>'), 'text/html; charset=shift_jis', { complete: false, truncated: true }), '日本語のタイトル'],
  ])('%s', (_name, host, title) => {
    expect(readAnswer(host).title).toBe(title);
  });

  it.each<[string, PageAnswer, string]>([
    ['404', answer(new Uint8Array(), 'text/html', { status: 404 }), '网站返回 404'],
    ['not a page', answer(new Uint8Array(), 'image/png'), '不是网页（image/png）'],
    ['no title or description', answer(bytes('<html><body>hi</body></html>')), '网页没有标题和描述'],
  ])('%s is a failure with its reason', (_name, host, reason) => {
    expect(() => readAnswer(host)).toThrow(reason);
  });

  it.each([
    ['redirects: Maximum (10) redirects followed', '重定向次数过多'],
    ['timeout: Operation timed out after 10000 milliseconds', '网站没有及时回应'],
    ['private: the address is on this computer or its local network', '这是本机或局域网地址，只在按“获取网页信息”时获取'],
    ['dns: Could not resolve host: nowhere.example', '找不到该网站'],
    ['error: Recv failure: Connection reset by peer', '网络错误 (Recv failure: Connection reset by peer)'],
    ['宿主通道不可用', '宿主通道不可用'],
  ])('host failure %s reads %s', (text, reason) => {
    expect(failureReason(text)).toBe(reason);
  });
});

describe('fetchPageInfo', () => {
  afterEach(removeFakeHost);

  it('sends the address with its slot and reads the answer; a host failure rejects with the reason', async () => {
    const calls = installFakeHost((call) => {
      if (call.args.url === 'https://bad.example/') throw 'tls: SSL certificate problem';
      return answer(bytes('<title>', GBK_TITLE, '</title>'), 'text/html; charset=gbk');
    });
    await expect(fetchPageInfo('https://ok.example/', { slot: 'editor' })).resolves.toMatchObject({ title: '中文标题' });
    await expect(fetchPageInfo('https://bad.example/', { allowPrivate: true })).rejects.toBe('安全连接失败');
    expect(calls).toEqual([
      { cmd: 'fetch_page_info', args: { url: 'https://ok.example/', slot: 'editor' } },
      { cmd: 'fetch_page_info', args: { url: 'https://bad.example/', allowPrivate: true } },
    ]);
  });
});

describe('which addresses the editor fetches by itself', () => {
  it.each([
    ['https://www.example.com/page', true],
    ['http://news.example.com.cn:8080/a?b=1', true],
    ['https://例子.测试/', true],
    ['http://8.8.8.8/', true],
    ['http://[2606:4700::1111]/', true],
    ['  https://example.com/  ', true],
    ['ftp://example.com/', false],
    ['example.com', false],
    ['', false],
    ['http://localhost:3000/', false],
    ['http://app.localhost/', false],
    ['http://printer.local/', false],
    ['http://nas.lan/', false],
    ['http://router.home.arpa/', false],
    ['http://intranet/', false],
    ['http://127.0.0.1/', false],
    ['http://2130706433/', false], // 127.0.0.1 written as one number
    ['http://0x7f.1/', false],
    ['http://10.1.2.3/', false],
    ['http://172.16.0.1/', false],
    ['http://172.32.0.1/', true],
    ['http://192.168.1.20/', false],
    ['http://169.254.169.254/latest/meta-data', false],
    ['http://100.64.0.1/', false],
    ['http://0.0.0.0/', false],
    ['http://224.0.0.1/', false],
    ['http://[::1]/', false],
    ['http://[fd00::1]/', false],
    ['http://[fe80::1]/', false],
    ['http://[::ffff:127.0.0.1]/', false],
    ['http://[2001:db8::1]/', false],
  ])('%s → %s', (address, expected) => {
    expect(isPublicWebAddress(address)).toBe(expected);
  });
});
