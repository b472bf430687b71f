// The program killed outright while a drop's position writes for 2,000 bookmarks are under way: the
// database file stays sound and holds either the whole old order or the whole new one; killed once
// the write has been answered, it holds the new one.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { removeRoot, sql, startApp, waitForBoardReady, waitForPage } from '../lib/app.mjs';

const COUNT = 2000;
// Milliseconds between the release and the kill, one trial each, from before the write is sent to
// about when it ends; then one trial killed only once the host has answered the drop's write.
const KILL_DELAYS = [0, 10, 30, 80];
const AFTER_WRITE = 'after the write was answered';
const TRIALS = [...KILL_DELAYS, AFTER_WRITE];

/**
 * 2,000 bookmarks stored at positions 1..2000. Any drop renumbers the board 0..1999, so every row's
 * position changes and the drop writes all 2,000 of them.
 */
async function seed(browser) {
  // Statements sent while the page still opens the file would race its start.
  await waitForBoardReady(browser);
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

/** Notes in the page when the drop's one batch write is sent and when the host answers it. */
const watchWrites = (browser) =>
  browser.execute(() => {
    const handler = window.webkit.messageHandlers.linkhaven;
    const raw = handler.postMessage.bind(handler);
    const write = (window.__dropWrite = { sent: false, answered: false });
    // The handler's script object is made afresh when the last reference to it is collected: held
    // here, the page's next calls still go through the wrapper below.
    window.__dropWatchedHandler = handler;
    handler.postMessage = (message) => {
      const reply = raw(message);
      if (JSON.parse(message).cmd === 'plugin:sql|execute_batch') {
        write.sent = true;
        reply.then(() => (write.answered = true));
      }
      return reply;
    };
  });

const centre = (browser, el) =>
  browser.execute((e) => {
    const r = e.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }, el);

/**
 * Drags the first card's handle over the third card and holds it there: the pointer is still down
 * when this returns. True when the drag is live over another card (its overlay up, the cards in
 * between moved aside), so that a release drops it there; otherwise the drag is cancelled with
 * Escape and the button released.
 */
async function holdOverThird(browser) {
  const handle = await browser.$('.bookmarks-cards > .bookmark-card .drag-btn');
  const target = await browser.$('.bookmarks-cards > .bookmark-card:nth-child(3)');
  const from = await centre(browser, handle);
  const to = await centre(browser, target);
  let chain = browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ ...from, origin: 'viewport' }).down({ button: 0 }).pause(50);
  for (const d of [4, 8, 12, 16]) chain = chain.move({ x: from.x + d, y: from.y + d, origin: 'viewport', duration: 20 });
  for (let i = 1; i <= 4; i++) {
    chain = chain.move({
      x: Math.round(from.x + ((to.x - from.x) * i) / 4),
      y: Math.round(from.y + ((to.y - from.y) * i) / 4),
      origin: 'viewport',
      duration: 40,
    });
  }
  await chain.pause(150).perform(true);
  const live = await browser.execute(
    () =>
      document.querySelectorAll('.drag-overlay-card').length === 1 &&
      [...document.querySelectorAll('.bookmarks-cards > .bookmark-card')].some((el) => /translate/.test(el.style.transform)),
  );
  if (!live) {
    await browser.keys(['Escape']);
    await release(browser);
  }
  return live;
}

const release = (browser) => browser.action('pointer', { parameters: { pointerType: 'mouse' } }).up({ button: 0 }).perform();

/** What the file holds, read by a fresh start of the program on it. */
async function inspect(browser) {
  await waitForBoardReady(browser, 120000);
  const integrity = (await sql(browser, 'select', 'PRAGMA integrity_check')).map((row) => Object.values(row)[0]);
  const rows = await sql(browser, 'select', 'SELECT title, sort_order FROM bookmarks ORDER BY sort_order, id');
  return { integrity, rows };
}

describe('crash safety', () => {
  const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-crash-'));
  after(() => removeRoot(root));

  it(`a kill during a drop's writes leaves the whole old or the whole new order (${TRIALS.length} trials)`, async () => {
    const outcomes = [];
    // Each start of the program first reads what the previous trial's kill left, then runs the next.
    for (let trial = 0; trial <= TRIALS.length; trial++) {
      const app = await startApp({ xdg: root });
      try {
        if (trial > 0) {
          const when = TRIALS[trial - 1];
          const label = when === AFTER_WRITE ? `kill ${when}` : `kill ${when} ms after the drop`;
          const { integrity, rows } = await inspect(app.browser);
          assert.deepEqual(integrity, ['ok'], label);
          const whole = classify(rows);
          const sample = rows.slice(0, 5).map((r) => `${r.title}:${r.sort_order}`).join();
          assert.notEqual(whole, 'mixed', `${label} left a mixed order: ${sample} …`);
          // Once the host has answered, the new order is in the file whatever comes next.
          if (when === AFTER_WRITE) assert.equal(whole, 'new', `${label} left the old order`);
          outcomes.push(`${label}: ${whole}`);
        }
        if (trial === TRIALS.length) break;
        await seed(app.browser);
        await watchWrites(app.browser);
        // A drag that does not take hold (a card still settling under the pointer) is cancelled and
        // made again: every trial kills the program after a drop that did land on another card.
        let held = false;
        for (let attempt = 0; attempt < 5 && !held; attempt++) held = await holdOverThird(app.browser);
        assert.ok(held, 'five drags in a row did not take hold over another card');
        const pid = app.appPid();
        assert.ok(pid, 'the application process was not found');
        await release(app.browser);
        const when = TRIALS[trial];
        if (when === AFTER_WRITE) {
          await app.browser
            .waitUntil(() => app.browser.execute(() => window.__dropWrite?.answered === true), { timeout: 60000, interval: 20 })
            .catch(async () => {
              const seen = await app.browser.execute(() => JSON.stringify(window.__dropWrite ?? 'the page was loaded anew'));
              assert.fail(`the drop's write was never answered (${seen})`);
            });
        } else {
          await new Promise((r) => setTimeout(r, when));
        }
        process.kill(pid, 'SIGKILL');
      } finally {
        await app.stop();
      }
    }
    console.log(`# outcomes: ${outcomes.join(', ')}`);
  });
});
