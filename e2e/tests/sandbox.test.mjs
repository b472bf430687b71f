// The page's web process runs inside WebKit's bubblewrap sandbox wherever the machine can make one,
// and the program works in it as before: the board, local storage, the page's own scheme, images
// from the network, dialogs. Where it cannot (forced here with a bubblewrap that always fails), the
// program starts without the sandbox and says so in one line.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { removeRoot, sql, startApp, waitForAlert, waitForPage } from '../lib/app.mjs';

const NO_SANDBOX_LINE = "linkhaven: the page runs without WebKit's process sandbox";

/** Whether bubblewrap can make the namespaces WebKit asks for on this machine, as the program checks. */
function machineCanSandbox() {
  try {
    execFileSync(
      '/usr/bin/bwrap',
      ['--unshare-user', '--unshare-pid', '--unshare-net', '--unshare-ipc', '--unshare-uts', '--die-with-parent', '--ro-bind', '/', '/', 'true'],
      { stdio: 'ignore' },
    );
    return true;
  } catch {
    return false;
  }
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
const namespace = (pid, kind) => readlinkSync(`/proc/${pid}/ns/${kind}`);

/** The application's web process: a WebKitWebProcess below `appPid`, with the names of the processes between. */
function webProcess(appPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!comm(entry).startsWith('WebKitWebProces')) continue;
      const between = [];
      for (let p = parentOf(entry); p > 1; p = parentOf(p)) {
        if (p === appPid) return { pid: Number(entry), between };
        between.push(comm(p));
      }
    } catch {
      // the process ended while we looked
    }
  }
  return null;
}

async function waitForWebProcess(app) {
  let found = null;
  await app.browser.waitUntil(() => (found = webProcess(app.appPid())) !== null, {
    timeout: 10000,
    interval: 100,
    timeoutMsg: 'no web process below the application',
  });
  return found;
}

/** One 1 × 1 PNG, served as an icon would be. */
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==',
  'base64',
);

describe('the web process sandbox', () => {
  let server;
  let iconUrl;
  before(async () => {
    server = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'image/png', Connection: 'close' });
      response.end(PNG);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    iconUrl = `http://127.0.0.1:${server.address().port}/icon.png`;
  });
  after(() => server?.close());

  /** The board, the page's scheme, a network image and dialogs; a value put in local storage. */
  async function worksAsBefore(app) {
    const { browser } = app;
    await sql(browser, 'execute', 'DELETE FROM bookmarks');
    for (const [i, [title, category]] of [['乙', '学习'], ['甲', '工作']].entries()) {
      await sql(browser, 'execute', "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES (?, ?, '', ?, '', ?)", [
        title,
        `https://site-${i}.invalid/`,
        category,
        i,
      ]);
    }
    await browser.execute(() => localStorage.setItem('sandbox-probe', '留下'));
    await browser.refresh();
    await waitForPage(browser);
    await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('.bookmark-card').length === 2), {
      timeout: 20000,
      timeoutMsg: 'the board did not show the two bookmarks',
    });
    // The page's own files come through its scheme.
    const asset = await browser.executeAsync((done) =>
      fetch('/index.html').then((r) => r.text()).then((t) => done(t.includes('id="root"')), () => done(false)),
    );
    assert.equal(asset, true, 'the page could not read its own index.html');
    const image = await browser.executeAsync((src, done) => {
      const img = new Image();
      img.onload = () => done(img.naturalWidth);
      img.onerror = () => done(-1);
      img.src = src;
    }, iconUrl);
    assert.equal(image, 1, 'an image from the network did not load');
    // A modal dialog, then a script dialog.
    await browser.$('button[title="添加书签"]').click();
    await browser.$('.modal-panel input[name="url"]').waitForExist({ timeout: 5000 });
    await browser.keys(['Escape']);
    await browser.$('.modal-panel').waitForExist({ timeout: 5000, reverse: true });
    await browser.$('button[title="按分类排序"]').click();
    assert.equal(await waitForAlert(browser), '已按分类排序');
    await browser.acceptAlert();
  }

  /** Stops `app` and starts the program again on its folders (with `env`): local storage kept. */
  async function storageKept(app, env = {}) {
    await app.stop();
    const again = await startApp({ xdg: app.dirs.root, env });
    try {
      assert.equal(await again.browser.execute(() => localStorage.getItem('sandbox-probe')), '留下');
    } finally {
      await again.stop();
      await removeRoot(app.dirs.root);
    }
  }

  it(machineCanSandbox() ? 'runs the web process in its own namespaces under bubblewrap' : 'cannot run here: starts without it and says so', async () => {
    const can = machineCanSandbox();
    const app = await startApp({ keepXdg: true });
    try {
      const web = await waitForWebProcess(app);
      const appPid = app.appPid();
      const inOwn = ['pid', 'net'].filter((kind) => namespace(web.pid, kind) !== namespace(appPid, kind));
      if (can) {
        assert.ok(web.between.includes('bwrap'), `the web process is not below bubblewrap: ${web.between.join(' < ')}`);
        assert.deepEqual(inOwn, ['pid', 'net']);
        assert.ok(!app.driverLog().includes(NO_SANDBOX_LINE));
      } else {
        assert.deepEqual(inOwn, []);
        assert.ok(app.driverLog().includes(NO_SANDBOX_LINE), 'no line says the sandbox is off');
      }
      await worksAsBefore(app);
    } catch (error) {
      await app.stop();
      await removeRoot(app.dirs.root);
      throw error;
    }
    await storageKept(app);
  });

  it('a machine that cannot make the sandbox starts without it and says so in one line', async () => {
    const env = { LINKHAVEN_TEST_SANDBOX_BWRAP: '/bin/false' };
    const app = await startApp({ keepXdg: true, env });
    try {
      const web = await waitForWebProcess(app);
      assert.ok(!web.between.includes('bwrap'), `the web process is below bubblewrap: ${web.between.join(' < ')}`);
      assert.equal(namespace(web.pid, 'pid'), namespace(app.appPid(), 'pid'));
      const lines = app.driverLog().split('\n').filter((line) => line.includes(NO_SANDBOX_LINE));
      assert.equal(lines.length, 1, app.driverLog());
      assert.match(lines[0], /\/bin\/false cannot make the namespaces/);
      await worksAsBefore(app);
    } catch (error) {
      await app.stop();
      await removeRoot(app.dirs.root);
      throw error;
    }
    await storageKept(app, env);
  });
});
