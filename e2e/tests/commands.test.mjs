// The host's own commands through the real binary: browsers registered as desktop entries in the
// system data dirs, a browser started with one address, and favicon address checks.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { invokeInPage, removeRoot, startApp, xdgFolders } from '../lib/app.mjs';

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tests/fixtures/browsers');
const recorder = path.join(fixtures, 'record-args.sh');

let app;
let root;
let bin;
let records;

before(async () => {
  root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-commands-'));
  bin = path.join(root, 'bin');
  records = path.join(root, 'records');
  mkdirSync(bin);
  mkdirSync(records);
  for (const program of ['fixture-firefox', 'fixture browser']) copyFileSync(recorder, path.join(bin, program));
  // A browser registered only for this user (in the data home) must not be listed.
  const dirs = xdgFolders(root);
  copyFileSync(
    path.join(fixtures, 'xdg/home/applications/user-browser.desktop'),
    path.join(dirs.data, 'applications/user-browser.desktop'),
  );
  app = await startApp({
    xdg: root,
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      // The fixture folders first; the system's own stay behind them for the rest of the desktop.
      XDG_DATA_DIRS: [path.join(fixtures, 'xdg/local'), path.join(fixtures, 'xdg/system'), '/usr/local/share', '/usr/share'].join(':'),
      RECORD_ARGS_DIR: records,
    },
  });
});

after(async () => {
  await app?.stop();
  if (root) await removeRoot(root);
});

/** The argument lists recorded by fixture browsers, once `count` of them exist. */
async function recordedArgs(count, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let found = [];
  while (Date.now() < deadline) {
    found = readdirSync(records).filter((f) => f.endsWith('.args'));
    if (found.length >= count) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  return found.map((f) => {
    const fields = readFileSync(path.join(records, f), 'utf8').split('\0').slice(0, -1);
    assert.equal(Number(fields[0]), fields.length - 1, `record ${f} is whole`);
    return fields.slice(1);
  });
}

function clearRecords() {
  for (const f of readdirSync(records)) rmSync(path.join(records, f));
}

describe('detect_browsers', () => {
  test('lists the browser entries of the system data dirs in order, with full paths and icons', async () => {
    const { ok: browsers, err } = await invokeInPage(app.browser, 'detect_browsers');
    assert.equal(err, undefined);
    assert.deepEqual(browsers.slice(0, 3), [
      { name: 'Firefox Nightly', path: path.join(bin, 'fixture-firefox'), icon: '🦊' },
      { name: 'Chromium Web Browser', path: path.join(bin, 'fixture browser'), icon: '🌍' },
      { name: 'c-noname.desktop', path: path.join(bin, 'fixture-firefox'), icon: '🌍' },
    ]);
    // Whatever the machine itself registers comes after; the user's own entry and the fixtures
    // that must be left out never appear.
    const names = browsers.map((b) => b.name);
    for (const excluded of ['Opera For Me Only', 'Mozilla Firefox', 'Private Window', 'Withdrawn Browser', 'Deleted Browser']) {
      assert.ok(!names.includes(excluded), `${excluded} is not listed`);
    }
    for (const b of browsers) {
      assert.deepEqual(Object.keys(b), ['name', 'path', 'icon']);
      assert.ok(existsSync(b.path), `${b.path} exists`);
    }
  });
});

describe('open_with_browser', () => {
  test('starts the detected browser with the address as its only argument', async () => {
    clearRecords();
    const { ok: browsers } = await invokeInPage(app.browser, 'detect_browsers');
    const url = 'https://example.com/a b?q="书签"&x=$(id)';
    assert.deepEqual(await invokeInPage(app.browser, 'open_with_browser', { url, browserPath: browsers[1].path }), { ok: null });
    assert.deepEqual(await recordedArgs(1), [[url]]);
  });

  test('only a detected browser starts, and only with an absolute web address', async () => {
    clearRecords();
    const browserPath = path.join(bin, 'fixture-firefox');
    const refused = [
      { url: '', browserPath },
      { url: '-c', browserPath },
      { url: 'file:///etc/passwd', browserPath },
      { url: 'https://example.com/', browserPath: 'python3' },
      { url: 'https://example.com/', browserPath: recorder },
    ];
    for (const args of refused) {
      const reply = await invokeInPage(app.browser, 'open_with_browser', args);
      assert.match(reply.err ?? '', /^Failed to open browser: ./, JSON.stringify(args));
    }
    assert.deepEqual(readdirSync(records), []);
  });

  test('a path that does not exist is rejected and starts nothing', async () => {
    clearRecords();
    const reply = await invokeInPage(app.browser, 'open_with_browser', {
      url: 'https://example.com/',
      browserPath: path.join(root, 'no-such-browser'),
    });
    assert.match(reply.err, /^Failed to open browser: ./);
    assert.deepEqual(await invokeInPage(app.browser, 'open_with_browser', { browserPath: recorder }), {
      err: 'invalid args `url` for command `open_with_browser`: command open_with_browser missing required key url',
    });
    assert.deepEqual(readdirSync(records), []);
  });
});

describe('fetch_favicon', () => {
  test('addresses without a host or that are no addresses are rejected before any request', async () => {
    assert.deepEqual(await invokeInPage(app.browser, 'fetch_favicon', { url: 'mailto:x@y.z' }), { err: 'Invalid domain' });
    const reply = await invokeInPage(app.browser, 'fetch_favicon', { url: 'not an address' });
    assert.equal(typeof reply.err, 'string');
    assert.notEqual(reply.err, 'Failed to fetch favicon');
    assert.ok(reply.err.length > 0);
  });
});
