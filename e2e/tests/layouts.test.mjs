// The nine board layouts in the real engine: entrance animations along the layout cycle, theme rules
// winning over layout hover rules, the narrow-screen rules, and screenshots to look at.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { sql, startApp, waitForPage } from '../lib/app.mjs';


/**
 * A picture of the application window as the X server shows it, cut from the whole screen at the
 * window's place. (The driver's own screenshot command never answers here once the board holds
 * cards, so the display is read directly.)
 */
async function windowShot(browser, name, width) {
  const dir = process.env.E2E_SCREENSHOTS ?? path.join(os.tmpdir(), 'linkhaven-e2e-screenshots');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  const [x, y, w, h] = await browser.execute(() => [window.screenX, window.screenY, window.innerWidth, window.innerHeight]);
  execFileSync('import', ['-window', 'root', '-crop', `${width ?? w}x${h}+${x}+${y}`, '+repage', file]);
  return file;
}

const CYCLE = ['cards', 'carousel', 'timeline', 'hexagon', 'masonry', 'grid', 'cube', 'magazine', 'kanban'];

const SAMPLE = [
  ['开发文档', 'https://docs.invalid/guide', '工作', '每日查看'],
  ['设计灵感', 'https://design.invalid/', '设计', ''],
  ['一个标题很长很长的书签，用来看看两行截断和省略号是否正常显示', 'https://long.invalid/a/b', '学习', ''],
  ['新闻', 'https://news.invalid/', '新闻', ''],
  ['音乐', 'https://music.invalid/', '娱乐', '周末歌单'],
  ['地图', 'https://maps.invalid/', '工具', ''],
  ['邮箱', 'https://mail.invalid/', '工作', ''],
  ['论坛', 'https://forum.invalid/', '社交', ''],
];

async function boardWith(browser, count) {
  await browser.waitUntil(
    () =>
      browser.execute(
        (n) =>
          !document.querySelector('.loading-container') &&
          document.querySelectorAll('.bookmark-card:not(.drag-overlay-card)').length === n,
        count,
      ),
    { timeout: 20000, interval: 100, timeoutMsg: `board with ${count} cards did not appear` },
  );
}

/**
 * Animation names of the container and the first two cards, and which of them are running. With
 * `press`, the layout button is pressed from inside the page and the state is read as soon as the
 * new container class is in the document, before even the shortest entrance could end on a slow
 * machine.
 */
const entranceState = (browser, press = false) =>
  browser.executeAsync((pressFirst, done) => {
    const read = () => {
      const container = document.querySelector('[class^="bookmarks-"]');
      const cards = [...container.children].slice(0, 2);
      const running = (el) =>
        el
          .getAnimations()
          .filter((a) => a.playState === 'running')
          .map((a) => a.animationName);
      return {
        layout: container.className,
        container: getComputedStyle(container).animationName,
        names: cards.map((el) => getComputedStyle(el).animationName),
        running: cards.map(running),
        containerRunning: running(container),
      };
    };
    if (!pressFirst) {
      done(read());
      return;
    }
    const container = document.querySelector('[class^="bookmarks-"]');
    const observer = new MutationObserver(() => {
      observer.disconnect();
      done(read());
    });
    observer.observe(container.parentElement, { attributes: true, childList: true, subtree: true, attributeFilter: ['class'] });
    document.querySelector('button[title^="当前布局: "]').click();
  }, press);

const nextLayout = async (browser) => (await browser.$('button[title^="当前布局: "]')).click();

describe('layouts', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
    for (const [i, [title, url, category, note]] of SAMPLE.entries()) {
      await sql(
        browser,
        'execute',
        "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES (?, ?, '', ?, ?, ?)",
        [title, url, category, note, i],
      );
    }
    await browser.refresh();
    await waitForPage(browser);
    await boardWith(browser, SAMPLE.length);
  });
  after(async () => {
    await app?.stop();
  });

  it('plays each entrance along the cycle only when the animation name changes', async () => {
    // Entrances of the layout reached from the previous one; null where nothing may replay.
    const expected = {
      cards: { names: ['fadeIn', 'fadeIn'], replay: ['fadeIn', 'fadeIn'] },
      carousel: { names: ['tapeRollLeft', 'tapeRollRight'], replay: ['tapeRollLeft', 'tapeRollRight'] },
      timeline: { names: ['fadeIn', 'fadeIn'], replay: ['fadeIn', 'fadeIn'] },
      hexagon: { names: ['fadeIn', 'fadeIn'], replay: null },
      masonry: { names: ['slideInUp', 'slideInUp'], replay: ['slideInUp', 'slideInUp'] },
      grid: { names: ['slideInUp', 'slideInUp'], replay: null },
      cube: { names: ['cube3DRotate', 'cube3DRotate'], replay: ['cube3DRotate', 'cube3DRotate'] },
      magazine: { names: ['magazineSlide', 'magazineSlide'], replay: ['magazineSlide', 'magazineSlide'] },
      kanban: { names: ['kanbanDrop', 'kanbanDrop'], replay: ['kanbanDrop', 'kanbanDrop'] },
    };
    const seen = [];
    for (const [step, id] of [...CYCLE.slice(1), 'cards'].entries()) {
      await browser.pause(1400); // every entrance (at most 1.2 s) has finished
      const state = await entranceState(browser, true);
      assert.equal(state.layout, `bookmarks-${id}`, `step ${step}`);
      assert.deepEqual(state.names, expected[id].names, id);
      assert.equal(state.container, 'fadeIn', id);
      assert.deepEqual(state.containerRunning, [], `${id}: the container must not replay its fade`);
      assert.deepEqual(state.running, expected[id].replay ? expected[id].replay.map((n) => [n]) : [[], []], id);
      seen.push(id);
    }
    assert.deepEqual(seen, [...CYCLE.slice(1), 'cards']);
  });

  it('theme hover rules win over layout hover rules; layout hover rules win over the plain card', async () => {
    // cards -> cube is six presses; kanban two more.
    const goTo = async (id) => {
      for (let i = 0; i < 9; i++) {
        const { layout } = await entranceState(browser);
        if (layout === `bookmarks-${id}`) return;
        await nextLayout(browser);
      }
      throw new Error(`layout ${id} not reached`);
    };
    const hovered = async (theme) => {
      await browser.execute((t) => {
        document.body.className = t;
      }, theme);
      const card = (await browser.$$('.bookmark-card:not(.drag-overlay-card)'))[1];
      const r = await browser.execute((el) => el.getBoundingClientRect().toJSON(), card);
      await browser
        .action('pointer', { parameters: { pointerType: 'mouse' } })
        .move({ x: 5, y: 5, origin: 'viewport' })
        .move({ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height - 12), origin: 'viewport' })
        .perform();
      await browser.pause(900);
      return browser.execute((el) => {
        const cs = getComputedStyle(el);
        return { transform: cs.transform, shadow: cs.boxShadow };
      }, card);
    };
    const cases = [
      { layout: 'cube', theme: 'light-theme', transform: /^matrix3d\(/, shadow: 'rgba(0, 0, 0, 0.3) 0px 20px 40px 0px' },
      { layout: 'cube', theme: 'dark-theme', transform: /^matrix3d\(/, shadow: 'rgba(59, 130, 246, 0.4) 0px 8px 24px 0px' },
      { layout: 'cube', theme: 'cyberpunk-theme', transform: /^matrix\(1\.02, 0, 0, 1\.02, 0, -4\)$/, shadow: /rgba\(255, 0, 255, 0\.6\)/ },
      { layout: 'kanban', theme: 'light-theme', transform: /^matrix\(1, 0, 0, 1, 5, 0\)$/, shadow: 'rgba(59, 130, 246, 0.3) -4px 0px 12px 0px' },
      { layout: 'kanban', theme: 'sunset-theme', transform: /^matrix\(1, 0, 0, 1, 5, 0\)$/, shadow: 'rgba(255, 107, 107, 0.4) 0px 12px 32px 0px' },
      { layout: 'masonry', theme: 'light-theme', transform: /^matrix\(1\.03, 0, 0, 1\.03, 0, 0\)$/, shadow: 'rgba(59, 130, 246, 0.2) 0px 8px 24px 0px' },
    ];
    for (const c of cases) {
      await goTo(c.layout);
      const got = await hovered(c.theme);
      assert.match(got.transform, c.transform, `${c.layout} ${c.theme} transform`);
      if (typeof c.shadow === 'string') assert.equal(got.shadow, c.shadow, `${c.layout} ${c.theme} shadow`);
      else assert.match(got.shadow, c.shadow, `${c.layout} ${c.theme} shadow`);
    }
    await browser.execute(() => {
      document.body.className = 'light-theme';
    });
    await browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: 5, y: 5, origin: 'viewport' }).perform();
    await goTo('cards');
  });

  it('screenshots of every layout at 1200 px', async () => {
    const width = await browser.execute(() => window.innerWidth);
    assert.ok(Math.abs(width - 1200) <= 20, `viewport is ${width}px wide`);
    for (const [i, id] of CYCLE.entries()) {
      const { layout } = await entranceState(browser);
      assert.equal(layout, `bookmarks-${id}`);
      await browser.pause(1400);
      await windowShot(browser, `layout-1200-${i + 1}-${id}`);
      await nextLayout(browser);
    }
  });

  it('at 768 px: one column of cards and of carousel, plain hexagon cards; screenshots', async () => {
    // The window cannot be narrower than 800 px, so the page runs again in a 768 px frame.
    await browser.execute(() => {
      const frame = document.createElement('iframe');
      frame.id = 'narrow';
      frame.src = location.href;
      frame.style.cssText = 'position:fixed;left:0;top:0;width:768px;height:100vh;border:0;z-index:100000;background:#fff';
      document.body.appendChild(frame);
    });
    await browser.switchFrame(await browser.$('#narrow'));
    try {
      await boardWith(browser, SAMPLE.length);
      assert.equal(await browser.execute(() => window.innerWidth), 768);
      const measure = () =>
        browser.execute(() => {
          const container = document.querySelector('[class^="bookmarks-"]');
          const cards = [...container.children];
          const cs = getComputedStyle(container);
          return {
            layout: container.className,
            columns: cs.gridTemplateColumns.split(' ').length,
            tracks: cs.gridTemplateColumns,
            media: matchMedia('(max-width: 768px)').matches,
            direction: cs.flexDirection,
            lefts: [...new Set(cards.map((c) => c.offsetLeft))].length,
            clip: getComputedStyle(cards[0]).clipPath,
            width: getComputedStyle(cards[0]).width,
            marginTops: cards.slice(0, 2).map((c) => getComputedStyle(c).marginTop),
          };
        });
      for (const id of CYCLE) {
        const m = await measure();
        assert.equal(m.layout, `bookmarks-${id}`);
        if (id === 'cards') {
          assert.equal(m.columns, 1, JSON.stringify(m));
          assert.equal(m.lefts, 1, JSON.stringify(m));
        }
        if (id === 'carousel') {
          assert.equal(m.direction, 'column');
          assert.equal(m.lefts, 1, JSON.stringify(m));
        }
        if (id === 'hexagon') {
          assert.equal(m.clip, 'none');
          assert.equal(m.width, '150px');
          assert.deepEqual(m.marginTops, ['10px', '10px']);
        }
        if (['cards', 'carousel', 'hexagon'].includes(id)) {
          await browser.pause(1400);
          await browser.switchFrame(null);
          await windowShot(browser, `layout-768-${id}`, 768);
          await browser.switchFrame(await browser.$('#narrow'));
        }
        await (await browser.$('button[title^="当前布局: "]')).click();
      }
    } finally {
      await browser.switchFrame(null);
    }
  });

  it('long titles, addresses, categories and notes stay inside their card in every layout', async () => {
    const long = {
      title: '长'.repeat(20) + 'x'.repeat(3000),
      url: `https://${'sub'.repeat(20)}.${'a'.repeat(60)}.invalid/${'p'.repeat(500)}`,
      category: '很长的分类名称'.repeat(17).slice(0, 120),
      note: '备注'.repeat(2000),
    };
    await sql(
      browser,
      'execute',
      "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order, link_status) VALUES (?, ?, '', ?, ?, -1, 'broken:dns')",
      [long.title, long.url, long.category, long.note],
    );
    await browser.refresh();
    await waitForPage(browser);
    await boardWith(browser, SAMPLE.length + 1);
    // Every part of the long card, and the long chip: inside its box, on one line with an ellipsis
    // and the whole text in its title, or within a few lines.
    const check = () =>
      browser.execute((text) => {
        const card = [...document.querySelectorAll('.bookmark-card:not(.drag-overlay-card)')].find(
          (el) => el.querySelector('.bookmark-category')?.textContent === text.category,
        );
        const box = card.getBoundingClientRect();
        const faults = [];
        const inside = (el, outer, what) => {
          const r = el.getBoundingClientRect();
          if (r.width === 0 && r.height === 0) return;
          // A part that begins below the box is cut off by the layout whatever its text (the kanban
          // card's footer); one that begins inside must end inside.
          const below = r.top >= outer.bottom - 1;
          if (r.left < outer.left - 1 || r.right > outer.right + 1 || (!below && (r.top < outer.top - 1 || r.bottom > outer.bottom + 1))) {
            faults.push(`${what} ${JSON.stringify(r)} leaves ${JSON.stringify(outer)}`);
          }
        };
        const cut = (el, whole, what, maxLines) => {
          const cs = getComputedStyle(el);
          if (cs.display === 'none') return;
          const lineHeight = cs.lineHeight === 'normal' ? parseFloat(cs.fontSize) * 1.2 : parseFloat(cs.lineHeight);
          const lines = Math.round(el.getBoundingClientRect().height / lineHeight);
          if (lines > maxLines) faults.push(`${what}: ${lines} lines`);
          const clamped = cs.webkitLineClamp !== 'none' && cs.webkitLineClamp !== '';
          if (lines === 1 && cs.textOverflow !== 'ellipsis' && !clamped) faults.push(`${what}: cut without an ellipsis`);
          if (el.getAttribute('title') !== whole) faults.push(`${what}: the whole text is not in its title`);
        };
        for (const [sel, whole, what] of [
          ['.bookmark-title', text.title, 'title'],
          ['.bookmark-url', text.url, 'address'],
          ['.bookmark-category', text.category, 'category'],
        ]) {
          const el = card.querySelector(sel);
          inside(el, box, what);
          cut(el, whole, what, 2);
        }
        inside(card.querySelector('.link-badge'), box, 'badge');
        const description = card.querySelector('.bookmark-description');
        if (description && getComputedStyle(description).display !== 'none') inside(description, box, 'note');
        const chip = [...document.querySelectorAll('.category-chip')].find((el) => el.title === `只看 ${text.category}`);
        const row = document.querySelector('.category-chips').getBoundingClientRect();
        inside(chip, row, 'chip');
        if (chip.getBoundingClientRect().height > 34) faults.push(`chip is ${chip.getBoundingClientRect().height}px high`);
        const name = chip.querySelector('.category-chip-name');
        if (name.getBoundingClientRect().height > 24) faults.push('chip name wraps');
        return faults;
      }, long);
    for (const id of CYCLE) {
      const { layout } = await entranceState(browser);
      assert.equal(layout, `bookmarks-${id}`);
      // Entrances transform the cards; the rectangles are compared at rest.
      const resting = () =>
        browser.execute(() =>
          document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity),
        );
      await browser.waitUntil(resting, { timeout: 10000, timeoutMsg: 'entrances did not end' });
      assert.deepEqual(await check(), [], id);
      await windowShot(browser, `long-texts-${id}`);
      await nextLayout(browser);
    }
  });
});
