// Addresses from outside: a link dropped on the window or pasted onto the board, and one handed over
// by a second start of the program (the desktop's handler for "linkhaven:" addresses) or given on
// the first start's command line. Each opens the add dialog filled in; nothing is saved without "添加".
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { APP_ORIGIN, alertText, sql, startApp, waitForAlert } from '../lib/app.mjs';

/** What the open dialog shows: its title and the add fields, or null when none is open. */
function dialog(browser) {
  return browser.execute(() => {
    const panel = document.querySelector('.modal-panel');
    if (!panel) return null;
    const value = (selector) => panel.querySelector(selector)?.value ?? null;
    return {
      label: panel.querySelector('h2')?.textContent ?? null,
      url: value('input[name="url"]'),
      title: value('input[name="title"]'),
      note: value('textarea[name="description"]'),
    };
  });
}

async function waitForDialog(browser, url) {
  await browser.waitUntil(async () => (await dialog(browser))?.url === url, {
    timeout: 15000,
    interval: 100,
    timeoutMsg: `no add dialog for ${url}; showing ${JSON.stringify(await dialog(browser))}`,
  });
  return dialog(browser);
}

/** Cancels the open dialog; the next waiting address may open its own at once. */
async function cancelDialog(browser) {
  await browser.execute(() => {
    const open = document.querySelector('.modal-panel');
    open.dataset.cancelled = 'yes';
    [...open.querySelectorAll('button')].find((b) => b.textContent === '取消').click();
  });
  await browser.waitUntil(() => browser.execute(() => !document.querySelector('.modal-panel[data-cancelled]')), {
    timeout: 5000,
  });
}

const count = async (browser) => (await sql(browser, 'select', 'SELECT COUNT(*) AS n FROM bookmarks'))[0].n;

describe('drop and paste', () => {
  let app;
  before(async () => {
    app = await startApp();
    // The main screen, past the database's start: links dropped before it are not taken.
    await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector('.app-content')), {
      timeout: 20000,
    });
  });
  after(() => app?.stop());

  test('a link dropped anywhere opens the filled dialog, several in turn, and the window stays', async () => {
    const { browser } = app;
    const prevented = await browser.execute(() => {
      const data = new DataTransfer();
      data.setData('text/uri-list', '# from a browser\r\nhttps://drop.example/a?x=1\r\n');
      data.setData('text/x-moz-url', 'https://drop.example/a?x=1\n拖入的标题');
      const target = document.querySelector('.app-content');
      target.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
      const drop = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true });
      target.dispatchEvent(drop);
      return drop.defaultPrevented;
    });
    assert.equal(prevented, true, 'the drop is the page’s: the web view does not follow the link');
    const shown = await waitForDialog(browser, 'https://drop.example/a?x=1');
    assert.deepEqual(shown, { label: '添加书签', url: 'https://drop.example/a?x=1', title: '拖入的标题', note: '' });
    assert.equal(await count(browser), 0, 'nothing is saved before 添加');
    await cancelDialog(browser);

    // Two links in one drop (plain text, one per line): one dialog, then the next.
    await browser.execute(() => {
      const data = new DataTransfer();
      data.setData('text/plain', 'https://one.example/\nhttps://two.example/');
      document.querySelector('.app-header').dispatchEvent(
        new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }),
      );
    });
    await waitForDialog(browser, 'https://one.example/');
    await cancelDialog(browser);
    await waitForDialog(browser, 'https://two.example/');
    await cancelDialog(browser);
    assert.ok((await browser.getUrl()).startsWith(APP_ORIGIN));
  });

  test('a paste on the board opens the dialog; in a text field or without an address it does not', async () => {
    const { browser } = app;
    const paste = (text, selector) =>
      browser.execute(
        (text, selector) => {
          const data = new DataTransfer();
          data.setData('text/plain', text);
          const target = selector ? document.querySelector(selector) : document.body;
          target.focus?.();
          target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
        },
        text,
        selector,
      );
    await paste('just some words');
    await paste('https://field.example/', '.search-input');
    await browser.pause(300); // nothing is expected to happen: give it the chance to
    assert.equal(await dialog(browser), null);

    await paste('  https://paste.example/页面 "x"  ');
    const shown = await waitForDialog(browser, 'https://paste.example/页面 "x"');
    assert.equal(shown.title, '');
    await browser.execute(() =>
      [...document.querySelectorAll('.modal-panel button')].find((b) => b.textContent === '添加').click(),
    );
    await browser.waitUntil(async () => (await count(browser)) === 1, { timeout: 10000 });
    const [row] = await sql(browser, 'select', 'SELECT url FROM bookmarks');
    assert.equal(row.url, 'https://paste.example/页面 "x"');

    // Real keys: an address copied with Ctrl+C, then Ctrl+V with nothing focused.
    await browser.execute(() => {
      const field = document.createElement('textarea');
      field.id = 'copy-source';
      field.value = 'https://keys.example/';
      document.body.append(field);
      field.focus();
      field.select();
    });
    await browser.keys(['Control', 'c']);
    await browser.execute(() => {
      document.getElementById('copy-source').remove();
      document.activeElement?.blur();
    });
    await browser.keys(['Control', 'v']);
    await waitForDialog(browser, 'https://keys.example/');
    await cancelDialog(browser);
  });
});

describe('handed over by another start', () => {
  const id = `com.linkhaven.e2e.intake${process.pid}`;
  let app;
  before(async () => {
    app = await startApp({
      env: { LINKHAVEN_TEST_APP_ID: id },
      args: ['linkhaven://add?url=https%3A%2F%2Ffirst.example%2F&title=%E9%A6%96%E6%AC%A1'],
    });
  });
  after(() => app?.stop());

  /** Starts the program again with `address`, as the desktop would; resolves with its exit code and error output. */
  function startAgain(address) {
    const child = spawn(process.env.LINKHAVEN_BINARY, ['--automation', address], {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: app.dirs.config,
        XDG_DATA_HOME: app.dirs.data,
        XDG_CACHE_HOME: app.dirs.cache,
        LINKHAVEN_TEST_APP_ID: id,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let log = '';
    child.stderr.on('data', (chunk) => (log += chunk));
    return new Promise((resolve) => child.once('exit', (code) => resolve({ code, log })));
  }

  test('the first start’s own address fills the dialog once the page is up', async () => {
    const shown = await waitForDialog(app.browser, 'https://first.example/');
    assert.equal(shown.title, '首次');
    await cancelDialog(app.browser);
  });

  test('later starts fill the running window’s dialog, queue, and refuse what may not open', async () => {
    const { browser } = app;
    const [one, two] = await Promise.all([
      startAgain('linkhaven://add?url=https%3A%2F%2Fa.example%2Fx%3Fq%3D1&title=A%20%E6%A0%87%E9%A2%98&note=%E9%80%89%E4%B8%AD%0A%E6%96%87%E5%AD%97'),
      startAgain('https://b.example/'),
    ]);
    assert.equal(one.code, 0, one.log);
    assert.equal(two.code, 0, two.log);
    const urls = [];
    for (let i = 0; i < 2; i += 1) {
      await browser.waitUntil(async () => (await dialog(browser)) !== null, { timeout: 15000 });
      const shown = await dialog(browser);
      urls.push(shown.url);
      if (shown.url === 'https://a.example/x?q=1') {
        assert.equal(shown.title, 'A 标题');
        assert.equal(shown.note, '选中\n文字');
      }
      await cancelDialog(browser);
    }
    assert.deepEqual(urls.sort(), ['https://a.example/x?q=1', 'https://b.example/']);
    assert.equal(await count(browser), 0);

    const refused = await startAgain('linkhaven://add?url=javascript%3Aalert(document.cookie)');
    assert.equal(refused.code, 1);
    assert.match(refused.log, /只能添加 http、https、ftp 或 file 网址/);
    const message = await waitForAlert(browser, 15000);
    assert.match(message, /只能添加 http、https、ftp 或 file 网址/);
    await browser.acceptAlert();
    const long = await startAgain(`linkhaven://add?url=https://c.example/&note=${'x'.repeat(9000)}`);
    assert.equal(long.code, 1);
    assert.match(await waitForAlert(browser, 15000), /超过 8 KiB/);
    await browser.acceptAlert();
    assert.equal(await dialog(browser), null);
    assert.equal(await alertText(browser), null);
  });
});
