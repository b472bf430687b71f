import { describe, expect, it } from 'vitest';
import { readDesktopLink, readIncoming, readTransferredLinks, type Incoming } from './incoming';

const added = (url: string, title = '', note = ''): Incoming => ({ kind: 'add', draft: { url, title, note } });

describe('readIncoming', () => {
  it.each([
    [
      'linkhaven://add?url=https%3A%2F%2Fexample.com%2Fa%3Fb%3D1%26c%3D2&title=Hi%20there&note=line1%0Aline2',
      added('https://example.com/a?b=1&c=2', 'Hi there', 'line1\nline2'),
    ],
    ['LINKHAVEN://ADD/?url=http://example.com/&title=a+b', added('http://example.com/', 'a b')],
    ['linkhaven://add?title=%E4%B8%AD%E6%96%87&url=ftp%3A%2F%2Ffiles.example%2Fx', added('ftp://files.example/x', '中文')],
    ['linkhaven://add?url=file%3A%2F%2F%2Fhome%2Fme%2Fa%20b.html', added('file:///home/me/a b.html')],
    ['linkhaven://add?url=https://e.example/&title=a%0Ab&x=1', added('https://e.example/', 'a b')],
    ['  https://example.com/a b"c\'d/中文  ', added('https://example.com/a b"c\'d/中文')],
    ['https://user@[::1]:8080/x', added('https://user@[::1]:8080/x')],
    ['https://example.com/\n', added('https://example.com/')],
  ])('takes %s', (text, expected) => {
    expect(readIncoming(text)).toEqual(expected);
  });

  it.each([
    ['javascript:alert(1)', '只能添加'],
    ['linkhaven://add?url=javascript%3Aalert(1)', '只能添加'],
    ['linkhaven://add?url=data%3Atext%2Fhtml%2Cx', '只能添加'],
    ['linkhaven://add?title=only', '没有网址'],
    ['linkhaven://remove?url=https://example.com/', '无法识别'],
    ['linkhaven://localhost/index.html', '无法识别'],
    ['mailto:someone@example.com', '只能添加'],
    ['https:///nohost', '只能添加'],
    ['https:example.com', '只能添加'],
    ['file:///', '只能添加'],
    ['example.com', '只能添加'],
    ['https://exa\nmple.com/', '只能添加'],
    [`https://e.example/${'a'.repeat(8 * 1024)}`, '8 KiB'],
    [`linkhaven://add?url=https://e.example/&note=${'中'.repeat(2731)}`, '8 KiB'],
  ])('refuses %s', (text, says) => {
    const read = readIncoming(text);
    expect(read.kind).toBe('refused');
    expect(read.kind === 'refused' && read.message).toContain(says);
  });

  it('quotes a refused address cut short', () => {
    const read = readIncoming(`gopher://${'x'.repeat(500)}`);
    expect(read.kind === 'refused' && Array.from(read.message).length).toBeLessThan(150);
  });
});

const transfer = (data: Record<string, string>) => ({
  types: Object.keys(data),
  getData: (type: string) => data[type] ?? '',
});

describe('readTransferredLinks', () => {
  it('prefers the address-and-title pairs, then the address list, then plain lines, each link once', () => {
    expect(
      readTransferredLinks(
        transfer({
          'text/x-moz-url': 'https://a.example/\r\n标题 A\nhttps://b.example/\n\nhttps://a.example/\nagain',
          'text/uri-list': 'https://ignored.example/',
          'text/plain': 'https://ignored.example/',
        }),
      ),
    ).toEqual([added('https://a.example/', '标题 A'), added('https://b.example/')]);
    expect(
      readTransferredLinks(transfer({ 'text/uri-list': '# comment\r\nhttps://c.example/\r\nfile:///tmp/x.html\r\n' })),
    ).toEqual([added('https://c.example/'), added('file:///tmp/x.html')]);
    expect(readTransferredLinks(transfer({ 'text/plain': '  https://d.example/  \n\nnot an address' }))).toEqual([
      added('https://d.example/'),
      expect.objectContaining({ kind: 'refused' }),
    ]);
    expect(readTransferredLinks(transfer({ 'text/plain': 'linkhaven://add?url=https%3A%2F%2Fe.example%2F&title=E' }))).toEqual([
      added('https://e.example/', 'E'),
    ]);
    expect(readTransferredLinks(transfer({ 'text/html': '<a href="https://f.example/">f</a>' }))).toEqual([]);
  });
});

describe('readDesktopLink', () => {
  it('reads the address and name of a link entry only', () => {
    expect(readDesktopLink('[Desktop Entry]\nType=Link\nName=文档\nURL=https://docs.example/\nIcon=x')).toEqual({
      url: 'https://docs.example/',
      title: '文档',
    });
    expect(readDesktopLink('[Desktop Entry]\nType=Application\nExec=x\nURL=https://a.example/')).toBeNull();
    expect(readDesktopLink('[Other]\nType=Link\nURL=https://a.example/')).toBeNull();
    expect(readDesktopLink('[Desktop Entry]\nType=Link\n')).toBeNull();
  });
});
