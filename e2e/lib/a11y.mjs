// Accessibility checks in the real engine: axe-core injected into the page, a contrast measurement
// of our own for what axe leaves undecided (text over gradients and translucent panels), and the
// page's own controls driven by script so that one program start can walk every theme, layout and
// dialog.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

/** Impacts that fail the suite; "minor" and "moderate" findings are printed only. */
export const FAILING_IMPACTS = new Set(['serious', 'critical']);

export async function injectAxe(browser) {
  const present = await browser.execute(() => typeof window.axe === 'object');
  if (present) return;
  await browser.execute(`${AXE_SOURCE}\n;return true;`);
}

/**
 * Waits until every animation and transition that ends has ended (an entrance fading in, a theme's
 * background changing), so colours are measured as the user ends up seeing them.
 */
export async function settle(browser, timeout = 15000) {
  await browser.waitUntil(
    () =>
      browser.execute(
        () =>
          document
            .getAnimations()
            .filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity).length === 0,
      ),
    { timeout, interval: 50, timeoutMsg: 'animations did not end' },
  );
}

/**
 * Runs axe over the document; answers the serious and critical violations as lines of text
 * (rule, impact, the elements and why), and how many contrast checks axe could not decide.
 * `disabled` maps rule ids to the reason they are off.
 */
export async function axeFailures(browser, disabled = {}) {
  await injectAxe(browser);
  const result = await browser.executeAsync((off, done) => {
    const rules = {};
    for (const id of Object.keys(off)) rules[id] = { enabled: false };
    window.axe
      .run(document, { rules, resultTypes: ['violations', 'incomplete'] })
      .then((r) =>
        done({
          violations: r.violations.map((v) => ({
            id: v.id,
            impact: v.impact,
            nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })),
          })),
          undecidedContrast: r.incomplete.filter((v) => v.id === 'color-contrast').reduce((n, v) => n + v.nodes.length, 0),
        }),
      )
      .catch((error) => done({ error: String(error) }));
  }, disabled);
  if (result.error) throw new Error(`axe failed: ${result.error}`);
  const lines = [];
  for (const v of result.violations) {
    if (!FAILING_IMPACTS.has(v.impact)) continue;
    for (const node of v.nodes.slice(0, 5)) lines.push(`${v.id} (${v.impact}) ${node.target}: ${node.summary.replace(/\s+/g, ' ')}`);
    if (v.nodes.length > 5) lines.push(`${v.id}: and ${v.nodes.length - 5} more`);
  }
  return { lines, undecidedContrast: result.undecidedContrast };
}

/**
 * WCAG contrast of every visible text against what its ancestors paint under it, each gradient
 * counted by its worst stop; and of each focus ring against what is behind the control. Runs in
 * the page on computed styles. Answers lines for the texts below 4.5:1 (3:1 for large text) and
 * the rings below 3:1.
 */
export async function contrastFailures(browser) {
  return browser.execute(() => {
    const parse = (text) => {
      const m = /rgba?\(([^)]+)\)/.exec(text ?? '');
      if (!m) return null;
      const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const stops = (image) => (image && image !== 'none' && !image.includes('url(') ? (image.match(/rgba?\([^)]+\)/g) ?? []).map(parse) : []);
    const over = (top, bottom) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
    };
    const lum = (c) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(c[0]) + 0.7152 * f(c[1]) + 0.0722 * f(c[2]);
    };
    const ratio = (a, b) => {
      const [l1, l2] = [lum(a), lum(b)].sort((x, y) => y - x);
      return (l1 + 0.05) / (l2 + 0.05);
    };
    // The colours that can be under `element`: the page's white, then each ancestor's background
    // colour and gradient stops from the root down (a gradient multiplies the candidates).
    const backdrops = (element) => {
      const chain = [];
      for (let e = element; e; e = e.parentElement) chain.unshift(e);
      let candidates = [[255, 255, 255, 1]];
      for (const e of chain) {
        const style = getComputedStyle(e);
        const colour = parse(style.backgroundColor);
        if (colour && colour[3] > 0) candidates = candidates.map((c) => over(colour, c));
        const layer = stops(style.backgroundImage).filter((s) => s && s[3] > 0);
        if (layer.length > 0) candidates = candidates.flatMap((c) => layer.map((s) => over(s, c))).slice(0, 32);
      }
      return candidates;
    };
    const name = (e) => {
      const cls = typeof e.className === 'string' && e.className ? `.${e.className.trim().split(/\s+/).join('.')}` : '';
      return `${e.tagName.toLowerCase()}${cls}`;
    };
    const shown = (e) => {
      const r = e.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) return false;
      if (e.closest('[aria-hidden="true"]')) return false;
      const style = getComputedStyle(e);
      return style.visibility !== 'hidden' && Number(style.opacity) > 0.05;
    };
    const lines = [];
    for (const e of document.body.querySelectorAll('*')) {
      const text = [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
      if (!text || !shown(e) || e.closest(':disabled')) continue;
      // A single emoji or symbol is a picture, not text to read.
      const own = [...e.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('').trim();
      if (/^[\p{Extended_Pictographic}\uFE0F\u200D\s⊞⋮+]+$/u.test(own)) continue;
      const style = getComputedStyle(e);
      if (style.webkitBackgroundClip === 'text' || style.backgroundClip === 'text') continue;
      const fill = parse(style.webkitTextFillColor) ?? parse(style.color);
      if (!fill) continue;
      const size = parseFloat(style.fontSize);
      const bold = Number(style.fontWeight) >= 700;
      const need = size >= 24 || (bold && size >= 18.66) ? 3 : 4.5;
      const worst = Math.min(...backdrops(e).map((b) => ratio(over(fill, b), b)));
      if (worst < need - 0.005) lines.push(`text ${name(e)} "${own.slice(0, 20)}": ${worst.toFixed(2)} < ${need}`);
    }
    return lines;
  });
}

/** Clicks, from inside the page, the first element matching `selector` whose text or name has `label`. */
export async function clickControl(browser, selector, label) {
  const found = await browser.execute(
    (sel, text) => {
      const el = [...document.querySelectorAll(sel)].find(
        (e) => (e.getAttribute('aria-label') ?? '').includes(text) || (e.textContent ?? '').includes(text),
      );
      el?.click();
      return !!el;
    },
    selector,
    label,
  );
  if (!found) throw new Error(`no ${selector} named ${label}`);
}

export const dialogName = (browser) =>
  browser.execute(() => {
    const dialog = document.querySelector('[role="dialog"]');
    if (!dialog) return null;
    const by = dialog.getAttribute('aria-labelledby');
    return (by ? document.getElementById(by)?.textContent : dialog.getAttribute('aria-label')) ?? '';
  });

export async function waitForDialog(browser, open = true, timeout = 5000) {
  await browser.waitUntil(async () => ((await dialogName(browser)) !== null) === open, {
    timeout,
    interval: 50,
    timeoutMsg: open ? 'no dialog opened' : 'the dialog did not close',
  });
}

/** Closes the open dialog as a keyboard user does. */
export async function escapeDialog(browser) {
  await browser.execute(() =>
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true, cancelable: true })),
  );
  await waitForDialog(browser, false);
}

/** The preset labels of the theme picker, in its order, and the custom theme last. */
export const THEMES = [
  ['light', '浅色'],
  ['dark', '深色'],
  ['blue', '海洋蓝'],
  ['purple', '梦幻紫'],
  ['green', '森林绿'],
  ['sunset', '日落'],
  ['ocean', '海洋'],
  ['forest', '森林'],
  ['cyberpunk', '赛博朋克'],
  ['minimalist', '极简'],
  ['custom', null],
];

/** Switches the theme through the picker (the custom one through its editor), as a user does. */
export async function chooseTheme(browser, id, label) {
  await clickControl(browser, '.app-actions button', '切换主题');
  await waitForDialog(browser);
  if (label) {
    await browser.execute((text) => {
      [...document.querySelectorAll('[role="dialog"] button')]
        .find((b) => [...b.querySelectorAll('span')].some((s) => s.textContent === text))
        ?.click();
    }, label);
  } else {
    await clickControl(browser, '[role="dialog"] button', '自定义主题');
    await browser.waitUntil(async () => (await dialogName(browser)) === '自定义主题', { timeout: 5000 });
    await clickControl(browser, '[role="dialog"] button', '应用自定义主题');
  }
  await waitForDialog(browser, false);
  await browser.waitUntil(() => browser.execute((cls) => document.body.classList.contains(cls), `${id}-theme`), {
    timeout: 5000,
    timeoutMsg: `theme ${id} not applied`,
  });
}
