// A loopback web server with the pages end-to-end tests and benchmarks fetch page information from.
// The application is started with LINKHAVEN_TEST_PAGE_SERVER naming it, so an address on any host
// name (news.example.com, 192.168.1.20) reaches this server; it records the host and path asked for.
import http from 'node:http';

const bytes = (...parts) =>
  Buffer.concat(parts.map((part) => (typeof part === 'string' ? Buffer.from(part, 'utf8') : Buffer.from(part.hex, 'hex'))));

// Text in legacy charsets, as the pages' own bytes.
const GBK_TITLE = { hex: 'd6d0cec4b1eacce2' }; // 中文标题
const GBK_NOTE = { hex: 'cbb5c3f7' }; // 说明
const BIG5_TITLE = { hex: 'c163c5e9bcd0c344' }; // 繁體標題

/** path → [content type, body]; the answer is 200 unless the path says otherwise. */
export const PAGES = {
  '/utf8': [
    'text/html; charset=utf-8',
    bytes(
      '<!doctype html><html><head><title>Plain title</title>',
      '<meta property="og:title" content="开放 &amp; 图谱"><meta property="og:description" content="一段   描述">',
      '</head><body>body</body></html>',
    ),
  ],
  '/gbk': [
    'text/html',
    bytes('<html><head><meta charset="gbk"><title>', GBK_TITLE, '</title><meta name="description" content="', GBK_NOTE, '"></head><body></body></html>'),
  ],
  '/big5': [
    'text/html; charset=big5',
    bytes('<html><head><title>', BIG5_TITLE, '</title></head><body></body></html>'),
  ],
  '/private': ['text/html; charset=utf-8', bytes('<title>路由器设置</title><meta name=description content="局域网页面">')],
  '/image': ['image/png', Buffer.alloc(1024, 0x89)],
};

export async function startPageServer() {
  const requests = [];
  let delayMs = 0;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://placeholder');
    requests.push({ host: request.headers.host, path: url.pathname, at: Date.now() });
    const answer = () => {
      const page = PAGES[url.pathname];
      if (url.pathname.startsWith('/titled/')) {
        // Any page under /titled/NAME has the title "页面 NAME".
        const name = decodeURIComponent(url.pathname.slice('/titled/'.length));
        response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
        response.end(`<title>页面 ${name.replace(/</g, '&lt;')}</title><meta name=description content="关于 ${name}">`);
      } else if (page) {
        response.writeHead(200, { 'Content-Type': page[0], 'Content-Length': page[1].length });
        response.end(page[1]);
      } else {
        response.writeHead(404, { 'Content-Type': 'text/html' });
        response.end('<title>Not Found</title>');
      }
    };
    if (delayMs > 0) setTimeout(answer, delayMs);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    endpoint: `127.0.0.1:${port}`,
    requests,
    /** Requests for this path (and host, when given) so far. */
    asked: (path, host) => requests.filter((r) => r.path === path && (!host || r.host === host)),
    setDelay(ms) {
      delayMs = ms;
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
