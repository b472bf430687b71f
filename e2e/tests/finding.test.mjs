// Finding and reaching bookmarks in the real window: the search field, the category chips, dragging
// while the board is narrowed, and the board and its dialogs by keyboard.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { dragAndDrop, openedUrls, screenshot, sql, startApp, waitForAlert, waitForPage } from '../lib/app.mjs';


// title, address, category, note — in board order.
const ROWS = [
  ['React 文档', 'https://react.dev/learn', '开发', '组件和 Hooks'],
  ['Vite 指南', 'https://vitejs.dev/guide/', '开发', ''],
  ['新闻早报', 'https://news.example/today', '新闻', '每天早上看'],
  ['购物清单', 'https://shop.example/', '购物', ''],
  ['Rust Book', 'https://doc.rust-lang.org/book/', '学习', '所有权一章'],
];

const cardTitles = (browser) =>
  browser.execute(() =>
    [...document.querySelectorAll('.bookmark-card:not(.drag-overlay-card) .bookmark-title')].map((el) => el.textContent),
  );

async function until(browser, condition, message, timeout = 10000) {
  await browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

async function boardShows(browser, titles) {
  await until(
    browser,
    async () => JSON.stringify(await cardTitles(browser)) === JSON.stringify(titles),
    `board never showed ${JSON.stringify(titles)}; it shows ${JSON.stringify(await cardTitles(browser))} for ${JSON.stringify(
      await browser.execute(() => document.querySelector('.search-input')?.value),
    )}`,
  );
}

/** Stores ROWS as the whole list, positions 0..n-1, and restarts the page on them. */
async function seed(browser) {
  await until(browser, () => browser.execute(() => !!document.querySelector('.app-header')), 'main screen did not appear', 20000);
  await sql(browser, 'execute', 'DELETE FROM bookmarks');
  const placeholders = ROWS.map(() => "(?, ?, '', ?, ?, ?, '2026-01-01 00:00:00')").join(', ');
  await sql(
    browser,
    'execute',
    `INSERT INTO bookmarks (title, url, favicon_url, category, description, sort_order, created_at) VALUES ${placeholders}`,
    ROWS.flatMap(([title, url, category, note], i) => [title, url, category, note, i]),
  );
  await browser.refresh();
  await waitForPage(browser);
  await boardShows(browser, ROWS.map((r) => r[0]));
  await animationsDone(browser);
}

const storedTitles = async (browser) =>
  (await sql(browser, 'select', 'SELECT title FROM bookmarks ORDER BY sort_order ASC, created_at DESC')).map((r) => r.title);

const activeCard = (browser) =>
  browser.execute(() => {
    const el = document.activeElement;
    return el?.hasAttribute('data-bookmark-id') ? el.querySelector('.bookmark-title').textContent : null;
  });

const activeDescription = (browser) =>
  browser.execute(() => {
    const el = document.activeElement;
    return el ? `${el.tagName.toLowerCase()}${el.className ? '.' + el.className.split(' ').join('.') : ''}` : null;
  });

const dialogTitle = (browser) => browser.execute(() => document.querySelector('[role="dialog"] h2')?.textContent ?? null);
const countText = (browser) => browser.execute(() => document.querySelector('.search-count')?.textContent ?? null);

const animationsDone = (browser) =>
  until(
    browser,
    () => browser.execute(() => document.getAnimations().every((a) => a.playState !== 'running')),
    'entrance animations did not end',
  );

async function typeQuery(browser, text) {
  const field = await browser.$('.search-input');
  await field.click();
  await browser.keys(['Control', 'a']);
  await browser.keys(['Backspace']);
  if (text) await browser.keys(text);
}

describe('finding bookmarks', () => {
  let app;
  let browser;
  const all = ROWS.map((r) => r[0]);

  before(async () => {
    app = await startApp();
    browser = app.browser;
    await seed(browser);
  });
  after(async () => {
    await app?.stop();
  });

  it('narrows the board as the user types, with the count, and clears with ×', async () => {
    const field = await browser.$('.search-input');
    assert.equal(await field.getAttribute('placeholder'), '搜索书签…');
    assert.equal(await countText(browser), null);
    await typeQuery(browser, 'REACT');
    await boardShows(browser, ['React 文档']);
    assert.equal(await countText(browser), '1 / 5');
    // Several words must all match, each in any field: here the category and the address. (The
    // driver drops the second of two equal keys in a row, so no typed word doubles a letter.)
    await typeQuery(browser, '开发 learn');
    await boardShows(browser, ['React 文档']);
    await typeQuery(browser, 'example');
    await boardShows(browser, ['新闻早报', '购物清单']);
    assert.equal(await countText(browser), '2 / 5');
    await (await browser.$('.search-clear')).click();
    await boardShows(browser, all);
    assert.equal(await countText(browser), null);
    assert.equal(await field.getValue(), '');
  });

  it('says when nothing matches and offers to clear', async () => {
    await typeQuery(browser, '不存在的书签');
    await until(browser, async () => (await browser.$$('.no-match')).length === 1, 'no-match panel did not appear');
    assert.equal(await browser.$('.no-match p').getText(), '没有匹配的书签');
    assert.equal(await countText(browser), '0 / 5');
    await browser.$('.no-match-clear').click();
    await boardShows(browser, all);
    assert.equal(await browser.$('.search-input').getValue(), '');
  });

  it('"/" focuses the field; Escape clears it and returns focus to the board', async () => {
    await browser.execute(() => document.activeElement?.blur());
    await browser.keys('/');
    assert.equal(await activeDescription(browser), 'input.search-input');
    assert.equal(await browser.$('.search-input').getValue(), '', 'the slash is not typed into the field');
    await browser.keys('rust');
    await boardShows(browser, ['Rust Book']);
    await browser.keys(['Escape']);
    await boardShows(browser, all);
    assert.equal(await browser.$('.search-input').getValue(), '');
    assert.notEqual(await activeCard(browser), null, `focus is on ${await activeDescription(browser)}`);
    // Ctrl+F reaches the field from a card too.
    await browser.keys(['Control', 'f']);
    assert.equal(await activeDescription(browser), 'input.search-input');
    await browser.keys(['Escape']);
  });

  it('a category chip narrows the board, combines with the search, and clears when chosen again', async () => {
    const chips = await browser.execute(() =>
      [...document.querySelectorAll('.category-chip')].map((el) => el.textContent),
    );
    // Built-in categories in their fixed order, each with its icon and count.
    assert.deepEqual(chips, ['📚学习1', '🛒购物1', '📰新闻1', '💻开发2']);
    const chip = await browser.$('//button[contains(@class,"category-chip")][.//span[text()="开发"]]');
    await chip.click();
    await boardShows(browser, ['React 文档', 'Vite 指南']);
    assert.equal(await chip.getAttribute('aria-pressed'), 'true');
    assert.equal(await countText(browser), '2 / 5');
    await typeQuery(browser, 'vite');
    await boardShows(browser, ['Vite 指南']);
    await typeQuery(browser, '');
    await chip.click();
    await boardShows(browser, all);
    assert.equal(await chip.getAttribute('aria-pressed'), 'false');
  });

  it('dragging is off while the board is narrowed and back once it is cleared', async () => {
    await typeQuery(browser, 'example');
    await boardShows(browser, ['新闻早报', '购物清单']);
    const narrowed = await browser.$$('.bookmark-card');
    const handle = await narrowed[0].$('.drag-btn');
    assert.equal(await handle.getAttribute('title'), '筛选时无法拖动排序');
    await dragAndDrop(browser, handle, narrowed[1]);
    await browser.pause(500);
    assert.equal(await browser.execute(() => document.querySelectorAll('.drag-overlay-card').length), 0);
    await boardShows(browser, ['新闻早报', '购物清单']);
    assert.deepEqual(await storedTitles(browser), all);

    await (await browser.$('.search-clear')).click();
    await boardShows(browser, all);
    await animationsDone(browser);
    const cards = await browser.$$('.bookmark-card');
    const back = await cards[0].$('.drag-btn');
    assert.equal(await back.getAttribute('title'), '拖动排序');
    await dragAndDrop(browser, back, cards[1]);
    const moved = [all[1], all[0], ...all.slice(2)];
    await boardShows(browser, moved);
    await until(browser, async () => (await storedTitles(browser)).join() === moved.join(), 'the drag was not stored');
    assert.deepEqual(openedUrls(app.dirs), []);
  });

  it('reaches, moves between, opens, edits, reads and deletes cards by keyboard', async () => {
    await seed(browser);
    await browser.execute(() => document.querySelector('.add-bookmark-btn').focus());
    await browser.keys(['Enter']);
    await until(browser, async () => (await dialogTitle(browser)) === '添加书签', 'add dialog did not open');
    await browser.keys(['Escape']);
    await until(browser, async () => (await dialogTitle(browser)) === null, 'Escape did not close the dialog');
    assert.equal(await activeDescription(browser), 'button.add-bookmark-btn', 'focus returns to the button');

    // Tab from the header goes on past the chips onto the cards, one card per stop.
    for (let i = 0; i < 10 && (await activeCard(browser)) === null; i++) await browser.keys(['Tab']);
    assert.equal(await activeCard(browser), all[0]);
    await browser.keys(['Tab']);
    assert.equal(await activeCard(browser), all[1]);
    const visible = await browser.execute(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(visible, 'solid', 'the focused card shows a ring');

    // Arrows follow the layout: the cards layout is a grid, so down goes one row down.
    const perRow = await browser.execute(() => {
      const cards = [...document.querySelectorAll('.bookmark-card')];
      return cards.filter((c) => c.offsetTop === cards[0].offsetTop).length;
    });
    await browser.keys(['ArrowLeft']);
    assert.equal(await activeCard(browser), all[0]);
    await browser.keys(['ArrowDown']);
    assert.equal(await activeCard(browser), perRow < all.length ? all[perRow] : all[0]);
    await browser.keys(['End']);
    assert.equal(await activeCard(browser), all[4]);
    await browser.keys(['Home']);
    assert.equal(await activeCard(browser), all[0]);

    // Enter opens like a click: the system handler gets the address.
    await browser.keys(['Enter']);
    await until(browser, async () => openedUrls(app.dirs).includes(ROWS[0][1]), 'Enter did not open the address');

    // N shows the note; Escape closes it and focus comes back to the card.
    await browser.keys(['n']);
    await until(browser, async () => (await dialogTitle(browser)) === '查看备注', 'N did not open the note');
    assert.match(await browser.$('[role="dialog"]').getText(), /组件和 Hooks/);
    await browser.keys(['Escape']);
    await until(browser, async () => (await activeCard(browser)) === all[0], 'focus did not return to the card');

    // E edits; the change is saved by keyboard and focus lands on the rebuilt card.
    await browser.keys(['ArrowRight']);
    await browser.keys(['e']);
    await until(browser, async () => (await dialogTitle(browser)) === '编辑书签', 'E did not open the editor');
    assert.equal(await activeDescription(browser), 'input', 'focus starts in the first field that can be filled in');
    await browser.keys(['Control', 'a']);
    await browser.keys('Vite 手册');
    await browser.keys(['Enter']);
    await until(browser, async () => (await activeCard(browser)) === 'Vite 手册', 'focus did not land on the edited card');
    assert.equal(await dialogTitle(browser), null);

    // Delete asks first; confirming removes the card and the focus moves on to its neighbour. The
    // key goes in from a timer: the driver's key action does not return while the question is open.
    await browser.execute(() => {
      const card = document.activeElement;
      setTimeout(() => card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true })), 0);
    });
    assert.equal(await waitForAlert(browser), '确定要删除 "Vite 手册" 吗？');
    await browser.acceptAlert();
    await boardShows(browser, [all[0], ...all.slice(2)]);
    await until(browser, async () => (await activeCard(browser)) === all[2], 'focus did not move to the next card');
    assert.deepEqual(await storedTitles(browser), [all[0], ...all.slice(2)]);
  });

  it('hints at a probable duplicate while adding and opens the stored bookmark instead; saving stays possible', async () => {
    await (await browser.$('.add-bookmark-btn')).click();
    await until(browser, async () => (await dialogTitle(browser)) === '添加书签', 'add dialog did not open');
    const url = await browser.$('input[name="url"]');
    await url.setValue('HTTPS://WWW.React.dev:443/learn/#intro');
    const hint = await browser.$('.duplicate-hint');
    await hint.waitForExist({ timeout: 5000 });
    await screenshot(browser, 'duplicate-hint');
    const hintText = await browser.execute(() => document.querySelector('.duplicate-hint span').textContent);
    assert.equal(hintText, '可能重复: React 文档');
    await url.setValue('https://react.dev/reference');
    await until(browser, async () => (await browser.$$('.duplicate-hint')).length === 0, 'the hint stayed for another address');

    await url.setValue('https://www.react.dev/learn/');
    await (await browser.$('button=编辑已有书签')).click();
    await until(browser, async () => (await dialogTitle(browser)) === '编辑书签', 'the stored bookmark\'s editor did not open');
    assert.equal(await browser.$('input[name="title"]').getValue(), 'React 文档');
    assert.equal(await browser.$('input[name="url"]').getValue(), 'https://react.dev/learn');
    await (await browser.$('button=取消')).click();

    await (await browser.$('.add-bookmark-btn')).click();
    await until(browser, async () => (await dialogTitle(browser)) === '添加书签', 'add dialog did not open again');
    await (await browser.$('input[name="url"]')).setValue('https://www.react.dev/learn/');
    await (await browser.$('.duplicate-hint')).waitForExist({ timeout: 5000 });
    await (await browser.$('button[type="submit"]')).click();
    await until(browser, async () => (await dialogTitle(browser)) === null, 'the new bookmark was not saved');
    const stored = await sql(browser, 'select', 'SELECT url FROM bookmarks WHERE url LIKE ?', ['%react.dev%']);
    assert.deepEqual(stored.map((r) => r.url).sort(), ['https://react.dev/learn', 'https://www.react.dev/learn/']);
  });

  it('looks right with the search and a chip in use, light and dark', async () => {
    for (const theme of ['light', 'dark']) {
      await browser.execute((t) => localStorage.setItem('theme', t), theme);
      await browser.refresh();
      await waitForPage(browser);
      await until(browser, async () => (await browser.$$('.category-chip')).length > 0, 'chips did not appear');
      await browser.$('//button[contains(@class,"category-chip")][.//span[text()="开发"]]').click();
      await typeQuery(browser, 'react');
      await boardShows(browser, ['React 文档']);
      await browser.keys(['ArrowDown']);
      assert.equal(await activeCard(browser), 'React 文档');
      await browser.pause(700);
      await screenshot(browser, `finding-${theme}`);
    }
  });
});
