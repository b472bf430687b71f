// The host as the page sees it: the embedded page, the real bridge to SQLite and the URL opener,
// and the guard that keeps the main view on the application's own origin.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { APP_ORIGIN, invokeInPage, openedUrls, startApp } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
let app;

before(async () => {
  app = await startApp();
});
after(async () => {
  await app?.stop();
});

async function waitForOpened(predicate, timeout = 5000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const urls = openedUrls(app.dirs);
    if (predicate(urls)) return urls;
    await new Promise((r) => setTimeout(r, 100));
  }
  return openedUrls(app.dirs);
}

describe('embedded page', () => {
  test('the page, its module scripts and its stylesheet come from the embedded table', async () => {
    const page = await app.browser.execute(async () => {
      const scripts = [...document.querySelectorAll('script[type="module"]')];
      const script = scripts.at(-1);
      const style = document.querySelector('link[rel="stylesheet"]');
      const fetchInfo = async (url) => {
        const res = await fetch(url);
        const body = await res.text();
        return { status: res.status, type: res.headers.get('content-type'), length: body.length, body };
      };
      const js = await fetchInfo(script.getAttribute('src'));
      const boot = await fetchInfo(scripts[0].getAttribute('src'));
      const css = await fetchInfo(style.getAttribute('href'));
      const fallback = await fetchInfo('/settings');
      return {
        href: location.href,
        lang: document.documentElement.lang,
        scriptSrcs: scripts.map((s) => s.getAttribute('src')),
        scriptCrossorigin: scripts.every((s) => s.hasAttribute('crossorigin')),
        styleCrossorigin: style.hasAttribute('crossorigin'),
        rootChildren: document.getElementById('root').childElementCount,
        appliedRules: document.styleSheets[0]?.cssRules.length ?? 0,
        secure: window.isSecureContext,
        js: { status: js.status, type: js.type, length: js.length },
        boot: { status: boot.status, type: boot.type },
        css: { status: css.status, type: css.type, length: css.length },
        fallbackIsIndex: fallback.status === 200 && fallback.body.includes('<div id="root">'),
      };
    });
    assert.equal(page.href, `${APP_ORIGIN}/index.html`);
    assert.equal(page.lang, 'en');
    // The start's own script first: module scripts run in the order they stand in.
    assert.equal(page.scriptSrcs.length, 2);
    assert.match(page.scriptSrcs[0], /^\/assets\/boot-[\w-]+\.js$/);
    assert.match(page.scriptSrcs[1], /^\/assets\/index-[\w-]+\.js$/);
    assert.ok(page.scriptCrossorigin && page.styleCrossorigin);
    assert.ok(page.rootChildren > 0, 'the module script ran and mounted the view layer');
    assert.ok(page.appliedRules > 0, 'the stylesheet was parsed');
    assert.ok(page.secure, 'the application scheme is a secure context');
    assert.equal(page.js.status, 200);
    assert.match(page.js.type, /javascript/);
    assert.equal(page.boot.status, 200);
    assert.match(page.boot.type, /javascript/);
    assert.ok(page.js.length > 10000, `script decompressed (${page.js.length} bytes)`);
    assert.equal(page.css.status, 200);
    assert.match(page.css.type, /text\/css/);
    assert.ok(page.css.length > 1000);
    assert.ok(page.fallbackIsIndex, '/settings falls back to index.html');
  });
});

describe('bridge', () => {
  test('load, execute and select work on the preloaded database, in its isolated folder', async () => {
    const { browser, dirs } = app;
    assert.deepEqual(await invokeInPage(browser, 'plugin:sql|load', { db: DB }), { ok: DB });
    assert.ok(existsSync(dirs.database), `database file at ${dirs.database}`);

    const exec = (query, values = []) => invokeInPage(browser, 'plugin:sql|execute', { db: DB, query, values });
    const select = (query, values = []) => invokeInPage(browser, 'plugin:sql|select', { db: DB, query, values });

    const created = await exec(
      'CREATE TABLE e2e_items (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL, score REAL, note TEXT)',
    );
    assert.equal(created.ok?.[0], 0, JSON.stringify(created));
    assert.deepEqual(await exec('INSERT INTO e2e_items (title, score, note) VALUES (?, ?, ?)', ['一', 1.5, null]), { ok: [1, 1] });
    assert.deepEqual(await exec('INSERT INTO e2e_items (title, score, note) VALUES (?, ?, ?)', ['二', 2, 'n']), { ok: [1, 2] });
    assert.deepEqual(await exec('INSERT INTO e2e_items (title, score, note) VALUES (?, ?, ?)', ['三', 3, null]), { ok: [1, 3] });

    // The id travels as a JSON number (bound as a float) and still matches the integer key.
    assert.deepEqual(await exec('UPDATE e2e_items SET title = ? WHERE id = ?', ['三改', 3]), { ok: [1, 3] });
    assert.deepEqual(await select('SELECT id, title, score, note FROM e2e_items WHERE id = ?', [3]), {
      ok: [{ id: 3, title: '三改', score: 3, note: null }],
    });
    const all = await select('SELECT title, id FROM e2e_items ORDER BY id');
    assert.deepEqual(all.ok.map((row) => Object.keys(row)), [['title', 'id'], ['title', 'id'], ['title', 'id']]);
    assert.deepEqual(await select('SELECT * FROM e2e_items WHERE id = ?', [99]), { ok: [] });

    // An SQL error leaves the connection usable.
    const broken = await exec('INSERT INTO no_such_table VALUES (1)');
    assert.match(broken.err, /no_such_table/);
    assert.deepEqual(await select('SELECT COUNT(*) AS n FROM e2e_items'), { ok: [{ n: 3 }] });
  });

  test('rejections carry the exact texts', async () => {
    const cases = [
      ['no_such_command', {}, 'Command no_such_command not found'],
      ['Detect_browsers', {}, 'Command Detect_browsers not found'],
      ['DETECT_BROWSERS', {}, 'Command DETECT_BROWSERS not found'],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['plugin:shell|execute', { program: 'sh' }, 'Command plugin:shell|execute not allowed by ACL'],
      [
        'plugin:sql|execute',
        { db: 'sqlite:other.db', query: 'SELECT 1', values: [] },
        'database sqlite:other.db not loaded',
      ],
      [
        'plugin:sql|select',
        { db: DB, values: [] },
        'invalid args `query` for command `plugin:sql|select`: command plugin:sql|select missing required key query',
      ],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await invokeInPage(app.browser, cmd, args), { err: expected }, cmd);
    }
  });

  test('a message that is not a call as JSON text is refused with a reason, and the bridge goes on', async () => {
    const answers = await app.browser.executeAsync((done) => {
      const handler = window.webkit.messageHandlers.linkhaven;
      const post = (message) =>
        handler.postMessage(message).then(
          (raw) => (typeof raw === 'string' ? JSON.parse(raw) : raw),
          (error) => ({ transportError: String(error) }),
        );
      Promise.all([
        post({ cmd: 'plugin:sql|load', args: { db: 'sqlite:linkhaven.db' } }),
        post(42),
        post('{"cmd":"plugin:sql|load","args":'),
        post('["plugin:sql|load"]'),
        post(JSON.stringify({ cmd: 'plugin:sql|load', args: 'sqlite:linkhaven.db' })),
        post(JSON.stringify({ cmd: 'plugin:sql|load', args: { db: 'sqlite:linkhaven.db' } })),
      ]).then(done);
    });
    assert.deepEqual(answers, [
      { err: 'invalid message: expected {cmd, args} as JSON text' },
      { err: 'invalid message: expected {cmd, args} as JSON text' },
      { err: 'invalid message: expected {cmd, args}' },
      { err: 'invalid message: expected {cmd, args}' },
      { err: 'invalid message: arguments of plugin:sql|load must be an object' },
      { ok: DB },
    ]);
  });

  test('the URL opener hands permitted addresses to the system and refuses the rest', async () => {
    for (const url of ['javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,x', 'ftp://example.invalid/']) {
      const answer = await invokeInPage(app.browser, 'plugin:opener|open_url', { url });
      assert.ok(typeof answer.err === 'string' && answer.err.includes('not allowed'), `${url}: ${JSON.stringify(answer)}`);
    }
    const url = 'https://example.invalid/handed-over';
    assert.deepEqual(await invokeInPage(app.browser, 'plugin:opener|open_url', { url }), { ok: null });
    const opened = await waitForOpened((urls) => urls.includes(url));
    assert.deepEqual(opened, [url], 'only the permitted address reached the system handler');
  });
});

describe('navigation guard', () => {
  test('the main view never leaves the application origin', async () => {
    const { browser } = app;
    const before = openedUrls(app.dirs).length;
    await browser.execute(() => {
      location.href = 'https://example.invalid/scripted';
    });
    await browser.pause(800);
    assert.equal(await browser.execute(() => location.href), `${APP_ORIGIN}/index.html`);

    // A frame pointed at an outside site loads nothing.
    const frameHref = await browser.executeAsync((done) => {
      const frame = document.createElement('iframe');
      frame.src = 'https://example.invalid/framed';
      document.body.appendChild(frame);
      setTimeout(() => {
        let href;
        try {
          href = frame.contentWindow.location.href;
        } catch {
          href = 'cross-origin';
        }
        frame.remove();
        done(href);
      }, 800);
    });
    assert.notEqual(frameHref, 'https://example.invalid/framed');
    assert.notEqual(frameHref, 'cross-origin');
    assert.equal(openedUrls(app.dirs).length, before, 'script and frame navigations open nothing');
  });

  test('clicked outside links go to the URL opener instead of the window', async () => {
    const { browser } = app;
    // A link meant for a new window is caught by the injected script (the click's default action is
    // prevented); a plain link is followed and stopped by the navigation guard.
    const links = [
      { id: 'plain-link', href: 'https://example.invalid/clicked', target: '', intercepted: false },
      { id: 'blank-link', href: 'https://example.invalid/new-tab', target: '_blank', intercepted: true },
    ];
    await browser.execute((list) => {
      window.__clicks = {};
      window.addEventListener('click', (event) => {
        const a = event.target.closest('a');
        if (a) window.__clicks[a.id] = event.defaultPrevented;
      });
      for (const { id, href, target } of list) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        a.textContent = id;
        a.style.cssText = 'position:fixed;left:10px;z-index:99999;background:#fff;font-size:20px';
        a.style.top = id === 'plain-link' ? '100px' : '150px';
        document.body.appendChild(a);
      }
    }, links);
    for (const { id, href, intercepted } of links) {
      await (await browser.$(`#${id}`)).click();
      const opened = await waitForOpened((urls) => urls.includes(href));
      assert.ok(opened.includes(href), `${id} handed ${href} to the opener (got ${opened})`);
      assert.equal(await browser.execute((linkId) => window.__clicks[linkId], id), intercepted, id);
    }
    assert.equal(await browser.execute(() => location.href), `${APP_ORIGIN}/index.html`);
    const handles = await browser.getWindowHandles();
    assert.equal(handles.length, 1, 'no second window');
  });
});

describe('fatal start-up failures', () => {
  test('end with one line on standard error and status 101', () => {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-fatal-'));
    const base = { ...process.env, XDG_CONFIG_HOME: root, XDG_DATA_HOME: root, XDG_CACHE_HOME: root };
    const cases = [
      { name: 'no display', env: { ...base, DISPLAY: '', WAYLAND_DISPLAY: '' } },
    ];
    try {
      for (const { name, env } of cases) {
        const run = spawnSync(process.env.LINKHAVEN_BINARY, [], { env, encoding: 'utf8', timeout: 20000 });
        assert.equal(run.status, 101, `${name}: status ${run.status}, stderr ${run.stderr}`);
        const lines = run.stderr.split('\n').filter((line) => line && !line.startsWith('dbus-daemon'));
        assert.equal(lines.length, 1, `${name}: ${run.stderr}`);
        assert.match(lines[0], /^error while running application: ./, name);
      }
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
