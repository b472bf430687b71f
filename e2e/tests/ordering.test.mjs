// Reordering by drag and by category, and the board layouts, in the real window.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { alertText, dragAndDrop, openedUrls, screenshot, sql, startApp, waitForAlert, waitForPage } from '../lib/app.mjs';


/**
 * Replaces every bookmark with `titles`, positions 0..n-1, then reloads the page on them; unless
 * `entrances` is false, waits for the cards' entrance animations to end.
 */
async function seed(browser, titles, categoryOf = () => '默认', { entrances = true } = {}) {
  await boardReady(browser);
  await sql(browser, 'execute', 'DELETE FROM bookmarks');
  for (const [i, title] of titles.entries()) {
    await sql(
      browser,
      'execute',
      "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order, created_at) VALUES (?, ?, '', ?, '', ?, '2026-01-01 00:00:00')",
      [title, `https://site-${i}.invalid/`, categoryOf(i), i],
    );
  }
  await browser.refresh();
  await waitForPage(browser);
  await boardReady(browser, titles.length);
  if (!entrances) return;
  // Entrances shift the cards for half a second; pointer positions are taken once they rest.
  await browser.waitUntil(
    () => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')),
    { timeout: 10000, interval: 100, timeoutMsg: 'entrance animations did not end' },
  );
}

/** Waits until the main screen shows `count` cards (or the empty state for 0). */
async function boardReady(browser, count) {
  await browser.waitUntil(
    () =>
      browser.execute((n) => {
        if (!document.querySelector('.app-header')) return false;
        if (document.querySelector('.loading-container')) return false;
        if (n === undefined || n === null) return true;
        if (n === 0) return !!document.querySelector('.empty-state');
        return document.querySelectorAll('.bookmark-card:not(.drag-overlay-card)').length === n;
      }, count),
    { timeout: 20000, interval: 100, timeoutMsg: `board with ${count} cards did not appear` },
  );
}

const boardTitles = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('.bookmark-card:not(.drag-overlay-card) .bookmark-title')].map((el) => el.textContent),
  );

const storedOrder = async (browser) =>
  (await sql(browser, 'select', 'SELECT title, sort_order FROM bookmarks ORDER BY sort_order ASC, created_at DESC')).map(
    (row) => `${row.title}:${row.sort_order}`,
  );

const cards = (browser) => browser.$$('.bookmark-card:not(.drag-overlay-card)');

/** Waits for the drop animation and the position writes to settle. */
const settle = (browser, ms = 800) => browser.pause(ms);

describe('ordering', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
  });
  after(async () => {
    await app?.stop();
  });

  it('sort by category on an empty board shows the confirmation', async () => {
    await boardReady(browser, 0);
    await (await browser.$('button[title="按分类排序"]')).click();
    assert.equal(await waitForAlert(browser), '已按分类排序');
    await browser.acceptAlert();
    await boardReady(browser, 0);
  });

  it('dragging the first of four onto the third gives second, third, first, fourth and stores 0..3; the release opens nothing', async () => {
    await seed(browser, ['甲', '乙', '丙', '丁']);
    const list = await cards(browser);
    await dragAndDrop(browser, await list[0].$('.drag-btn'), list[2]);
    await browser.waitUntil(async () => (await boardTitles(browser)).join() === '乙,丙,甲,丁', {
      timeout: 5000,
      timeoutMsg: 'board order did not change',
    });
    await browser.waitUntil(async () => (await storedOrder(browser)).join() === '乙:0,丙:1,甲:2,丁:3', {
      timeout: 5000,
      timeoutMsg: `stored order is ${(await storedOrder(browser)).join()}`,
    });
    await settle(browser);
    assert.deepEqual(openedUrls(app.dirs), []);
    // No drag leftovers: every card is back at full opacity with no transform of its own.
    const looks = await browser.execute(() =>
      [...document.querySelectorAll('.bookmark-card:not(.drag-overlay-card)')].map((el) => `${el.style.opacity}|${el.style.transform}`),
    );
    assert.deepEqual(looks, ['1|', '1|', '1|', '1|']);
    assert.equal(await browser.execute(() => document.querySelectorAll('.drag-overlay-card').length), 0);
  });

  it('a bookmark added after a reorder shows first', async () => {
    await (await browser.$('button[title="添加书签"]')).click();
    await (await browser.$('input[name="url"]')).setValue('https://new-one.invalid/');
    await (await browser.$('input[name="title"]')).setValue('新');
    await (await browser.$('button[type="submit"]')).click();
    await boardReady(browser, 5);
    assert.deepEqual(await boardTitles(browser), ['新', '乙', '丙', '甲', '丁']);
  });

  it('a press and release moving 10 px or less changes nothing and opens nothing', async () => {
    await seed(browser, ['甲', '乙', '丙', '丁']);
    const handle = await (await cards(browser))[0].$('.drag-btn');
    const r = await browser.execute((el) => el.getBoundingClientRect().toJSON(), handle);
    const x = Math.round(r.left + r.width / 2);
    const y = Math.round(r.top + r.height / 2);
    await browser
      .action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ x, y, origin: 'viewport' })
      .down({ button: 0 })
      .move({ x: x + 4, y: y + 4, origin: 'viewport', duration: 20 })
      .move({ x: x + 7, y: y + 7, origin: 'viewport', duration: 20 })
      .pause(200)
      .up({ button: 0 })
      .perform();
    await settle(browser);
    assert.equal(await browser.execute(() => document.querySelectorAll('.drag-overlay-card').length), 0);
    assert.deepEqual(await boardTitles(browser), ['甲', '乙', '丙', '丁']);
    assert.deepEqual(await storedOrder(browser), ['甲:0', '乙:1', '丙:2', '丁:3']);
    assert.deepEqual(openedUrls(app.dirs), []);
  });

  it('Escape during a drag restores the arrangement and writes nothing', async () => {
    await seed(browser, ['甲', '乙', '丙', '丁']);
    const list = await cards(browser);
    const from = await browser.execute((el) => el.getBoundingClientRect().toJSON(), await list[0].$('.drag-btn'));
    const to = await browser.execute((el) => el.getBoundingClientRect().toJSON(), list[2]);
    const sx = Math.round(from.left + from.width / 2);
    const sy = Math.round(from.top + from.height / 2);
    const tx = Math.round(to.left + to.width / 2);
    const ty = Math.round(to.top + to.height / 2);
    let chain = browser
      .action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ x: sx, y: sy, origin: 'viewport' })
      .down({ button: 0 })
      .pause(50);
    for (const d of [4, 8, 12, 16]) chain = chain.move({ x: sx + d, y: sy + d, origin: 'viewport', duration: 20 });
    for (let i = 1; i <= 6; i++) {
      chain = chain.move({ x: Math.round(sx + ((tx - sx) * i) / 6), y: Math.round(sy + ((ty - sy) * i) / 6), origin: 'viewport', duration: 40 });
    }
    await chain.pause(300).perform(true);
    // Mid-drag: the overlay is up and the cards in between have moved aside.
    assert.equal(await browser.execute(() => document.querySelectorAll('.drag-overlay-card').length), 1);
    await browser.keys(['Escape']);
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).up({ button: 0 }).perform();
    await settle(browser);
    assert.deepEqual(await boardTitles(browser), ['甲', '乙', '丙', '丁']);
    assert.deepEqual(await storedOrder(browser), ['甲:0', '乙:1', '丙:2', '丁:3']);
    const transforms = await browser.execute(() =>
      [...document.querySelectorAll('.bookmark-card:not(.drag-overlay-card)')].map((el) => el.style.transform),
    );
    assert.deepEqual(transforms, ['', '', '', '']);
    assert.deepEqual(openedUrls(app.dirs), []);
  });

  it('sort by category orders categories and titles, then confirms', async () => {
    const categories = ['工作', '学习', '工作', '学习'];
    await seed(browser, ['b', 'd', 'a', 'c'], (i) => categories[i]);
    await (await browser.$('button[title="按分类排序"]')).click();
    assert.equal(await waitForAlert(browser), '已按分类排序');
    await browser.acceptAlert();
    await boardReady(browser, 4);
    const expected = await browser.execute(() => {
      const rows = [
        ['b', '工作'],
        ['d', '学习'],
        ['a', '工作'],
        ['c', '学习'],
      ];
      return rows
        .slice()
        .sort((x, y) => (x[1] === y[1] ? x[0].localeCompare(y[0]) : x[1].localeCompare(y[1])))
        .map((r) => r[0]);
    });
    assert.deepEqual(await boardTitles(browser), expected);
    assert.deepEqual(await storedOrder(browser), expected.map((t, i) => `${t}:${i}`));
  });
  // Cards are still moving in when the board has just appeared (and, in the cube layout, every card
  // under the pointer is turned): wherever the release lands, it ends the drag and opens nothing.
  for (const layout of ['cards', 'cube']) {
    it(`a drop right after the board appears opens nothing and stores what it shows (${layout})`, async () => {
      const titles = ['甲', '乙', '丙', '丁', '戊', '己'];
      let moved = 0;
      // Three trials pressed as soon as the handle can be reached; when none of them moved a card,
      // up to five more, each pressed a little later into the entrance, until one does.
      for (let trial = 0; trial < 3 || (moved === 0 && trial < 8); trial++) {
        await seed(browser, titles, undefined, { entrances: false });
        while (layout !== 'cards' && !(await browser.$(`.bookmarks-${layout}`).isExisting())) {
          await (await browser.$('button[title^="当前布局: "]')).click();
        }
        const list = await cards(browser);
        const handle = await list[0].$('.drag-btn');
        // A card turned edge-on at the start of its entrance cannot be grabbed yet: wait only until a
        // press at the handle's centre reaches the handle, then drag while the entrance still runs.
        await browser.waitUntil(
          () =>
            browser.execute((el) => {
              const r = el.getBoundingClientRect();
              return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
            }, handle),
          { timeout: 5000, interval: 10, timeoutMsg: 'the handle never became reachable' },
        );
        if (trial >= 3) await browser.pause((trial - 2) * 200);
        await dragAndDrop(browser, handle, list[2 + (trial % 3)], { steps: 4, pauseMs: 80 });
        await settle(browser);
        assert.equal(await alertText(browser), null, `trial ${trial}`);
        assert.deepEqual(openedUrls(app.dirs), [], `trial ${trial}`);
        const shown = await boardTitles(browser);
        if (shown.join() !== titles.join()) moved += 1;
        assert.deepEqual(await storedOrder(browser), shown.map((t, i) => `${t}:${i}`), `trial ${trial}`);
      }
      // Targets measured while the cards still move in may be off by a card, but a drop took place.
      assert.ok(moved > 0, 'no trial moved a card');
    });
  }
});
