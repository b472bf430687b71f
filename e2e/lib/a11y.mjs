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
 * Runs axe over the document (over the dialog alone when one is open); answers the serious and
 * critical violations as lines of text (rule, impact, the elements and why), and how many contrast
 * checks axe could not decide. `disabled` maps rule ids to the reason they are off; `only` runs
 * just the rules named.
 */
export async function axeFailures(browser, disabled = {}, { only } = {}) {
  await injectAxe(browser);
  const result = await browser.executeAsync((off, onlyRules, done) => {
    const rules = {};
    for (const id of Object.keys(off)) rules[id] = { enabled: false };
    const options = onlyRules ? { runOnly: { type: 'rule', values: onlyRules } } : { rules };
    // A dialog is checked on its own: the page behind it has its own checks.
    const context = document.querySelector('[role="dialog"]') ? { include: [['[role="dialog"]']] } : document;
    window.axe
      .run(context, { ...options, resultTypes: ['violations', 'incomplete'] })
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
  }, disabled, only ?? null);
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
    const everyStop = (image) => (image.match(/rgba?\([^)]+\)/g) ?? []).map(parse);
    const topLevel = (text) => {
      const parts = [];
      let depth = 0;
      let from = 0;
      for (let i = 0; i < text.length; i++) {
        if (text[i] === '(') depth++;
        else if (text[i] === ')') depth--;
        else if (text[i] === ',' && depth === 0) {
          parts.push(text.slice(from, i).trim());
          from = i + 1;
        }
      }
      parts.push(text.slice(from).trim());
      return parts;
    };
    const SIDES = { 'to top': 0, 'to right': 90, 'to bottom': 180, 'to left': 270 };
    const mix = (a, b, f) => a.map((v, i) => v + (b[i] - v) * f);
    // The colours a linear gradient paints under `rect`: the ends of the stretch of the gradient line
    // the rectangle covers and every stop inside it. Other images count with every colour they name.
    const gradientUnder = (owner, style, rect) => {
      const image = style.backgroundImage;
      if (!image || image === 'none' || image.includes('url(')) return [];
      const m = /^linear-gradient\((.*)\)$/.exec(image);
      if (!m) return everyStop(image);
      const parts = topLevel(m[1]);
      let angle = 180;
      if (/deg$/.test(parts[0])) angle = parseFloat(parts.shift());
      else if (parts[0].startsWith('to ')) {
        if (!(parts[0] in SIDES)) return everyStop(image);
        angle = SIDES[parts.shift()];
      }
      const list = parts.map((p) => ({ c: parse(p), pos: /(-?[\d.]+)%\s*$/.test(p) ? parseFloat(/(-?[\d.]+)%\s*$/.exec(p)[1]) / 100 : null }));
      if (list.some((x) => !x.c) || list.length < 2) return everyStop(image);
      list[0].pos ??= 0;
      list[list.length - 1].pos ??= 1;
      for (let i = 1; i < list.length - 1; i++) {
        if (list[i].pos !== null) continue;
        let j = i;
        while (list[j].pos === null) j++;
        for (let k = i; k < j; k++) list[k].pos = list[i - 1].pos + ((list[j].pos - list[i - 1].pos) * (k - i + 1)) / (j - i + 1);
      }
      // The body's background is painted over the root element's box.
      const area = owner === document.body ? document.documentElement.getBoundingClientRect() : owner.getBoundingClientRect();
      const [sw, sh] = style.backgroundSize.split(' ');
      const scale = (v, full) => (v?.endsWith('%') ? (full * parseFloat(v)) / 100 : full);
      const w = scale(sw, area.width);
      const h = scale(sh ?? sw, area.height);
      const [px, py] = style.backgroundPosition.split(' ').map((v) => (v.endsWith('%') ? parseFloat(v) / 100 : 0));
      // A background that drifts (an animated position) passes every position under the text.
      const drifting = owner.getAnimations().some((a) => a.playState === 'running');
      const positions = drifting ? [[0, 0], [1, 0], [0, 1], [1, 1]] : [[px, py]];
      const rad = (angle * Math.PI) / 180;
      const [dx, dy] = [Math.sin(rad), -Math.cos(rad)];
      const length = Math.abs(w * dx) + Math.abs(h * dy);
      const ts = positions.flatMap(([qx, qy]) => {
        const left = area.left + (area.width - w) * qx;
        const top = area.top + (area.height - h) * qy;
        const at = (x, y) => Math.min(1, Math.max(0, ((x - left - w / 2) * dx + (y - top - h / 2) * dy) / length + 0.5));
        return [at(rect.left, rect.top), at(rect.right, rect.top), at(rect.left, rect.bottom), at(rect.right, rect.bottom)];
      });
      const [lo, hi] = [Math.min(...ts), Math.max(...ts)];
      const colourAt = (t) => {
        if (t <= list[0].pos) return list[0].c;
        for (let i = 1; i < list.length; i++)
          if (t <= list[i].pos) return mix(list[i - 1].c, list[i].c, (t - list[i - 1].pos) / (list[i].pos - list[i - 1].pos || 1));
        return list[list.length - 1].c;
      };
      return [colourAt(lo), colourAt(hi), ...list.filter((x) => x.pos > lo && x.pos < hi).map((x) => x.c)];
    };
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
      const rect = element.getBoundingClientRect();
      const chain = [];
      for (let e = element; e; e = e.parentElement) chain.unshift(e);
      let candidates = [[255, 255, 255, 1]];
      for (const e of chain) {
        const style = getComputedStyle(e);
        const colour = parse(style.backgroundColor);
        if (colour && colour[3] > 0) candidates = candidates.map((c) => over(colour, c));
        const layer = gradientUnder(e, style, rect).filter((s) => s && s[3] > 0);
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
    const lines = new Set();
    // With a dialog open only the dialog is read: the page behind it is dimmed and out of reach.
    const scope = document.querySelector('[role="dialog"]') ?? document.body;
    for (const e of scope.querySelectorAll('*')) {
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
      const under = backdrops(e).map((b) => ({ b, r: ratio(over(fill, b), b) })).sort((x, y) => x.r - y.r)[0];
      if (under.r < need - 0.005) {
        const rgb = (c) => `rgb(${c.slice(0, 3).map(Math.round).join(',')})`;
        lines.add(`text ${name(e)} "${own.slice(0, 20)}": ${under.r.toFixed(2)} < ${need} (${rgb(fill)} on ${rgb(under.b)})`);
      }
    }
    // The measuring tools, for the focus ring walk below.
    window.__contrast = { parse, over, ratio, backdrops, name, shown };
    return [...lines];
  });
}

/**
 * Walks the page (the open dialog) with the Tab key as a keyboard user does, up to `stops` presses,
 * and measures each focused control's focus indicator: what its focus changed on it or on one of its
 * two nearest ancestors (an outline, a shadow, a border, a background), against what lies around
 * it. Fails below 3:1, and where focus changes nothing at all.
 */
export async function focusRingFailures(browser, stops = 40) {
  await contrastFailures(browser);
  await browser.execute(() => {
    document.activeElement?.blur?.();
    const props = ['outlineStyle', 'outlineWidth', 'outlineColor', 'boxShadow', 'borderTopColor', 'backgroundColor'];
    const snap = (e) => Object.fromEntries(props.map((p) => [p, getComputedStyle(e)[p]]));
    const scope = document.querySelector('[role="dialog"]') ?? document.body;
    window.__ringBase = new Map();
    for (const e of scope.querySelectorAll('*')) window.__ringBase.set(e, snap(e));
    window.__ringSeen = new Set();
    window.__ringSnap = snap;
  });
  const lines = [];
  for (let i = 0; i < stops; i++) {
    await browser.keys(['Tab']);
    // A control's ring may come in with a transition: it is measured once drawn in full.
    await settle(browser, 5000);
    const found = await browser.execute(() => {
      const { parse, over, ratio, backdrops, name, shown } = window.__contrast;
      const e = document.activeElement;
      const scope = document.querySelector('[role="dialog"]') ?? document.body;
      if (!e || e === document.body || !scope.contains(e)) return { done: false, line: null };
      if (window.__ringSeen.has(e)) return { done: true, line: null };
      window.__ringSeen.add(e);
      if (!shown(e)) return { done: false, line: null };
      const where = `focus ring ${name(e)} "${(e.getAttribute('aria-label') ?? e.textContent ?? '').trim().slice(0, 20)}"`;
      const drawn = (c) => c && c[3] > 0;
      const rgb = (c) => `rgb(${c.slice(0, 3).map(Math.round).join(',')})`;
      // A ring of two colours (white with a dark edge) stands out where either of them does.
      const worst = (colours, around) =>
        around
          .map((b) => ({ b, r: Math.max(...colours.map((c) => ratio(over(c, b), b))) }))
          .sort((x, y) => x.r - y.r)[0];
      for (let node = e, depth = 0; node && depth < 3; node = node.parentElement, depth++) {
        const now = window.__ringSnap(node);
        const base = window.__ringBase.get(node) ?? {};
        let colour = null;
        let extra = null;
        let around = null;
        if (now.outlineStyle !== 'none' && parseFloat(now.outlineWidth) >= 1 &&
            (now.outlineStyle !== base.outlineStyle || now.outlineColor !== base.outlineColor || now.outlineWidth !== base.outlineWidth)) {
          colour = parse(now.outlineColor);
          around = backdrops(node.parentElement ?? node);
          const edge = now.boxShadow !== base.boxShadow && !/inset/.test(now.boxShadow) ? parse(now.boxShadow) : null;
          if (drawn(colour) && drawn(edge)) extra = edge;
        } else if (now.boxShadow !== 'none' && now.boxShadow !== base.boxShadow) {
          colour = parse(now.boxShadow);
          around = /inset/.test(now.boxShadow) ? backdrops(node) : backdrops(node.parentElement ?? node);
        } else if (base.borderTopColor && now.borderTopColor !== base.borderTopColor) {
          colour = parse(now.borderTopColor);
          around = backdrops(node.parentElement ?? node);
        } else if (base.backgroundColor && now.backgroundColor !== base.backgroundColor) {
          // A fill that changes: the focused fill against the unfocused one.
          const under = backdrops(node.parentElement ?? node);
          colour = parse(now.backgroundColor);
          const before = parse(base.backgroundColor);
          around = before ? under.map((b) => over(before, b)) : under;
        }
        if (!drawn(colour)) continue;
        const w = worst(extra ? [colour, extra] : [colour], around);
        const ringText = extra ? `${rgb(colour)} edged ${rgb(extra)}` : rgb(colour);
        return { done: false, line: w.r < 3 - 0.005 ? `${where}: ${w.r.toFixed(2)} < 3 (${ringText} on ${rgb(w.b)})` : null };
      }
      return { done: false, line: `${where}: focus changes nothing on screen` };
    });
    if (found.line) lines.push(found.line);
    if (found.done) break;
  }
  // Leaves nothing focused, as the walk found it.
  await browser.execute(() => document.activeElement?.blur?.());
  return lines;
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
