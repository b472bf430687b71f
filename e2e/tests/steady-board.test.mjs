// A board that has just appeared, in the program's own rendering (composited, as users run it): its
// cards keep their place from the first frame on, and a drag or a click begun at any moment after
// that frame does what the screen showed.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { sql, startApp, waitForPage } from '../lib/app.mjs';

// The suite turns compositing off for speed; the jump this file guards against only happened with it
// on, which is how the program runs for everyone.
delete process.env.WEBKIT_DISABLE_COMPOSITING_MODE;

const DELAYS = [0, 100, 300, 1000];
const CUBE_PRESSES = 6; // cards → carousel → timeline → hexagon → masonry → grid → cube

async function seed(browser, count) {
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
  await sql(browser, 'execute', 'DELETE FROM bookmarks');
  await sql(
    browser,
    'execute',
    `WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s WHERE i + 1 < ?)
     INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order)
     SELECT 'B' || i, 'https://site-' || i || '.invalid/', '', '分类' || (i % 4), CASE WHEN i % 2 = 1 THEN '备注 ' || i ELSE '' END, i FROM s`,
    [count],
  );
}

const firstTitles = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('[class^="bookmarks-"] > .bookmark-card .bookmark-title')].slice(0, 4).map((el) => el.textContent),
  );

const storedFirst = async (browser) =>
  (await sql(browser, 'select', 'SELECT title FROM bookmarks ORDER BY sort_order ASC, id ASC LIMIT 4')).map((r) => r.title);

/**
 * Resolves once a frame showing a new card of `layout` has been put on screen (the frame after it has
 * begun); with `press`, the element it selects is clicked from inside the page first. From then on,
 * every frame records where the first eight cards are laid out (offsets, which an entrance's
 * transform does not change) into window.__layoutTrace, until __stopTrace is set.
 */
const firstPaint = (browser, layout, press = null) =>
  browser.executeAsync(
    (id, pressing, done) => {
      window.__layoutTrace = [];
      window.__stopTrace = false;
      const firstCard = () => document.querySelector(`.bookmarks-${id} > .bookmark-card`);
      const old = pressing ? firstCard() : (window.__oldCard ?? null);
      window.__oldCard = null;
      const place = () => {
        const board = document.querySelector(`.bookmarks-${id}`);
        const cards = board ? [...board.querySelectorAll(':scope > .bookmark-card')].slice(0, 8) : [];
        return cards.map((card) => {
          let x = 0;
          let y = 0;
          for (let el = card; el; el = el.offsetParent) {
            x += el.offsetLeft;
            y += el.offsetTop;
          }
          return `${card.dataset.bookmarkId}@${x},${y}`;
        });
      };
      let painted = false;
      const frame = () => {
        const card = firstCard();
        if (card && card !== old) {
          window.__layoutTrace.push(place().join(' '));
          if (!painted) {
            painted = true;
            requestAnimationFrame(() => done());
          }
        }
        if (!window.__stopTrace) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      if (pressing) {
        const target = document.querySelector(pressing);
        if (!target) throw new Error(`nothing to press at ${pressing}: ${document.querySelector('[role="dialog"] h2')?.textContent ?? 'no dialog'}`);
        target.click();
      }
    },
    layout,
    press,
  );

/** The distinct layouts the trace saw (one when nothing moved), then stops the trace. */
const tracedLayouts = (browser) =>
  browser.execute(() => {
    window.__stopTrace = true;
    return [...new Set(window.__layoutTrace)];
  });

/** Presses the first card's handle and drops it on the third, as fast as the driver allows. */
async function dragFirstOntoThird(browser, layout) {
  const { from, to } = await browser.execute((id) => {
    const cards = document.querySelectorAll(`.bookmarks-${id} > .bookmark-card`);
    const centre = (el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    };
    return { from: centre(cards[0].querySelector('.drag-btn')), to: centre(cards[2]) };
  }, layout);
  let chain = browser
    .action('pointer', { parameters: { pointerType: 'mouse' } })
    .move({ x: from.x, y: from.y, origin: 'viewport' })
    .down({ button: 0 })
    .pause(50);
  for (const d of [4, 8, 12, 16]) chain = chain.move({ x: from.x + d, y: from.y + d, origin: 'viewport', duration: 20 });
  for (let i = 1; i <= 8; i++) {
    const t = i / 8;
    chain = chain.move({
      x: Math.round(from.x + 16 + (to.x - from.x - 16) * t),
      y: Math.round(from.y + 16 + (to.y - from.y - 16) * t),
      origin: 'viewport',
      duration: 40,
    });
  }
  await chain.pause(300).up({ button: 0 }).perform();
}

async function boardShows(browser, titles, what) {
  await browser.waitUntil(async () => (await firstTitles(browser)).join() === titles.join(), {
    timeout: 60000,
    interval: 100,
    timeoutMsg: `${what}: the board shows ${(await firstTitles(browser)).join()}`,
  });
}

for (const count of [20, 2000]) {
  describe(`a board of ${count} that has just appeared`, () => {
    let app;
    let browser;
    before(async () => {
      app = await startApp();
      browser = app.browser;
      await seed(browser, count);
    });
    after(async () => {
      await app?.stop();
    });

    for (const layout of ['cards', 'cube']) {
      it(`${layout}: the cards keep their place, and a drag begun ${DELAYS.join(', ')} ms after the first frame moves the card`, async () => {
        const failures = [];
        for (const delay of DELAYS) {
          await sql(browser, 'execute', 'UPDATE bookmarks SET sort_order = CAST(substr(title, 2) AS INTEGER)');
          await browser.refresh();
          await waitForPage(browser);
          let painted;
          if (layout === 'cards') {
            painted = firstPaint(browser, layout);
          } else {
            await boardShows(browser, ['B0', 'B1', 'B2', 'B3'], 'before the layout change');
            for (let i = 0; i < CUBE_PRESSES - 1; i++) await (await browser.$('button[title^="当前布局: "]')).click();
            painted = firstPaint(browser, layout, 'button[title^="当前布局: "]');
          }
          await painted;
          if (delay > 0) await browser.pause(delay);
          await dragFirstOntoThird(browser, layout);
          try {
            await boardShows(browser, ['B1', 'B2', 'B0', 'B3'], `${layout} ${delay} ms`);
            await browser.waitUntil(async () => (await storedFirst(browser)).join() === 'B1,B2,B0,B3', {
              timeout: 10000,
              timeoutMsg: 'the new order was not stored',
            });
          } catch (error) {
            failures.push(`${delay} ms: ${error.message}`);
          }
          const layouts = await tracedLayouts(browser);
          // The drop itself reorders the cards; before it, the frames show one arrangement only.
          const firstId = (l) => l.split('@')[0];
          const beforeDrop = layouts.filter((l) => firstId(l) === firstId(layouts[0]));
          if (beforeDrop.length !== 1) failures.push(`${delay} ms: the cards were laid out anew after the first frame: ${beforeDrop.join(' | ')}`);
        }
        assert.deepEqual(failures, []);
      });
    }
  });
}

describe('a board rebuilt by an edit', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
  });
  after(async () => {
    await app?.stop();
  });

  it('right after an edit, the card buttons answer a click, Enter and Space', async () => {
    await seed(browser, 20);
    await browser.refresh();
    await waitForPage(browser);
    await boardShows(browser, ['B0', 'B1', 'B2', 'B3'], 'before the edit');
    const noteOpen = () => browser.execute(() => document.querySelector('[role="dialog"] h2')?.textContent === '查看备注');
    const closeDialog = async () => {
      await browser.keys('Escape');
      await browser.waitUntil(async () => !(await browser.execute(() => !!document.querySelector('[role="dialog"]'))), {
        timeout: 5000,
        timeoutMsg: 'the dialog did not close',
      });
    };
    const edit = async (title) => {
      await browser.execute(() => document.querySelector('[data-bookmark-id] .edit-btn').click());
      const field = await browser.$('input[name="title"]');
      await field.waitForExist({ timeout: 10000 });
      await (await browser.$('button[type="submit"]')).waitForExist({ timeout: 10000, timeoutMsg: 'the editor has no save button' });
      // The value as typing leaves it, with the input event the field's state listens to.
      await browser.execute(
        (el, text) => {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, text);
          el.dispatchEvent(new Event('input', { bubbles: true }));
        },
        field,
        title,
      );
      await browser.execute(() => {
        window.__oldCard = document.querySelector('.bookmarks-cards > .bookmark-card');
      });
      await (await browser.$('button[type="submit"]')).click();
      await firstPaint(browser, 'cards');
    };
    // The second card (B1) has a note. Each way of pressing its note button, right after an edit
    // has rebuilt the board.
    const ways = {
      click: async (button) => button.click(),
      Enter: async (button) => {
        await browser.execute((el) => el.focus(), button);
        await browser.keys('Enter');
      },
      Space: async (button) => {
        await browser.execute((el) => el.focus(), button);
        await browser.keys(' ');
      },
    };
    for (const [name, press] of Object.entries(ways)) {
      await edit(`改${name}`);
      const card = await browser.$('[data-bookmark-id] ~ [data-bookmark-id]');
      await press(await card.$('.view-note-btn'));
      await browser.waitUntil(noteOpen, { timeout: 5000, timeoutMsg: `${name} on the note button did not open the note` });
      await closeDialog();
      await tracedLayouts(browser);
    }
    await edit('改编辑');
    await (await (await browser.$('[data-bookmark-id]')).$('.edit-btn')).click();
    await browser.waitUntil(
      () => browser.execute(() => document.querySelector('[role="dialog"] h2')?.textContent === '编辑书签'),
      { timeout: 5000, timeoutMsg: 'the edit button did not open the editor' },
    );
    await closeDialog();
    await tracedLayouts(browser);
  });
});
