// Usable without a mouse and without sight, checked in the real engine: axe over the empty board,
// 24 cards in every layout and every dialog under every theme, a contrast measurement of every
// text over what is painted under it and of every control's focus ring around it, and reordering
// cards with the keyboard. One program start walks all of it, switching themes, layouts and dialogs
// by script between the checks.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { removeRoot, sql, startApp, waitForPage } from '../lib/app.mjs';
import {
  THEMES,
  axeFailures,
  chooseTheme,
  clickControl,
  contrastFailures,
  dialogName,
  focusRingFailures,
  escapeDialog,
  settle,
  waitForDialog,
} from '../lib/a11y.mjs';

/** Rules switched off, each with its reason. None today. */
const DISABLED_RULES = {};

/** Known shortfalls, each with its reason; any other finding fails. None today. */
const KNOWN_SHORTFALLS = [];

const LAYOUTS = ['cards', 'carousel', 'timeline', 'hexagon', 'masonry', 'grid', 'cube', 'magazine', 'kanban'];

/** Header buttons that act at once instead of opening a dialog; every other one is expected to open one. */
const NOT_DIALOGS = ['切换布局', '按分类排序', '打开项目主页'];

/** Buttons inside a dialog that turn it into another dialog, each checked on its own. */
const INNER_DIALOGS = { 选择主题: '自定义主题', '导入/导出': '备份与恢复' };

const CATEGORIES = ['工作', '学习', '娱乐', '工具', '设计', '新闻'];
const SAMPLE = Array.from({ length: 24 }, (_, i) => [
  i === 2 ? '一个标题很长很长的书签，用来看看两行截断和省略号是否正常显示' : `书签 ${i + 1}`,
  `https://site${i + 1}.invalid/page`,
  CATEGORIES[i % CATEGORIES.length],
  i % 5 === 0 ? `第 ${i + 1} 个书签的备注` : '',
]);

async function boardWith(browser, count) {
  await browser.waitUntil(
    () =>
      browser.execute(
        (n) => !document.querySelector('.loading-container') && document.querySelectorAll('[data-bookmark-id]:not(.drag-overlay-card)').length === n,
        count,
      ),
    { timeout: 20000, interval: 100, timeoutMsg: `board with ${count} cards did not appear` },
  );
}

async function seed(browser, rows) {
  for (const [i, [title, url, category, note]] of rows.entries()) {
    await sql(
      browser,
      'execute',
      "INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order) VALUES (?, ?, '', ?, ?, ?)",
      [title, url, category, note, i],
    );
  }
  await browser.refresh();
  await waitForPage(browser);
  await boardWith(browser, rows.length);
}

describe('accessibility', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
  });
  after(async () => {
    await app?.stop();
  });

  it('no serious or critical axe finding and no text below AA contrast, in every theme, layout and dialog', async () => {
    const failures = [];
    const shortfalls = [];
    const undecided = [];
    // Names, roles and structure do not change with the theme: every rule runs under the first
    // theme, colour contrast under every theme.
    let firstTheme = true;
    // The focus rings are walked with the Tab key on the board and in the editor of every theme.
    const check = async (where, { rings = false } = {}) => {
      const t0 = Date.now();
      await settle(browser);
      const axe = await axeFailures(browser, DISABLED_RULES, firstTheme ? {} : { only: ['color-contrast'] });
      const contrast = await contrastFailures(browser);
      for (const line of [...axe.lines, ...contrast].map((text) => `${where}: ${text}`)) {
        if (KNOWN_SHORTFALLS.some((known) => known(line))) shortfalls.push(line);
        else failures.push(line);
      }
      if (axe.undecidedContrast > 0) undecided.push(`${where}: ${axe.undecidedContrast}`);
      if (rings) for (const line of await focusRingFailures(browser)) failures.push(`${where}: ${line}`);
      // A11Y_PROGRESS=<file> follows the walk while it runs (it takes minutes).
      if (process.env.A11Y_PROGRESS)
        appendFileSync(process.env.A11Y_PROGRESS, `${where} ${Date.now() - t0} ms ${axe.lines.length + contrast.length}\n${[...axe.lines, ...contrast].join('\n')}\n`);
    };

    const checkDialogs = async (theme) => {
      const buttons = await browser.execute(() =>
        [...document.querySelectorAll('.app-actions button')].map((b) => b.getAttribute('aria-label') ?? ''),
      );
      let opened = 0;
      for (const label of buttons) {
        if (NOT_DIALOGS.some((prefix) => label.startsWith(prefix))) continue;
        await clickControl(browser, '.app-actions button', label);
        // A button that acts at once (one added later, say) opens nothing: it is passed over.
        if (!(await waitForDialog(browser, true, 3000).then(() => true, () => false))) continue;
        opened += 1;
        const name = await dialogName(browser);
        assert.ok(name, `the dialog opened by "${label}" has no name`);
        await check(`${theme} dialog ${name}`);
        const inner = INNER_DIALOGS[name];
        if (inner) {
          await clickControl(browser, '[role="dialog"] button', inner);
          await browser.waitUntil(async () => (await dialogName(browser)) !== name, { timeout: 5000 });
          await check(`${theme} dialog ${await dialogName(browser)}`);
        }
        await escapeDialog(browser);
      }
      assert.ok(opened >= 4, `only ${opened} header buttons opened a dialog`);
      // The card's own dialogs: the editor, and the note viewer of a card that has a note.
      await clickControl(browser, '[data-bookmark-id] button', '编辑');
      await waitForDialog(browser);
      await check(`${theme} dialog 编辑书签`, { rings: true });
      await escapeDialog(browser);
      await browser.execute(() => {
        const note = document.querySelector('[data-bookmark-id] .view-note-btn');
        note?.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, cancelable: true }));
        if (!document.querySelector('[role="dialog"]')) note?.click();
      });
      await waitForDialog(browser);
      await check(`${theme} dialog 查看备注`);
      await escapeDialog(browser);
    };

    for (const [index, [id, label]] of THEMES.entries()) {
      firstTheme = index === 0;
      await chooseTheme(browser, id, label);
      await check(`${id} empty board`);
    }

    await seed(browser, SAMPLE);
    for (const [index, [id, label]] of THEMES.entries()) {
      firstTheme = index === 0;
      await chooseTheme(browser, id, label);
      for (const [i, layout] of LAYOUTS.entries()) {
        await browser.waitUntil(() => browser.execute((l) => !!document.querySelector(`.bookmarks-${l}`), layout), {
          timeout: 10000,
          timeoutMsg: `layout ${layout} not shown`,
        });
        await check(`${id} ${layout}`, { rings: i === 0 });
        if (i === 0) await checkDialogs(id);
        await clickControl(browser, '.app-actions button', '切换布局');
      }
    }

    if (shortfalls.length > 0) console.log(`known shortfalls:\n${shortfalls.join('\n')}`);
    if (undecided.length > 0) console.log(`contrast axe could not decide (measured by our own check instead):\n${undecided.join('\n')}`);
    assert.deepEqual(failures, []);
  });
});

describe('reordering by keyboard', () => {
  let app;
  let browser;
  before(async () => {
    app = await startApp();
    browser = app.browser;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
    await seed(browser, SAMPLE.slice(0, 8));
  });
  after(async () => {
    await app?.stop();
  });

  const storedTitles = async () =>
    (await sql(browser, 'select', 'SELECT title FROM bookmarks ORDER BY sort_order, id')).map((row) => row.title);
  const boardTitles = () =>
    browser.execute(() => [...document.querySelectorAll('[data-bookmark-id] .bookmark-title')].map((h) => h.textContent));
  const spoken = () => browser.execute(() => document.querySelector('[id^="DndLiveRegion"]')?.textContent ?? '');
  const focusCard = (index) =>
    browser.execute((i) => document.querySelectorAll('[data-bookmark-id]')[i].focus(), index);

  it('Escape puts the card back and stores nothing; Space, three arrows and Space store the move a pointer drag would', async () => {
    while (!(await browser.execute(() => !!document.querySelector('.bookmarks-kanban')))) {
      await clickControl(browser, '.app-actions button', '切换布局');
    }
    await settle(browser);
    const before = await storedTitles();
    await focusCard(1);
    await browser.keys([' ']);
    await browser.waitUntil(async () => (await spoken()).startsWith('已拿起 书签 2'), { timeout: 5000, timeoutMsg: 'not picked up' });
    await browser.keys(['ArrowRight']);
    await browser.waitUntil(async () => (await spoken()).includes('移到位置 3 / 8'), { timeout: 5000, timeoutMsg: 'did not move' });
    await browser.keys(['Escape']);
    await browser.waitUntil(async () => (await spoken()).startsWith('已取消拖动'), { timeout: 5000, timeoutMsg: 'not cancelled' });
    await settle(browser);
    assert.deepEqual(await storedTitles(), before);
    assert.deepEqual(await boardTitles(), before);

    // Kanban lays the cards out in one row: three steps right are three places on.
    await focusCard(1);
    await browser.keys([' ']);
    await browser.waitUntil(async () => (await spoken()).startsWith('已拿起 书签 2，位置 2 / 8'), { timeout: 5000 });
    for (const place of [3, 4, 5]) {
      await browser.keys(['ArrowRight']);
      await browser.waitUntil(async () => (await spoken()).includes(`移到位置 ${place} / 8`), {
        timeout: 5000,
        timeoutMsg: `did not reach place ${place}: ${await spoken()}`,
      });
    }
    // The carried card keeps the focus: the board's own arrow keys did not move it to a neighbour.
    assert.equal(await browser.execute(() => document.activeElement?.querySelector('.bookmark-title')?.textContent), '书签 2');
    await browser.keys([' ']);
    await browser.waitUntil(async () => (await spoken()).startsWith('已放下 书签 2，位置 5 / 8'), { timeout: 5000 });
    const expected = [...before];
    expected.splice(4, 0, expected.splice(1, 1)[0]);
    await browser.waitUntil(async () => JSON.stringify(await storedTitles()) === JSON.stringify(expected), {
      timeout: 5000,
      timeoutMsg: `stored ${JSON.stringify(await storedTitles())}`,
    });
    assert.deepEqual(await boardTitles(), expected);
  });
});

describe('zoom', () => {
  let app;
  let root;
  after(async () => {
    await app?.stop();
    if (root) await removeRoot(root);
  });

  // At a zoom level the same window holds fewer CSS pixels.
  const zoomOf = (browser) => browser.execute(() => 1 / window.innerWidth);
  // The zoom keys belong to the window, not the page: they are typed on the X display, as a person
  // does, because the driver hands its keys to the page directly.
  const typeOnWindow = (pid, ...keys) => {
    const id = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', id]);
    execFileSync('xdotool', ['key', ...keys]);
  };
  /** Controls cut off by the window's edge, overlapping header controls, and sideways overflow. */
  const layoutProblems = (browser) =>
    browser.execute(() => {
      const problems = [];
      const width = document.documentElement.clientWidth;
      const controls = [...document.querySelectorAll('.app-header button, .app-header input, .app-title')];
      const boxes = controls.map((e) => ({ e, r: e.getBoundingClientRect() }));
      for (const { e, r } of boxes) {
        if (r.left < -0.5 || r.right > width + 0.5) problems.push(`cut off: ${e.getAttribute('aria-label') ?? e.className}`);
      }
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const [a, b] = [boxes[i].r, boxes[j].r];
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
            problems.push(`overlap: ${boxes[i].e.getAttribute('aria-label')} / ${boxes[j].e.getAttribute('aria-label')}`);
        }
      const cards = [...document.querySelectorAll('[data-bookmark-id]')].map((c) => ({
        left: c.offsetLeft,
        top: c.offsetTop,
        right: c.offsetLeft + c.offsetWidth,
        bottom: c.offsetTop + c.offsetHeight,
      }));
      for (let i = 0; i < cards.length; i++) {
        if (cards[i].right > width + 0.5) problems.push(`card ${i} past the right edge`);
        for (let j = i + 1; j < cards.length; j++) {
          const [a, b] = [cards[i], cards[j]];
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
            problems.push(`cards ${i} and ${j} overlap`);
        }
      }
      if (document.documentElement.scrollWidth > width + 1) problems.push(`page ${document.documentElement.scrollWidth}px wide in ${width}px`);
      return problems;
    });

  it('Ctrl and plus zoom the window to 200 % with nothing cut off or overlapping, the level is kept, Ctrl and 0 go back', async () => {
    app = await startApp({ keepXdg: true });
    let { browser } = app;
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.app-header')), { timeout: 20000 });
    await seed(browser, SAMPLE);
    const start = await zoomOf(browser);
    for (let i = 0; i < 5; i++) typeOnWindow(app.appPid(), 'ctrl+equal');
    await browser.waitUntil(async () => Math.abs((await zoomOf(browser)) / start - 2) < 0.01, {
      timeout: 5000,
      timeoutMsg: `zoom stayed at ${(await zoomOf(browser)) / start}`,
    });
    await settle(browser);
    assert.deepEqual(await layoutProblems(browser), []);
    const axe = await axeFailures(browser, DISABLED_RULES);
    assert.deepEqual(axe.lines, []);

    root = app.dirs.root;
    await app.stop();
    app = await startApp({ xdg: root });
    browser = app.browser;
    await boardWith(browser, SAMPLE.length);
    assert.ok(Math.abs((await zoomOf(browser)) / start - 2) < 0.01, 'the zoom level was not kept');
    typeOnWindow(app.appPid(), 'ctrl+0');
    await browser.waitUntil(async () => Math.abs((await zoomOf(browser)) - start) < 0.01, { timeout: 5000 });
  });
});
