// Drives the real application binary through WebKitWebDriver. Every app started here gets its own
// XDG folders (database, window state, local storage) and its own driver on a free port, and
// addresses handed to the system URL opener are recorded in a file instead of opening a browser.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync, chmodSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { remote } from 'webdriverio';

export const APP_ORIGIN = 'linkhaven://localhost';
export const BRIDGE = 'linkhaven';
const IDENTIFIER = 'com.linkhaven.app';

function binaryPath(override) {
  const binary = override ?? process.env.LINKHAVEN_BINARY;
  if (!binary) throw new Error('LINKHAVEN_BINARY must name the linkhaven-automation executable');
  return path.resolve(binary);
}

function portIsFree(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(false));
    server.listen(port, '127.0.0.1', () => server.close(() => resolve(true)));
  });
}

/** A free port in an unusual range, so parallel engineers' drivers do not collide. */
async function freePort() {
  for (let i = 0; i < 50; i++) {
    const port = 41000 + Math.floor(Math.random() * 18000);
    if (await portIsFree(port)) return port;
  }
  throw new Error('no free port found for WebKitWebDriver');
}

async function waitForDriver(port, driver, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not answer on port ${port}`);
}

/** Creates (or reuses) the three XDG folders under `root`, with the URL recorder installed. */
export function xdgFolders(root) {
  const dirs = {
    root,
    config: path.join(root, 'config'),
    data: path.join(root, 'data'),
    cache: path.join(root, 'cache'),
    openedLog: path.join(root, 'opened-urls.txt'),
  };
  for (const dir of [dirs.config, dirs.data, dirs.cache]) mkdirSync(dir, { recursive: true });
  installUrlRecorder(dirs);
  dirs.appConfig = path.join(dirs.config, IDENTIFIER);
  dirs.database = path.join(dirs.appConfig, 'linkhaven.db');
  dirs.windowState = path.join(dirs.appConfig, '.window-state.json');
  return dirs;
}

// The default handler for web, mail and phone addresses in these folders is a script that appends
// the address to opened-urls.txt, so tests can see what the application handed to the opener.
function installUrlRecorder(dirs) {
  const script = path.join(dirs.root, 'record-url.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dirs.openedLog}'\n`);
  chmodSync(script, 0o755);
  const apps = path.join(dirs.data, 'applications');
  mkdirSync(apps, { recursive: true });
  const schemes = ['http', 'https', 'mailto', 'tel'].map((s) => `x-scheme-handler/${s}`);
  writeFileSync(
    path.join(apps, 'linkhaven-e2e-recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=URL recorder',
      `Exec=${script} %u`,
      'NoDisplay=true',
      `MimeType=${schemes.join(';')};`,
      '',
    ].join('\n'),
  );
  writeFileSync(
    path.join(dirs.config, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((s) => `${s}=linkhaven-e2e-recorder.desktop`), ''].join('\n'),
  );
}

/** Pids of the running processes started with the XDG folders under `root`, as `name`'s command lines. */
export function processesUnder(root, name = '') {
  const marker = `XDG_CONFIG_HOME=${path.join(root, 'config')}\0`;
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(name)) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').includes(marker)) found.push(Number(pid));
    } catch {
      // the process went away while we looked
    }
  }
  return found;
}

/**
 * Removes a test's root folder once nothing started with its folders runs any more. WebKit's helper
 * processes outlive a killed application for a moment and still write their caches there, and a
 * removal racing them fails with ENOTEMPTY.
 */
export async function removeRoot(root, timeout = 15000) {
  const deadline = Date.now() + timeout;
  while (processesUnder(root).length > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

/** The addresses the application handed to the system URL opener so far, in order. */
export function openedUrls(dirs) {
  if (!existsSync(dirs.openedLog)) return [];
  return readFileSync(dirs.openedLog, 'utf8').split('\n').filter(Boolean);
}

/**
 * Starts the application under WebKitWebDriver and waits until its page has loaded.
 *   xdg:     reuse this root folder (from an earlier app's dirs.root), e.g. to test a restart
 *   keepXdg: leave the folder in place after stop() (it is always kept when `xdg` is given)
 *   env:     extra environment variables for the driver and so for the application
 *   wait:    false skips waiting for the page, for a page that raises an alert while it starts
 *            (an open alert blocks every script the wait would run)
 *   args:    arguments after --automation (an address to keep, as the program takes one)
 *   binary:  run this program instead of $LINKHAVEN_BINARY (a benchmark's baseline window)
 * Returns { browser, dirs: {root, config, data, cache, appConfig, database, windowState, openedLog}, stop,
 *   driverPid (the application runs below it), sessionRequestedAt (Date.now() just before the session request) }.
 */
export async function startApp({ xdg, keepXdg = false, env = {}, wait = true, args = [], binary: program } = {}) {
  const binary = binaryPath(program);
  const root = xdg ?? mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
  const dirs = xdgFolders(root);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: {
      ...process.env,
      XDG_CONFIG_HOME: dirs.config,
      XDG_DATA_HOME: dirs.data,
      XDG_CACHE_HOME: dirs.cache,
      NO_AT_BRIDGE: '1',
      ...env,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => {
    driverLog = (driverLog + chunk).slice(-20000);
  });

  let browser;
  // Wall-clock moment the session (and so the application process) was requested: start-up
  // benchmarks time from here.
  let sessionRequestedAt = 0;
  const stop = async () => {
    try {
      if (browser) await browser.deleteSession();
    } catch {
      // the application may already be gone
    }
    if (driver.exitCode === null) {
      driver.kill('SIGTERM');
      await new Promise((r) => driver.once('exit', r));
    }
    if (!xdg && !keepXdg) await removeRoot(root);
  };

  try {
    await waitForDriver(port, driver);
    sessionRequestedAt = Date.now();
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryTimeout: 60000,
      connectionRetryCount: 1,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
      },
    });
    if (wait) await waitForPage(browser);
  } catch (error) {
    await stop();
    error.message += `\n--- WebKitWebDriver log ---\n${driverLog}`;
    throw error;
  }
  const appPid = () => childRunning(driver.pid, binary);
  return { browser, dirs, stop, appPid, driverLog: () => driverLog, driverPid: driver.pid, sessionRequestedAt };
}

/** The id of the process running `binary` whose parent is `parent`, or null. */
function childRunning(parent, binary) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The command name in parentheses may hold spaces; the parent id is the second field after it.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === parent && readlinkSync(`/proc/${entry}/exe`) === binary) return Number(entry);
    } catch {
      // the process ended while we looked
    }
  }
  return null;
}

/** Waits until the application's page has loaded on its own origin and the view layer has mounted. */
export async function waitForPage(browser, timeout = 20000) {
  await browser.waitUntil(
    () =>
      browser.execute(
        (origin) =>
          location.href.startsWith(origin) &&
          document.readyState === 'complete' &&
          (document.getElementById('root')?.childElementCount ?? 0) > 0,
        APP_ORIGIN,
      ),
    { timeout, interval: 100, timeoutMsg: 'the application page did not finish loading' },
  );
}

/**
 * Waits until the database is open and the board's first read has ended (the empty board or the
 * cards show). The page mounts before that: the host checks the file first, so a statement sent
 * right after waitForPage may find no table yet.
 */
export async function waitForBoardReady(browser, timeout = 30000) {
  await browser.waitUntil(
    () =>
      browser.execute(
        () =>
          !document.querySelector('.app-loading, .loading-container') &&
          !!document.querySelector('.empty-state, .bookmark-card'),
      ),
    { timeout, interval: 100, timeoutMsg: 'the board did not finish loading' },
  );
}

/**
 * Sends one command through the real bridge from inside the page, as the view layer does, and
 * returns the host's envelope: { ok: value } or { err: text }.
 */
export async function invokeInPage(browser, cmd, args = {}) {
  return browser.executeAsync(
    (name, cmdName, cmdArgs, done) => {
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];
      if (!handler) {
        done({ transportError: 'no message handler' });
        return;
      }
      handler.postMessage(JSON.stringify({ cmd: cmdName, args: cmdArgs })).then(
        (raw) => done(typeof raw === 'string' ? JSON.parse(raw) : raw),
        (error) => done({ transportError: String(error) }),
      );
    },
    BRIDGE,
    cmd,
    args,
  );
}

/** The page's one database, as the view layer names it. */
export const DB = 'sqlite:linkhaven.db';

/**
 * Runs one statement on the page's database through the bridge (`cmd` is "select" or "execute")
 * and returns the answer; a refused statement fails the test there. The database is loaded first,
 * which is a no-op once the page has done it, so a test may seed rows before the page is ready.
 */
export async function sql(browser, cmd, query, values = []) {
  const loaded = await invokeInPage(browser, 'plugin:sql|load', { db: DB });
  assert.ok('ok' in loaded, JSON.stringify(loaded));
  const reply = await invokeInPage(browser, `plugin:sql|${cmd}`, { db: loaded.ok, query, values });
  assert.ok('ok' in reply, `${query}: ${JSON.stringify(reply)}`);
  return reply.ok;
}

/**
 * A real pointer drag with W3C actions: press on `from`, several small moves (the first past 10 px
 * starts the drag-and-drop sensor), glide onto `to`, pause so the drop target settles, release.
 * `from` and `to` are WebdriverIO elements; `offset` shifts the drop point from `to`'s centre.
 */
export async function dragAndDrop(browser, from, to, { steps = 8, pauseMs = 300, offset = { x: 0, y: 0 } } = {}) {
  const start = await centre(browser, from);
  const end = await centre(browser, to);
  end.x += offset.x;
  end.y += offset.y;
  let chain = browser
    .action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ x: start.x, y: start.y, origin: 'viewport' })
    .down({ button: 0 })
    .pause(50);
  // Wake the sensor with small steps first, then travel to the target.
  for (const d of [4, 8, 12, 16]) chain = chain.move({ x: start.x + d, y: start.y + d, origin: 'viewport', duration: 20 });
  for (let i = 1; i <= steps; i++) {
    const t = i / steps;
    chain = chain.move({
      x: Math.round(start.x + 16 + (end.x - start.x - 16) * t),
      y: Math.round(start.y + 16 + (end.y - start.y - 16) * t),
      origin: 'viewport',
      duration: 40,
    });
  }
  await chain.pause(pauseMs).up({ button: 0 }).perform();
}

async function centre(browser, element) {
  const rect = await browser.execute((el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  }, element);
  return { x: Math.round(rect.x), y: Math.round(rect.y) };
}

/**
 * Saves `name`.png into `dir` (default $E2E_SCREENSHOTS, else <tmp>/linkhaven-e2e-screenshots) and
 * returns its path. By default the picture is what the X display shows inside the window's
 * rectangle (ImageMagick `import`), which is exactly what a person sees and never waits on WebKit;
 * `{ method: 'page' }` asks WebKitWebDriver for a snapshot of the page instead.
 */
export async function screenshot(browser, name, dir = process.env.E2E_SCREENSHOTS, { method = 'window' } = {}) {
  const folder = dir ?? path.join(os.tmpdir(), 'linkhaven-e2e-screenshots');
  mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  // Let pending style changes reach the screen first.
  await browser.executeAsync((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  if (method === 'window' && process.env.DISPLAY) {
    const { x, y, width, height } = await browser.getWindowRect();
    execFileSync('import', ['-window', 'root', '-crop', `${width}x${height}+${x}+${y}`, '+repage', file], {
      stdio: ['ignore', 'ignore', 'pipe'],
      timeout: 30000,
    });
  } else {
    await browser.saveScreenshot(file);
  }
  return file;
}

/** The text of the open alert, confirm or prompt dialog, or null when none is open. */
export async function alertText(browser) {
  try {
    return await browser.getAlertText();
  } catch {
    return null;
  }
}

/** Waits until a dialog is open and returns its text. */
export async function waitForAlert(browser, timeout = 10000) {
  await browser.waitUntil(async () => (await alertText(browser)) !== null, {
    timeout,
    interval: 100,
    timeoutMsg: 'no dialog appeared',
  });
  return alertText(browser);
}
