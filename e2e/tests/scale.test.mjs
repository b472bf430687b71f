// The board with 20,000 bookmarks in the real window: the first cards show, the end of the list
// can be scrolled to, the number of built cards stays bounded in every layout, built cards sit
// where the whole list would put them, and a drag far down the list with auto-scroll stores the
// right order.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sql, startApp, waitForPage } from '../lib/app.mjs';

const COUNT = 20000;
const CYCLE = ['cards', 'carousel', 'timeline', 'hexagon', 'masonry', 'grid', 'cube', 'magazine', 'kanban'];
/** Far more than a 1200 × 800 window with a screen built on either side needs, far fewer than the list. */
const BUILT_BOUND = 250;

/** Built cards, in document order, with their titles and where they are in the viewport. */
const builtCards = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('[class^="bookmarks-"] > .bookmark-card')].map((el) => {
      const r = el.getBoundingClientRect();
      return { title: el.querySelector('.bookmark-title').textContent, top: r.top, bottom: r.bottom, left: r.left, right: r.right };
    }),
  );

const frames = (browser, n = 3) =>
  browser.executeAsync((count, done) => {
    const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
    step(count);
  }, n);

/** Scrolls the list's own axis to `fraction` of its length (the page, or the kanban row). */
async function scrollTo(browser, fraction) {
  await browser.execute((f) => {
    const row = document.querySelector('.bookmarks-kanban');
    if (row) row.scrollLeft = (row.scrollWidth - row.clientWidth) * f;
    else window.scrollTo(0, (document.documentElement.scrollHeight - window.innerHeight) * f);
  }, fraction);
  await frames(browser);
}

const inView = (card, width, height) => card.bottom > 0 && card.top < height && card.right > 0 && card.left < width;

async function nextLayout(browser) {
  await browser.execute(() => window.scrollTo(0, 0));
  await (await browser.$('button[title^="当前布局: "]')).click();
  await frames(browser);
}

describe('the board at 20,000 bookmarks', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 30000 });
    await sql(
      browser,
      'execute',
      `WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?)
       INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
       SELECT '书签 ' || i, 'site-' || i || '.invalid', '', '默认', '', i FROM s`,
      [COUNT],
    );
    await browser.refresh();
    await waitForPage(browser);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('[class^="bookmarks-"] > .bookmark-card')), {
      timeout: 60000,
      interval: 100,
      timeoutMsg: 'the board did not show',
    });
  });
  after(async () => {
    await app?.stop();
  });

  it('shows the first cards, and the last bookmark at the end of the scrollbar', async () => {
    const { width, height } = await browser.execute(() => ({ width: innerWidth, height: innerHeight }));
    const first = await builtCards(browser);
    assert.equal(first[0].title, '书签 0');
    assert.ok(first.length < BUILT_BOUND, `${first.length} cards built`);
    // The first page shows while the rest is read; once it is in, the scrollbar spans the whole list:
    // 20,000 cards in three columns of 224 px rows.
    await browser
      .waitUntil(() => browser.execute((least) => document.documentElement.scrollHeight > least, (COUNT / 4) * 224), {
        timeout: 30000,
        interval: 50,
      })
      .catch(() => undefined);
    const scrollHeight = await browser.execute(() => document.documentElement.scrollHeight);
    assert.ok(scrollHeight > (COUNT / 4) * 224, `page is only ${scrollHeight} px high`);

    await scrollTo(browser, 1);
    const end = await builtCards(browser);
    const last = end.find((c) => c.title === `书签 ${COUNT - 1}`);
    assert.ok(last, `the last bookmark is not built; built: ${end.at(-1)?.title}`);
    assert.ok(inView(last, width, height), `the last bookmark is out of view: ${JSON.stringify(last)}`);
    assert.ok(end.length < BUILT_BOUND, `${end.length} cards built at the end`);
    await scrollTo(browser, 0);
  });

  it('keeps the number of built cards bounded and every card in its place while scrolling through every layout', async () => {
    const { width, height } = await browser.execute(() => ({ width: innerWidth, height: innerHeight }));
    for (const layout of CYCLE) {
      const shown = await browser.execute(() => document.querySelector('[class^="bookmarks-"]').className);
      assert.equal(shown, `bookmarks-${layout}`);
      for (const fraction of [0, 0.1, 0.37, 0.5, 0.81, 1]) {
        await scrollTo(browser, fraction);
        const built = await builtCards(browser);
        assert.ok(built.length > 0 && built.length < BUILT_BOUND, `${layout} at ${fraction}: ${built.length} cards built`);
        assert.ok(built.some((c) => inView(c, width, height)), `${layout} at ${fraction}: no card in view`);
        if (fraction === 1) assert.ok(built.some((c) => c.title === `书签 ${COUNT - 1}` && inView(c, width, height)), `${layout}: last card`);
      }
      // Built cards stand where the whole list would put them: the room left for the cards before
      // them equals their number of rows (lines, blocks) times the distance between rows as the
      // stylesheet really lays them out.
      await scrollTo(browser, 0.5);
      const check = await browser.execute(() => {
        const box = document.querySelector('[class^="bookmarks-"]');
        const cards = [...box.querySelectorAll(':scope > .bookmark-card')];
        const index = (el) => Number(el.querySelector('.bookmark-title').textContent.replace('书签 ', ''));
        const kanban = box.classList.contains('bookmarks-kanban');
        // Layout positions within the container, untouched by entrance or hover transforms.
        const pos = (el) =>
          kanban
            ? el.offsetLeft - (el.offsetParent === box ? 0 : box.offsetLeft)
            : el.offsetTop - (el.offsetParent === box ? 0 : box.offsetTop);
        const firstIndex = Math.min(...cards.map(index));
        const first = cards.find((c) => index(c) === firstIndex);
        if (box.classList.contains('bookmarks-masonry')) {
          // Lines: the first built card of the first column and the one below it.
          const below = cards.find((c) => index(c) === firstIndex + 1);
          return { firstIndex, firstPos: pos(first), perBand: 1, pitch: pos(below) - pos(first) };
        }
        // Cards per band: the built cards up to the first that does not go on along the row.
        let perBand = 1;
        const sorted = cards.slice().sort((a, b) => index(a) - index(b));
        while (perBand < sorted.length && !kanban && sorted[perBand].offsetLeft > sorted[perBand - 1].offsetLeft) perBand++;
        const magazine = box.classList.contains('bookmarks-magazine');
        if (magazine) perBand = 6;
        // Two bands on, so that the odd/even zigzag is the same.
        const twoOn = sorted[2 * perBand];
        return { firstIndex, perBand, pitch: (pos(twoOn) - pos(sorted[0])) / 2, firstPos: pos(sorted[0]) };
      });
      assert.equal(check.firstIndex % check.perBand, 0, `${layout}: the built cards start a band: ${JSON.stringify(check)}`);
      const expected = (check.firstIndex / check.perBand) * check.pitch;
      // The first band of the whole list starts at the container's padding; the first built one that many bands further.
      const origin = await browser.execute((layoutId) => {
        const probe = document.createElement('div');
        probe.className = `bookmarks-${layoutId}`;
        probe.style.cssText = 'position:absolute;visibility:hidden;left:0;top:0;width:100px';
        document.body.appendChild(probe);
        const cs = getComputedStyle(probe);
        const pad = parseFloat(layoutId === 'kanban' ? cs.paddingLeft : cs.paddingTop);
        probe.remove();
        return pad;
      }, layout);
      const offsetOfFirst = check.firstPos - origin;
      const hexagonLowered = layout === 'hexagon' ? 60 : 0; // the first card of a band is an odd one: 60 px lower
      assert.ok(
        Math.abs(offsetOfFirst - hexagonLowered - expected) <= 1,
        `${layout}: first built card at ${offsetOfFirst}, expected ${expected} (${JSON.stringify(check)})`,
      );
      await nextLayout(browser);
    }
  });

  it('drags the first card 30 places down with auto-scroll and stores that order', async () => {
    // Grid: five cards to a row at 1200 px, so 30 places down is six rows below, off-screen.
    await browser.execute(() => window.scrollTo(0, 0));
    while ((await browser.execute(() => document.querySelector('[class^="bookmarks-"]').className)) !== 'bookmarks-grid') {
      await nextLayout(browser);
    }
    await browser.waitUntil(() => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')), {
      timeout: 10000,
      interval: 100,
    });
    const { height } = await browser.execute(() => ({ height: innerHeight }));
    const handle = await browser.execute(() => {
      const r = document.querySelector('[class^="bookmarks-"] > .bookmark-card .drag-btn').getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    });
    const target = '书签 30';
    assert.ok(!(await builtCards(browser)).some((c) => c.title === target && c.top < height), 'the target starts off-screen');

    let chain = browser
      .action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ x: handle.x, y: handle.y, origin: 'viewport' })
      .down({ button: 0 })
      .pause(50);
    for (const d of [4, 8, 12, 16]) chain = chain.move({ x: handle.x, y: handle.y + d, origin: 'viewport', duration: 20 });
    // Into the lower edge zone: the page scrolls down while the pointer rests there.
    chain = chain.move({ x: handle.x, y: height - 30, origin: 'viewport', duration: 300 });
    await chain.perform(true);

    // Wait until the target has come up into the upper half of the window, then move onto it.
    let spot = null;
    const deadline = Date.now() + 120000;
    while (!spot && Date.now() < deadline) {
      spot = await browser.execute((title, h) => {
        const card = [...document.querySelectorAll('[class^="bookmarks-"] > .bookmark-card')].find(
          (el) => el.querySelector('.bookmark-title').textContent === title,
        );
        if (!card) return null;
        // Where the card rests: the preview shifts it aside while the drag passes over it.
        const shift = new DOMMatrix(getComputedStyle(card).transform);
        const b = card.getBoundingClientRect();
        const r = { left: b.left - shift.m41, top: b.top - shift.m42, width: b.width, height: b.height };
        // Clear of both edge zones (the outer fifth of the window), where the page would go on scrolling.
        return r.top > 0.22 * h && r.top < 0.6 * h ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
      }, target, height);
    }
    assert.ok(spot, 'auto-scroll never brought the target into view');
    await browser
      .action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ x: spot.x, y: spot.y, origin: 'viewport', duration: 200 })
      .pause(400)
      .perform(true);
    // Aim the dragged copy's centre, not the pointer, at the target's resting place, as a person
    // watching the copy does; the page may have crept on a little meanwhile.
    const aim = await browser.execute((title, pointer) => {
      const card = [...document.querySelectorAll('[class^="bookmarks-"] > .bookmark-card')].find(
        (el) => el.querySelector('.bookmark-title').textContent === title,
      );
      const shift = new DOMMatrix(getComputedStyle(card).transform);
      const r = card.getBoundingClientRect();
      const o = document.querySelector('.drag-overlay-card').getBoundingClientRect();
      return {
        x: Math.round(r.left - shift.m41 + r.width / 2 - (o.left + o.width / 2 - pointer.x)),
        y: Math.round(r.top - shift.m42 + r.height / 2 - (o.top + o.height / 2 - pointer.y)),
      };
    }, target, spot);
    await browser
      .action('pointer', { parameters: { pointerType: 'mouse' } })
      .move({ x: aim.x, y: aim.y, origin: 'viewport', duration: 100 })
      .pause(400)
      .up({ button: 0 })
      .perform();

    // Dropping onto a later card puts the dragged one after it; the board shows it at once.
    await frames(browser);
    const board = (await builtCards(browser)).map((c) => c.title);
    const at = board.indexOf('书签 0');
    assert.ok(at > 0, `the dropped card is built: ${board.join(', ')}`);
    assert.deepEqual(board.slice(at - 1, at + 2), ['书签 30', '书签 0', '书签 31']);
    const expected = [...Array.from({ length: 30 }, (_, i) => `书签 ${i + 1}`), '书签 0', '书签 31', '书签 32'];
    const stored = async () =>
      (await sql(browser, 'select', 'SELECT title FROM bookmarks ORDER BY sort_order ASC LIMIT 33')).map((r) => r.title);
    let last = [];
    await browser
      .waitUntil(async () => JSON.stringify((last = await stored())) === JSON.stringify(expected), { timeout: 120000, interval: 500 })
      .catch(() => assert.deepEqual(last, expected, 'the stored order is not the dropped order'));
    const [{ n }] = await sql(browser, 'select', 'SELECT COUNT(DISTINCT sort_order) AS n FROM bookmarks WHERE sort_order BETWEEN 0 AND ?', [COUNT - 1]);
    assert.equal(n, COUNT, 'positions 0 … n−1 once each');
  });
});
