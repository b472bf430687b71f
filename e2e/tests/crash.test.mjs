// The program killed outright while a drop's position writes for 2,000 bookmarks are under way: the
// database file stays sound and holds either the whole old order or the whole new one.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { dragAndDrop, removeRoot, sql, startApp, waitForPage } from '../lib/app.mjs';

const COUNT = 2000;
// Milliseconds between the release and the kill, one trial each: from before the write is sent to
// after it has surely ended.
const KILL_DELAYS = [0, 10, 30, 80];

/**
 * 2,000 bookmarks stored at positions 1..2000. Any drop renumbers the board 0..1999, so every row's
 * position changes and the drop writes all 2,000 of them.
 */
async function seed(browser) {
  await sql(browser, 'execute', 'DELETE FROM bookmarks');
  await sql(
    browser,
    'execute',
    `WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?)
     INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     SELECT 'B' || i, 'crash-' || i, '', '默认', '', i + 1 FROM s`,
    [COUNT],
  );
  await browser.refresh();
  await waitForPage(browser);
  // The board builds only the cards near the viewport: the refreshed board shows the seeded list
  // once its first cards are the first seeded rows.
  await browser.waitUntil(
    () =>
      browser.execute(() =>
        [...document.querySelectorAll('.bookmarks-cards > .bookmark-card .bookmark-title')]
          .slice(0, 3)
          .map((el) => el.textContent)
          .join() === 'B0,B1,B2'),
    { timeout: 120000, interval: 200, timeoutMsg: `the board of ${COUNT} did not appear` },
  );
  await browser.waitUntil(
    () => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')),
    { timeout: 30000, interval: 200, timeoutMsg: 'entrance animations did not end' },
  );
}

/**
 * "old" when every row still has its seeded position; "new" when the rows are numbered 0..1999 in
 * the seeded order with one card moved, as one drop makes it; otherwise "mixed".
 */
function classify(rows) {
  const titles = rows.map((r) => r.title);
  const seeded = Array.from({ length: COUNT }, (_, i) => `B${i}`);
  const positions = (offset) => rows.length === COUNT && rows.every((r, i) => r.sort_order === i + offset);
  if (positions(1) && titles.join() === seeded.join()) return 'old';
  if (!positions(0)) return 'mixed';
  let first = 0;
  while (first < COUNT && titles[first] === seeded[first]) first++;
  if (first === COUNT) return 'mixed';
  let last = COUNT - 1;
  while (titles[last] === seeded[last]) last--;
  const moved = titles.slice(first, last + 1).join();
  const span = seeded.slice(first, last + 1);
  const forward = [...span.slice(1), span[0]].join();
  const backward = [span.at(-1), ...span.slice(0, -1)].join();
  return moved === forward || moved === backward ? 'new' : 'mixed';
}

/** What the file holds, read by a fresh start of the program on it. */
async function inspect(browser) {
  const integrity = (await sql(browser, 'select', 'PRAGMA integrity_check')).map((row) => Object.values(row)[0]);
  const rows = await sql(browser, 'select', 'SELECT title, sort_order FROM bookmarks ORDER BY sort_order, id');
  return { integrity, rows };
}

describe('crash safety', () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-crash-'));
  after(() => removeRoot(root));

  it(`a kill during a drop's writes leaves the whole old or the whole new order (${KILL_DELAYS.length} trials)`, async () => {
    const outcomes = [];
    // Each start of the program first reads what the previous trial's kill left, then runs the next.
    for (let trial = 0; trial <= KILL_DELAYS.length; trial++) {
      const app = await startApp({ xdg: root });
      try {
        if (trial > 0) {
          const delay = KILL_DELAYS[trial - 1];
          const { integrity, rows } = await inspect(app.browser);
          assert.deepEqual(integrity, ['ok'], `kill after ${delay} ms`);
          const whole = classify(rows);
          const sample = rows.slice(0, 5).map((r) => `${r.title}:${r.sort_order}`).join();
          assert.notEqual(whole, 'mixed', `kill after ${delay} ms left a mixed order: ${sample} …`);
          outcomes.push(`${delay} ms: ${whole}`);
        }
        if (trial === KILL_DELAYS.length) break;
        await seed(app.browser);
        const handle = await app.browser.$('.bookmarks-cards > .bookmark-card .drag-btn');
        const target = await app.browser.$('.bookmarks-cards > .bookmark-card:nth-child(3)');
        await dragAndDrop(app.browser, handle, target, { steps: 4, pauseMs: 150 });
        const pid = app.appPid();
        assert.ok(pid, 'the application process was not found');
        await new Promise((r) => setTimeout(r, KILL_DELAYS[trial]));
        process.kill(pid, 'SIGKILL');
      } finally {
        await app.stop();
      }
    }
    console.log(`# outcomes: ${outcomes.join(', ')}`);
  });
});
