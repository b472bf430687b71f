// The main window's geometry: its first size, its minimum, and the size it keeps across restarts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeRoot, startApp, xdgFolders } from '../lib/app.mjs';

async function size(browser) {
  const { width, height } = await browser.getWindowRect();
  return { width, height };
}

/** Asks for a size and returns the size the window settles at (resizes apply asynchronously). */
async function resizeTo(browser, width, height, expected = { width, height }) {
  await browser.setWindowRect(null, null, width, height);
  await browser
    .waitUntil(async () => JSON.stringify(await size(browser)) === JSON.stringify(expected), {
      timeout: 3000,
      interval: 100,
    })
    .catch(() => {});
  return size(browser);
}

test('with no saved state the window opens at 1200 × 800 and cannot shrink below 800 × 600', async () => {
  const app = await startApp();
  try {
    assert.deepEqual(await size(app.browser), { width: 1200, height: 800 });
    for (const [width, height] of [[500, 400], [790, 900], [1000, 300], [900, 650]]) {
      const expected = { width: Math.max(width, 800), height: Math.max(height, 600) };
      assert.deepEqual(await resizeTo(app.browser, width, height, expected), expected, `asked ${width}×${height}`);
    }
  } finally {
    await app.stop();
  }
});

test('the window reopens at its saved size and position after a restart', async () => {
  const first = await startApp({ keepXdg: true });
  const root = first.dirs.root;
  const wanted = { x: 120, y: 80, width: 1000, height: 700 };
  try {
    await first.browser.setWindowRect(wanted.x, wanted.y, wanted.width, wanted.height);
    await first.browser
      .waitUntil(async () => JSON.stringify(await first.browser.getWindowRect()) === JSON.stringify(wanted), {
        timeout: 3000,
      })
      .catch(() => {});
    assert.deepEqual(await first.browser.getWindowRect(), wanted);
  } finally {
    await first.stop();
  }
  try {
    const saved = JSON.parse(readFileSync(first.dirs.windowState, 'utf8'));
    assert.deepEqual(
      [saved.main.width, saved.main.height, saved.main.x, saved.main.y],
      [wanted.width, wanted.height, wanted.x, wanted.y],
    );

    const second = await startApp({ xdg: root });
    try {
      assert.deepEqual(await second.browser.getWindowRect(), wanted);
    } finally {
      await second.stop();
    }
  } finally {
    await removeRoot(root);
  }
});

test('an unreadable window-state file means the defaults, not a failed start', async () => {
  const contents = ['{ not json', '', JSON.stringify({ main: { width: 'wide', height: -3 } }), '[1,2,3]'];
  for (const content of contents) {
    const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
    try {
      const dirs = xdgFolders(root);
      mkdirSync(dirs.appConfig, { recursive: true });
      writeFileSync(dirs.windowState, content);
      const app = await startApp({ xdg: root });
      try {
        assert.deepEqual(await size(app.browser), { width: 1200, height: 800 }, `state file ${JSON.stringify(content)}`);
      } finally {
        await app.stop();
      }
    } finally {
      await removeRoot(root);
    }
  }
});
