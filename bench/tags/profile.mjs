// Where a tag-chip press and a completion keystroke spend their time, in the real binary on the
// bench's board (see tags.mjs). Not a figure of its own: it splits the same events into
//   script  the press's handlers and React's render and commit, less the style and layout that the
//           commit forced (a layout effect reading a size);
//   forced  style and layout done inside the script (each forcing call is timed);
//   style   style and layout still to do after the script (a size read right after it);
//   wait    until the next frame begins (the display's pace, and tasks that ran meanwhile);
//   frame   from the frame's start to a task queued from it: its callbacks, observers, any React
//           work they cause, the rest of style and layout, and the paint;
// with the number of cards built. Each variant of the page's stylesheet below is tried in the same
// run, so what cards' effects cost shows beside the plain figure.
//   bench/tags/run.sh is the bench; this runs alone as:
//   cd e2e && LINKHAVEN_BINARY=… xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node ../bench/tags/profile.mjs
import os from 'node:os';
import { startApp } from '../../e2e/lib/app.mjs';
import { fill, boardReady } from './board.mjs';

const BOOKMARKS = Number(process.env.BENCH_BOOKMARKS ?? 20000);
const TAGS = Number(process.env.BENCH_TAGS ?? 2000);
// Presses of each chip per turn; see TURNS below.
const ROUNDS = Number(process.env.BENCH_RUNS ?? 1);
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

/** Installs the timing of calls that force style or layout; run once per page. */
function instrument(browser) {
  return browser.execute(() => {
    if (window.__forced) return;
    const state = { ms: 0, calls: 0 };
    window.__forced = state;
    const wrap = (proto, name) => {
      const original = proto[name];
      proto[name] = function (...args) {
        const t = performance.now();
        try {
          return original.apply(this, args);
        } finally {
          state.ms += performance.now() - t;
          state.calls++;
        }
      };
    };
    wrap(Element.prototype, 'getBoundingClientRect');
    wrap(Element.prototype, 'getAnimations');
    wrap(window, 'getComputedStyle');
  });
}

/** One event split into its parts (see the header). */
function split(browser, act, shown, value) {
  return browser.executeAsync(
    (actText, shownText, arg, done) => {
      const frame = () => new Promise((r) => requestAnimationFrame((t) => r(t)));
      const task = () =>
        new Promise((r) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      const act = new Function('value', actText);
      const shown = new Function('value', shownText);
      const forced = window.__forced;
      (async () => {
        await frame();
        await task();
        forced.ms = 0;
        const t0 = performance.now();
        act(arg);
        // React flushes a discrete event's update in a microtask queued before this one.
        await Promise.resolve();
        const t1 = performance.now();
        const inScript = forced.ms;
        document.body.getBoundingClientRect();
        const t2 = performance.now();
        let frames = 0;
        let frameStart = 0;
        for (;;) {
          await frame();
          frameStart = performance.now();
          frames++;
          if (shown(arg)) break;
          if (frames > 5000) throw new Error(`never shown: ${shownText}`);
        }
        const cards = document.querySelectorAll('[data-bookmark-id]').length;
        await task();
        const t3 = performance.now();
        done({
          total: t3 - t0,
          script: t1 - t0 - inScript,
          forced: inScript,
          style: t2 - t1,
          wait: frameStart - t2,
          frame: t3 - frameStart,
          frames,
          cards,
        });
      })().catch((error) => done({ error: String(error) }));
    },
    act,
    shown,
    value,
  );
}

function summary(label, events) {
  const keys = ['total', 'script', 'forced', 'style', 'wait', 'frame'];
  const parts = keys.map((k) => `${k} ${median(events.map((e) => e[k])).toFixed(1)}`).join(' · ');
  const cards = median(events.map((e) => e.cards));
  const frames = Math.max(...events.map((e) => e.frames));
  console.log(`  ${label.padEnd(34)} ${parts} ms · cards ${cards} · frames ≤${frames} (n=${events.length})`);
}

const CHIP = (selector) => `document.querySelectorAll('${selector}')[value].click();`;
const FILTERED = `const chip = document.querySelector('.category-chip.selected');
  const count = document.querySelector('.search-count');
  return !!chip && !!count && count.textContent.replace(/,/g, '').startsWith(chip.querySelector('.category-chip-count').textContent + ' /');`;
const UNFILTERED = `return !document.querySelector('.category-chip.selected') && !document.querySelector('.search-count');`;
const TAG = '.tag-chip';
const CATEGORY = '.category-chip:not(.tag-chip):not(.tag-chip-more):not(.broken-links-chip)';

async function chips(browser, selector) {
  const on = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < 5; i++) {
      const event = await split(browser, CHIP(selector), FILTERED, i);
      if (event.error) throw new Error(event.error);
      on.push(event);
      await split(browser, `document.querySelector('.category-chip.selected').click();`, UNFILTERED, i);
    }
  }
  return on;
}

const SET_INPUT = `
  const field = document.querySelector(value.selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value.text);
  field.dispatchEvent(new Event('input', { bubbles: true }));`;

async function keystrokes(browser) {
  await browser.execute(() => document.querySelector('button[title="添加书签"]').click());
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('input[aria-label="标签"]')));
  await browser.execute(() => document.querySelector('input[aria-label="标签"]').focus());
  const tag = [];
  const title = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (const word of ['tag12', '标签13']) {
      for (let i = 1; i <= word.length; i++) {
        tag.push(
          await split(
            browser,
            SET_INPUT,
            `const first = document.querySelector('.tag-suggestion');
             return !!first && first.textContent.toLowerCase().includes(value.text);`,
            { selector: 'input[aria-label="标签"]', text: word.slice(0, i) },
          ),
        );
      }
      await split(browser, SET_INPUT, `return !document.querySelector('.tag-suggestion');`, { selector: 'input[aria-label="标签"]', text: '' });
    }
    for (let i = 1; i <= 8; i++) {
      title.push(await split(browser, SET_INPUT, 'return true;', { selector: 'input[name="title"]', text: 'title'.repeat(2).slice(0, i) }));
    }
  }
  // A frame with nothing changed at all: what any frame costs here.
  const idle = [];
  for (let i = 0; i < 12; i++) idle.push(await split(browser, '', 'return true;', null));
  await browser.execute(() => [...document.querySelectorAll('form button')].find((b) => b.textContent === '取消').click());
  return { tag, title, idle };
}

// Stylesheet variants tried on the same board: each is added as a style element, then removed.
const VARIANTS = {
  'as shipped': '',
  'no will-change on cards': '.bookmark-card { will-change: auto !important; }',
  'no card entrance': '.bookmark-card { animation: none !important; }',
  'hover sweep hidden at rest': '.bookmark-card::before { visibility: hidden; } .bookmark-card:hover::before { visibility: visible; }',
};

const EDITOR_VARIANTS = {
  'as shipped': '',
  'no shadow under the suggestions': '.tag-suggestions { box-shadow: none !important; }',
  'suggestions on a layer of their own': '.tag-suggestions { will-change: transform; }',
  'the dialog does not scroll': '.modal-panel { overflow: visible !important; max-height: none !important; }',
  'hover sweep hidden at rest': '.bookmark-card::before { visibility: hidden; } .bookmark-card:hover::before { visibility: visible; }',
  'no cards behind the dialog': '.bookmark-card { visibility: hidden !important; }',
};
// Each variant is tried this many times in turn, so that a slow moment of the machine does not
// land on one variant alone.
const TURNS = Number(process.env.PROFILE_TURNS ?? 3);

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.empty-state')), { timeout: 60000 });
  console.log(
    `tags profile: ${BOOKMARKS} bookmarks, ${TAGS} tags, ${ROUNDS} round(s); compositing ${process.env.WEBKIT_DISABLE_COMPOSITING_MODE ? 'off' : 'on'}; load ${load()}`,
  );
  await fill(browser, BOOKMARKS, TAGS);
  await browser.refresh();
  await boardReady(browser);
  await new Promise((r) => setTimeout(r, 2000));
  await instrument(browser);
  const theme = await browser.execute(() => document.body.className);
  console.log(`  theme "${theme}", window ${await browser.execute(() => `${innerWidth}×${innerHeight}`)}`);
  const withStyle = async (css, run) => {
    await browser.execute((text) => {
      const style = document.createElement('style');
      style.id = 'profile-variant';
      style.textContent = text;
      document.head.append(style);
    }, css);
    try {
      return await run();
    } finally {
      await browser.execute(() => document.getElementById('profile-variant').remove());
    }
  };
  const chipsBy = {};
  const editorBy = {};
  for (let turn = 0; turn < TURNS; turn++) {
    // Each turn starts with another variant: the first of a turn runs right after the editor or
    // the board was rebuilt, and would otherwise carry that alone.
    const rotate = (list) => [...list.slice(turn % list.length), ...list.slice(0, turn % list.length)];
    for (const [name, css] of rotate(Object.entries(VARIANTS))) {
      const got = await withStyle(css, async () => ({ tag: await chips(browser, TAG), category: await chips(browser, CATEGORY) }));
      chipsBy[name] ??= { tag: [], category: [] };
      chipsBy[name].tag.push(...got.tag);
      chipsBy[name].category.push(...got.category);
    }
    for (const [name, css] of rotate(Object.entries(EDITOR_VARIANTS))) {
      const got = await withStyle(css, () => keystrokes(browser));
      editorBy[name] ??= { tag: [], title: [], idle: [] };
      for (const k of ['tag', 'title', 'idle']) editorBy[name][k].push(...got[k]);
    }
  }
  for (const [name, got] of Object.entries(chipsBy)) {
    console.log(` ${name}:`);
    summary('tag chip → filtered board', got.tag);
    summary('category chip → filtered board', got.category);
  }
  for (const [name, got] of Object.entries(editorBy)) {
    console.log(` editor, ${name}:`);
    summary('tag field keystroke → suggestions', got.tag);
    summary('title field keystroke → next frame', got.title);
    summary('nothing changed → next frame', got.idle);
  }
  console.log(`  (load at the end ${load()})`);
} finally {
  await app.stop();
}
