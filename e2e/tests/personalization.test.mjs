// Themes and the header timer in the real window: what the stylesheet paints, what is stored, and
// what a restart brings back. Screenshots of every preset and every timer style are saved for a
// person to look at (see e2e/README.md for the folder).
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { invokeInPage, removeRoot, screenshot as saveScreenshot, startApp, waitForPage } from '../lib/app.mjs';

const DB = 'sqlite:linkhaven.db';
const started = [];
// Folders of apps that are restarted on the same data; the harness leaves them in place.
const kept = new Set();

after(async () => {
  for (const app of started) await app.stop();
  for (const root of kept) await removeRoot(root);
});

async function launch(options) {
  const app = await startApp(options);
  started.push(app);
  if (options?.keepXdg || options?.xdg) kept.add(app.dirs.root);
  await app.browser.$('.app-header').waitForExist({ timeout: 20000 });
  return app;
}

async function finish(app) {
  started.splice(started.indexOf(app), 1);
  await app.stop();
}

async function restart(app) {
  await finish(app);
  return launch({ xdg: app.dirs.root });
}

async function seedBookmarks(browser, count) {
  for (let i = 1; i <= count; i++) {
    const reply = await invokeInPage(browser, 'plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO bookmarks (title, url, category, description, sort_order) VALUES (?, ?, ?, ?, ?)',
      values: [`示例书签 ${i}`, `https://example${i}.test/page`, '工作', '', i],
    });
    assert.ok('ok' in reply, JSON.stringify(reply));
  }
  await browser.refresh();
  await waitForPage(browser);
  await browser.$('.bookmark-card').waitForExist({ timeout: 20000 });
}

/**
 * WebKitGTK's screenshot waits for the next paint, which never comes on a still page; a 1px dot
 * that changes every frame keeps the page painting while the picture is taken.
 */
async function screenshot(browser, name) {
  await browser.execute(() => {
    const dot = document.createElement('div');
    dot.id = 'e2e-repaint-dot';
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none';
    document.body.appendChild(dot);
    let odd = false;
    const step = () => {
      if (!dot.isConnected) return;
      odd = !odd;
      dot.style.background = odd ? 'rgba(0,0,0,0.01)' : 'rgba(0,0,0,0.02)';
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  try {
    return await saveScreenshot(browser, `personalization-${name}`);
  } finally {
    await browser.execute(() => document.getElementById('e2e-repaint-dot')?.remove());
  }
}

const storage = (browser, key) => browser.execute((k) => localStorage.getItem(k), key);
const bodyThemes = (browser) => browser.execute(() => [...document.body.classList].filter((c) => c.endsWith('-theme')));

/** Computed values of the page, the header, the first card and its title and address line. */
function paint(browser) {
  return browser.execute(() => {
    const css = (selector) => getComputedStyle(document.querySelector(selector));
    const body = css('body');
    const header = css('.app-header');
    const card = css('.bookmark-card');
    return {
      pageColor: body.backgroundColor,
      pageImage: body.backgroundImage,
      pageSize: body.backgroundSize,
      headerBackground: header.backgroundColor,
      headerBorder: header.borderBottomColor,
      cardBackground: card.backgroundColor,
      cardBorder: card.borderTopColor,
      cardRadius: card.borderTopLeftRadius,
      title: css('.bookmark-title').color,
      url: css('.bookmark-url').color,
      urlOpacity: css('.bookmark-url').opacity,
    };
  });
}

async function pickPreset(browser, label) {
  await browser.$('button[title="切换主题"]').click();
  await browser.$(`//button[span[2][text()="${label}"]]`).click();
}

describe('themes', () => {
  // Page, header and card as the stylesheet paints them for each preset; "" means "not checked".
  const presets = [
    { id: 'light', label: '浅色', pageColor: 'rgb(255, 255, 255)', pageImage: 'none' },
    { id: 'dark', label: '深色', pageColor: 'rgb(17, 24, 39)', cardBackground: 'rgb(31, 41, 55)', title: 'rgb(249, 250, 251)' },
    { id: 'blue', label: '海洋蓝', pageImage: 'rgb(59, 130, 246)', cardBorder: 'rgba(255, 255, 255, 0.3)' },
    { id: 'purple', label: '梦幻紫', pageImage: 'rgb(139, 92, 246)' },
    { id: 'green', label: '森林绿', pageImage: 'rgb(16, 185, 129)' },
    { id: 'sunset', label: '日落', pageImage: 'rgb(254, 202, 87)', pageSize: '400% 400%', headerBackground: 'rgba(255, 107, 107, 0.95)', cardBorder: 'rgba(255, 107, 107, 0.3)' },
    { id: 'ocean', label: '海洋', pageImage: 'rgb(0, 210, 255)', pageSize: '400% 400%', headerBackground: 'rgba(102, 126, 234, 0.95)' },
    { id: 'forest', label: '森林', pageImage: 'rgb(19, 78, 74)', pageSize: '400% 400%', headerBackground: 'rgba(19, 78, 74, 0.95)' },
    { id: 'cyberpunk', label: '赛博朋克', pageColor: 'rgb(10, 14, 39)', pageImage: 'linear-gradient(0deg', cardBorder: 'rgb(0, 255, 255)', title: 'rgb(255, 0, 255)', url: 'rgb(0, 255, 255)' },
    { id: 'minimalist', label: '极简', pageColor: 'rgb(245, 245, 245)', headerBackground: 'rgb(255, 255, 255)', cardRadius: '4px', title: 'rgb(0, 0, 0)', url: 'rgb(102, 102, 102)' },
  ];

  test('each preset paints the page, header and cards, is stored, and a restart brings the last one back', async () => {
    let app = await launch({ keepXdg: true });
    await seedBookmarks(app.browser, 3);
    assert.equal(await storage(app.browser, 'theme'), 'light');

    for (const preset of presets) {
      await pickPreset(app.browser, preset.label);
      assert.deepEqual(await bodyThemes(app.browser), [`${preset.id}-theme`]);
      assert.equal(await storage(app.browser, 'theme'), preset.id);
      assert.equal(await app.browser.$('button[title="切换主题"]').isExisting(), true);
      assert.equal(await app.browser.$('button=关闭').isExisting(), false, 'the picker closes on a pick');
      // The body's background transition is .5s: let it settle before reading colours.
      await app.browser.pause(700);
      const seen = await paint(app.browser);
      for (const [key, expected] of Object.entries(preset)) {
        if (key === 'id' || key === 'label') continue;
        if (key === 'pageImage' && expected !== 'none') assert.ok(seen.pageImage.includes(expected), `${preset.id} ${key}: ${seen.pageImage}`);
        else assert.equal(seen[key], expected, `${preset.id} ${key}`);
      }
      await screenshot(app.browser, `theme-${preset.id}`);
    }

    await pickPreset(app.browser, '日落');
    app = await restart(app);
    assert.deepEqual(await bodyThemes(app.browser), ['sunset-theme']);
    assert.equal(await storage(app.browser, 'theme'), 'sunset');
    // The picker marks the restored theme.
    await app.browser.$('button[title="切换主题"]').click();
    const marked = await app.browser.execute(() =>
      [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent),
    );
    assert.deepEqual(marked, ['🌅日落']);
    await app.browser.$('button=关闭').click();
    await finish(app);
  });

  test('applying the custom theme with its default colours', async () => {
    let app = await launch({ keepXdg: true });
    await seedBookmarks(app.browser, 2);
    await app.browser.$('button[title="切换主题"]').click();
    await app.browser.$('button=🎨 自定义主题').click();
    assert.equal(await app.browser.$('//label[text()="背景颜色"]').isExisting(), true);
    await app.browser.$('button=应用自定义主题').click();
    await app.browser.pause(700);

    assert.deepEqual(await bodyThemes(app.browser), ['custom-theme']);
    assert.equal(await storage(app.browser, 'theme'), 'custom');
    assert.deepEqual(JSON.parse(await storage(app.browser, 'customTheme')), {
      name: '自定义',
      backgroundColor: '#ffffff',
      cardBackground: '#f9fafb',
      textColor: '#111827',
      accentColor: '#667eea',
    });
    const seen = await paint(app.browser);
    assert.equal(seen.pageColor, 'rgb(255, 255, 255)');
    assert.equal(seen.headerBackground, 'rgb(102, 126, 234)');
    assert.equal(seen.cardBackground, 'rgb(249, 250, 251)');
    assert.equal(seen.cardBorder, 'rgb(102, 126, 234)');
    assert.equal(seen.title, 'rgb(17, 24, 39)');
    assert.equal(seen.urlOpacity, '0.7');
    await screenshot(app.browser, 'theme-custom-default');

    app = await restart(app);
    assert.deepEqual(await bodyThemes(app.browser), ['custom-theme']);
    assert.equal((await paint(app.browser)).headerBackground, 'rgb(102, 126, 234)');
    await finish(app);
  });
});

describe('dialogs under the themes', () => {
  // The dialog panel and its plain controls are white under every theme but the dark one; the
  // stylesheet paints them, so this is where a rule that loses to another one would show.
  const white = { panel: ['rgb(255, 255, 255)', 'rgb(17, 24, 39)'], control: ['rgb(255, 255, 255)', 'rgb(17, 24, 39)'], note: 'rgb(249, 250, 251)', chosen: 'rgb(237, 233, 254)' };
  const looks = [
    { label: '浅色', ...white },
    { label: '赛博朋克', ...white },
    { label: '深色', panel: ['rgb(31, 41, 55)', 'rgb(249, 250, 251)'], control: ['rgb(55, 65, 81)', 'rgb(249, 250, 251)'], note: 'rgb(55, 65, 81)', chosen: 'rgb(76, 29, 149)' },
  ];

  /**
   * [background, colour] of each thing named inside the open dialog, in order: "panel", a CSS
   * selector, or "button=TEXT" for the button with that text.
   */
  const colours = (browser, names) =>
    browser.execute((list) => {
      const dialog = document.querySelector('[role="dialog"]');
      return list.map((name) => {
        let el;
        if (name === 'panel') el = dialog;
        else if (name.startsWith('button=')) el = [...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === name.slice(7));
        else el = dialog.querySelector(name);
        if (!el) return `missing ${name}`;
        const s = getComputedStyle(el);
        return [s.backgroundColor, s.color];
      });
    }, names);

  test('the note viewer, theme picker and timer setup take the theme\'s colours', async () => {
    const app = await launch();
    const { browser } = app;
    const reply = await invokeInPage(browser, 'plugin:sql|execute', {
      db: DB,
      query: 'INSERT INTO bookmarks (title, url, category, description, sort_order) VALUES (?, ?, ?, ?, ?)',
      values: ['带备注', 'https://note.example/', '学习', '第一行\n第二行', 1],
    });
    assert.ok('ok' in reply, JSON.stringify(reply));
    await browser.refresh();
    await waitForPage(browser);
    await browser.$('.bookmark-card').waitForExist({ timeout: 20000 });

    for (const look of looks) {
      await pickPreset(browser, look.label);
      await browser.$('[role="dialog"]').waitForExist({ timeout: 5000, reverse: true });

      await browser.$('button[title="切换主题"]').click();
      await browser.$('[role="dialog"]').waitForExist({ timeout: 5000 });
      const [pickerPanel, pickerClose] = await colours(browser, ['panel', 'button=关闭']);
      assert.deepEqual(pickerPanel, look.panel, `${look.label}: the picker's panel`);
      assert.deepEqual(pickerClose, look.control, `${look.label}: the picker's close`);
      await browser.$('button=关闭').click();

      await browser.$('button[title="设置计时器"]').click();
      await browser.$('button=开始计时').waitForExist({ timeout: 5000 });
      // The stored style is the default, gradient; glass is one of the unchosen ones.
      const timer = await colours(browser, ['input[name="date"]', 'input[name="time"]', 'button=🔮 玻璃质感', 'button=取消', 'button=✨ 渐变光泽']);
      assert.deepEqual(timer.slice(0, 4), [look.control, look.control, look.control, look.control], `${look.label}: the timer's fields, an unchosen style, cancel`);
      assert.deepEqual(timer[4], [look.chosen, look.control[1]], `${look.label}: the chosen timer style`);
      await browser.$('button=取消').click();

      const card = await browser.$('.bookmark-card');
      await card.moveTo();
      await browser.pause(300);
      await browser.$('.view-note-btn').click();
      await browser.$('[role="dialog"]').waitForExist({ timeout: 5000 });
      const [notePanel, note, close] = await colours(browser, ['panel', '[style*="pre-wrap"]', 'button=关闭']);
      assert.deepEqual(notePanel, look.panel, `${look.label}: the note viewer's panel`);
      assert.equal(note[0], look.note, `${look.label}: the note's surface`);
      assert.deepEqual(close, look.control, `${look.label}: the note viewer's close`);
      await browser.$('button=关闭').click();
    }
    await finish(app);
  });
});

describe('timer', () => {
  /** A local date and time `minutesAhead` from now, as the setup's inputs hold them. */
  const localFields = (minutesAhead) => {
    const d = new Date(Date.now() + minutesAhead * 60_000);
    const pad = (n) => String(n).padStart(2, '0');
    return { date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`, time: `${pad(d.getHours())}:${pad(d.getMinutes())}` };
  };

  async function openSetup(browser) {
    await browser.$('button[title="设置计时器"]').click();
    await browser.$('button=开始计时').waitForExist({ timeout: 5000 });
  }

  async function pickStyle(browser, label) {
    await openSetup(browser);
    await browser.$(`button=${label}`).click();
    await browser.$('button=取消').click();
  }

  async function startTimer(browser, mode, { date, time }) {
    await openSetup(browser);
    await browser.$(mode === 'countup' ? 'button=⏱️ 正计时' : 'button=⏲️ 倒计时').click();
    await browser.execute(
      (d, t) => {
        document.querySelector('input[name="date"]').value = d;
        document.querySelector('input[name="time"]').value = t;
      },
      date,
      time,
    );
    await browser.$('button=开始计时').click();
    await browser.$('.timer-display').waitForExist({ timeout: 5000 });
  }

  // The pill's text as the page holds it (WebDriver's visible-text reading returns "" for it).
  /** The text reads "还剩 …" with a remainder within two seconds of the target seen from now. */
  async function assertCountdownTo(browser, text, targetIso) {
    const m = /^还剩 (\d+)天 (\d+)时 (\d+)分 (\d+)秒$/.exec(text);
    assert.ok(m, `not a countdown text: ${text}`);
    const shown = ((Number(m[1]) * 24 + Number(m[2])) * 60 + Number(m[3])) * 60_000 + Number(m[4]) * 1000;
    const left = Date.parse(targetIso) - (await browser.execute(() => Date.now()));
    assert.ok(Math.abs(left - shown) < 2000, `${text} but ${left} ms are left`);
  }

  const displayText = (browser) => browser.execute(() => document.querySelector('.timer-display')?.textContent ?? null);

  test('a style picked then cancelled stays; a countdown survives a restart; reset keeps mode and style', async () => {
    let app = await launch({ keepXdg: true });
    const { browser } = app;
    assert.equal(await browser.$('.timer-display').isExisting(), false);

    await pickStyle(browser, '🌈 彩虹流光');
    assert.equal(await storage(browser, 'timerStyle'), 'rainbow');
    assert.equal(await browser.$('.timer-display').isExisting(), false, 'cancel starts nothing');
    assert.equal(await storage(browser, 'timerMode'), null);

    const fields = localFields(2 * 24 * 60 + 90);
    await startTimer(browser, 'countdown', fields);
    const expectedTarget = await browser.execute((d, t) => new Date(`${d}T${t}`).toISOString(), fields.date, fields.time);
    assert.equal(await storage(browser, 'targetDate'), expectedTarget);
    assert.equal(await storage(browser, 'timerMode'), 'countdown');
    assert.equal(await browser.$('.timer-display').getAttribute('class'), 'timer-display timer-rainbow');
    const first = await displayText(browser);
    await assertCountdownTo(browser, first, expectedTarget);
    await browser.waitUntil(async () => (await displayText(browser)) !== first, { timeout: 3000, timeoutMsg: 'the text did not tick' });

    app = await restart(app);
    // The restored countdown goes on towards the same target.
    await assertCountdownTo(app.browser, await displayText(app.browser), expectedTarget);
    assert.equal(await app.browser.$('.timer-display').getAttribute('class'), 'timer-display timer-rainbow');
    assert.equal(await storage(app.browser, 'targetDate'), expectedTarget);

    await app.browser.$('button[title="重置计时器"]').click();
    await app.browser.$('.timer-display').waitForExist({ reverse: true, timeout: 3000 });
    assert.equal(await storage(app.browser, 'targetDate'), null);
    assert.equal(await storage(app.browser, 'timerStartDate'), null);
    assert.equal(await storage(app.browser, 'timerMode'), 'countdown');
    assert.equal(await storage(app.browser, 'timerStyle'), 'rainbow');

    app = await restart(app);
    assert.equal(await app.browser.$('.timer-display').isExisting(), false);
    await openSetup(app.browser);
    const current = await app.browser.execute(() => [...document.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.textContent));
    assert.deepEqual(current, ['⏱️ 正计时', '🌈 彩虹流光']);
    await app.browser.$('button=取消').click();
    await finish(app);
  });

  test('the five styles, and the dark theme over them', async () => {
    const app = await launch();
    const { browser } = app;
    await startTimer(browser, 'countup', localFields(-(3 * 24 * 60 + 4 * 60 + 5)));
    assert.match(await displayText(browser), /^已经过去 3天 4时 (5|6)分 \d+秒$/);

    const look = () =>
      browser.execute(() => {
        const el = document.querySelector('.timer-display');
        const s = getComputedStyle(el);
        const before = getComputedStyle(el, '::before');
        const after = getComputedStyle(el, '::after');
        return {
          className: el.className,
          color: s.color,
          backgroundColor: s.backgroundColor,
          backgroundImage: s.backgroundImage,
          border: s.borderTopWidth + ' ' + s.borderTopColor,
          animation: s.animationName,
          beforeAnimation: before.animationName,
          afterAnimation: after.animationName,
        };
      });

    const styles = [
      { value: 'gradient', label: '✨ 渐变光泽', color: 'rgb(102, 126, 234)', beforeAnimation: 'timerShimmer', afterAnimation: 'timerBorderRotate' },
      { value: 'neon', label: '💫 霓虹发光', color: 'rgb(0, 255, 136)', backgroundColor: 'rgb(26, 26, 46)', beforeAnimation: 'neonPulse', afterAnimation: 'neonGlow' },
      { value: 'glass', label: '🔮 玻璃质感', color: 'rgb(102, 126, 234)', backgroundColor: 'rgba(255, 255, 255, 0.1)', beforeAnimation: 'glassShine', afterAnimation: 'timerBorderRotate' },
      { value: 'pulse', label: '💓 脉冲跳动', color: 'rgb(255, 255, 255)', animation: 'heartbeat', beforeAnimation: 'pulseBeat', afterAnimation: 'pulseRing' },
      { value: 'rainbow', label: '🌈 彩虹流光', color: 'rgb(255, 255, 255)', animation: 'rainbowFlow', beforeAnimation: 'rainbowShimmer', afterAnimation: 'timerBorderRotate' },
    ];
    for (const style of styles) {
      await pickStyle(browser, style.label);
      const seen = await look();
      assert.equal(seen.className, `timer-display timer-${style.value}`);
      for (const key of ['color', 'backgroundColor', 'animation', 'beforeAnimation', 'afterAnimation']) {
        if (style[key]) assert.equal(seen[key], style[key], `${style.value} ${key}`);
      }
      await screenshot(browser, `timer-${style.value}`);
    }

    // Under the dark theme the two-class base rule outranks neon's own background and colour but
    // not its border; the glass dark rule comes later at the same weight and wins.
    await pickPreset(browser, '深色');
    await pickStyle(browser, '💫 霓虹发光');
    let seen = await look();
    assert.equal(seen.color, 'rgb(165, 180, 252)');
    assert.equal(seen.backgroundColor, 'rgba(0, 0, 0, 0)');
    assert.ok(seen.backgroundImage.includes('linear-gradient'), seen.backgroundImage);
    assert.equal(seen.border, '2px rgb(0, 255, 136)');
    await screenshot(browser, 'timer-neon-dark');
    await pickStyle(browser, '🔮 玻璃质感');
    seen = await look();
    assert.equal(seen.backgroundColor, 'rgba(0, 0, 0, 0.3)');
    assert.equal(seen.backgroundImage, 'none');
    assert.equal(seen.color, 'rgb(165, 180, 252)');
    await screenshot(browser, 'timer-glass-dark');
    await finish(app);
  });
});
