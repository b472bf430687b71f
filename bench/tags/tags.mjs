// Tags on a large board, in the real binary: a board of BOOKMARKS bookmarks carrying TAGS distinct
// tags (1 to 8 each; one tag, "popular", on every fourth bookmark). It prints
// - filter by a tag: a press on a tag chip in the chip row until the first painted frame that shows
//   the filtered board (its count reads the chip's number), and the press that clears it again;
// - completion: one keystroke in the editor's tag field until the frame that shows its suggestions;
// - rename: "popular" renamed in the tag manager until the renamed chip shows on the board (the
//   store writes first, so shown means stored), then renamed back;
// - start: the page loaded afresh until its first board is painted, with every tag, against the
//   same bookmarks with no tag rows (the tag tables stay, empty), BENCH_STARTS of each in
//   alternating pairs, same run.
// Each event starts in a task of its own after a painted frame and ends when a task queued from
// the frame that shows it runs, so the paint is counted, and so is the wait for that frame: an
// event that changes nothing at all (the floor, printed too) measures one frame interval. For the
// completion the bench also prints how many keystrokes were on screen in the first frame after them,
// and the page's own work per keystroke (to the end of its style and layout, without the paint). Figures are medians with p10/p90 over
// every event of every round. No switch a user lacks is set (compositing stays as users have it).
import os from 'node:os';
import { invokeInPage, startApp } from '../../e2e/lib/app.mjs';
import { boardReady, exec, fill } from './board.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const BOOKMARKS = Number(process.env.BENCH_BOOKMARKS ?? (QUICK ? 2000 : 20000));
const TAGS = Number(process.env.BENCH_TAGS ?? (QUICK ? 200 : 2000));
const ROUNDS = Number(process.env.BENCH_RUNS ?? (QUICK ? 1 : 3));
// A start varies by a third from one to the next on a busy machine: more of them settle the ratio.
const STARTS = Number(process.env.BENCH_STARTS ?? (QUICK ? 1 : 8));
const DB = 'sqlite:linkhaven.db';

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];
};
const figure = (values) =>
  `${percentile(values, 50).toFixed(1)} ms (p10 ${percentile(values, 10).toFixed(1)}, p90 ${percentile(values, 90).toFixed(1)}, n=${values.length})`;
const load = () => os.loadavg().map((l) => l.toFixed(1)).join(' ');

/** Page time (ms since navigation) when the first board of this load was painted. */
async function startTime(browser) {
  await browser.refresh();
  return browser.executeAsync((done) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const task = () =>
      new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => r();
        channel.port2.postMessage(0);
      });
    (async () => {
      for (;;) {
        await frame();
        if (document.querySelector('.bookmark-card') && !document.querySelector('.loading-container')) break;
      }
      await task();
      done(performance.now());
    })();
  });
}

/**
 * Runs `act` (a function body given as text, run in the page) in a task after a painted frame, then
 * waits for the first frame where `shown` (text too) is true; answers the time to the task after it
 * and the frames it took. With `pageWork`, answers instead the page's own work for the event, without
 * the wait for the next frame: from the event to the end of React's commit (flushed in a microtask)
 * and the style and layout it leaves, forced by a size read. The paint is not in it: it is in the
 * frame. That answer is -1 when the change was not committed by then.
 */
function timed(browser, act, shown, arg, pageWork = false) {
  return browser.executeAsync(
    (actText, shownText, value, onlyWork, done) => {
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      const task = () =>
        new Promise((r) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => r();
          channel.port2.postMessage(0);
        });
      const act = new Function('value', actText);
      const shown = new Function('value', shownText);
      (async () => {
        await frame();
        await task();
        const start = performance.now();
        act(value);
        let frames = 0;
        if (onlyWork) {
          await Promise.resolve();
          const committed = shown(value);
          document.body.getBoundingClientRect();
          const work = committed ? performance.now() - start : -1;
          while (!shown(value)) {
            await frame();
            if (++frames > 5000) throw new Error(`never shown: ${shownText}`);
          }
          done({ work });
          return;
        }
        for (;;) {
          await frame();
          frames++;
          if (shown(value)) break;
          if (frames > 5000) throw new Error(`never shown: ${shownText}`);
        }
        await task();
        done({ ms: performance.now() - start, frames });
      })().catch((error) => done({ error: String(error) }));
    },
    act,
    shown,
    arg,
    pageWork,
  );
}

/** The event's time to its painted frame; `frames`, when given, gets the number of frames it took. */
async function measure(browser, act, shown, arg, frames) {
  const event = await timed(browser, act, shown, arg);
  if (typeof event.ms !== 'number') throw new Error(JSON.stringify(event));
  frames?.push(event.frames);
  return event.ms;
}

/** The page's own work for an event (see `timed`); -1 when it was not committed in that time. */
async function work(browser, act, shown, arg) {
  const event = await timed(browser, act, shown, arg, true);
  if (typeof event.work !== 'number') throw new Error(JSON.stringify(event));
  return event.work;
}

const SET_INPUT = `
  const field = document.querySelector(value.selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value.text);
  field.dispatchEvent(new Event('input', { bubbles: true }));`;

const app = await startApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: 600000 });
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.empty-state')), { timeout: 60000 });
  console.log(`tags bench: ${BOOKMARKS} bookmarks, ${TAGS} tags, ${ROUNDS} round(s), ${STARTS} starts a side; load average at start ${load()}`);
  await fill(browser, BOOKMARKS, TAGS);
  await browser.refresh();
  await boardReady(browser);
  await new Promise((r) => setTimeout(r, 2000));

  // Filter by a tag chip and clear it again, for each of the first five chips.
  const filterOn = [];
  const filterOff = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < 5; i++) {
      filterOn.push(
        await measure(
          browser,
          `document.querySelectorAll('.tag-chip')[value].click();`,
          `const chip = document.querySelector('.tag-chip.selected');
           const count = document.querySelector('.search-count');
           return !!chip && !!count && count.textContent.replace(/,/g, '').startsWith(chip.querySelector('.category-chip-count').textContent + ' /');`,
          i,
        ),
      );
      filterOff.push(
        await measure(
          browser,
          `document.querySelector('.tag-chip.selected').click();`,
          `return !document.querySelector('.tag-chip.selected') && !document.querySelector('.search-count') && !!document.querySelector('.bookmark-card');`,
          i,
        ),
      );
    }
  }

  // The baseline: the same press on a category chip, which filters by the same path.
  const categoryOn = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < 5; i++) {
      categoryOn.push(
        await measure(
          browser,
          `document.querySelectorAll('.category-chip:not(.tag-chip):not(.tag-chip-more):not(.broken-links-chip)')[value].click();`,
          `const chip = document.querySelector('.category-chip.selected');
           const count = document.querySelector('.search-count');
           return !!chip && !!count && count.textContent.replace(/,/g, '').startsWith(chip.querySelector('.category-chip-count').textContent + ' /');`,
          i,
        ),
      );
      await measure(
        browser,
        `document.querySelector('.category-chip.selected').click();`,
        `return !document.querySelector('.category-chip.selected') && !document.querySelector('.search-count');`,
        i,
      );
    }
  }

  // Completion: open the editor, type in the tag field one character at a time.
  await browser.execute(() => document.querySelector('button[title="添加书签"]').click());
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('input[aria-label="标签"]')));
  await browser.execute(() => document.querySelector('input[aria-label="标签"]').focus());
  const completion = [];
  const completionFrames = [];
  const completionWork = [];
  const SUGGESTED = `const first = document.querySelector('.tag-suggestion');
    return !!first && first.textContent.toLowerCase().includes(value.text);`;
  const CLEARED = `return !document.querySelector('.tag-suggestion');`;
  for (let round = 0; round < ROUNDS; round++) {
    for (const word of ['tag12', '标签13', 'ag2', '签1']) {
      for (let i = 1; i <= word.length; i++) {
        const keystroke = { selector: 'input[aria-label="标签"]', text: word.slice(0, i) };
        completion.push(await measure(browser, SET_INPUT, SUGGESTED, keystroke, completionFrames));
      }
      await measure(browser, SET_INPUT, CLEARED, { selector: 'input[aria-label="标签"]', text: '' });
      // The same keystrokes again, for the page's own work alone (its size read would move the
      // frame's style and layout into the event, so it is not done in the timed pass above).
      for (let i = 1; i <= word.length; i++) {
        const ms = await work(browser, SET_INPUT, SUGGESTED, { selector: 'input[aria-label="标签"]', text: word.slice(0, i) });
        if (typeof ms !== 'number') throw new Error(JSON.stringify(ms));
        completionWork.push(ms);
      }
      await measure(browser, SET_INPUT, CLEARED, { selector: 'input[aria-label="标签"]', text: '' });
    }
  }
  if (completionWork.some((ms) => ms < 0)) throw new Error('a keystroke’s suggestions were not committed within its event');
  // The baseline: a keystroke in the same dialog's title field, until the next painted frame.
  const titleKeys = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 1; i <= 12; i++) {
      titleKeys.push(await measure(browser, SET_INPUT, 'return true;', { selector: 'input[name="title"]', text: 'title'.repeat(3).slice(0, i) }));
    }
  }
  // The floor under both: a frame in which nothing changed at all, measured the same way.
  const idleFrames = [];
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < 12; i++) idleFrames.push(await measure(browser, '', 'return true;'));
  }
  await browser.execute(() => [...document.querySelectorAll('form button')].find((b) => b.textContent === '取消').click());

  // Rename "popular" (on every fourth bookmark) and back, in the tag manager.
  await browser.execute(() => document.querySelector('.tag-chip-more').click());
  await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.tag-manager')));
  const rename = [];
  const names = ['popular', 'popular-renamed'];
  for (let round = 0; round < ROUNDS * 2; round++) {
    const from = names[round % 2];
    const to = names[(round + 1) % 2];
    await browser.execute((key) => document.querySelector(`li[data-tag="${key}"] .tag-manager-rename`).click(), from);
    await browser.waitUntil(() => browser.execute(() => !!document.querySelector('.tag-manager-name-field')));
    await browser.execute(
      (text) => {
        const field = document.querySelector('.tag-manager-name-field');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, text);
        field.dispatchEvent(new Event('input', { bubbles: true }));
      },
      to,
    );
    await browser.waitUntil(() => browser.execute(() => !document.querySelector('.tag-manager-edit button[type="submit"]').disabled));
    rename.push(
      await measure(
        browser,
        `document.querySelector('.tag-manager-edit').requestSubmit();`,
        `return [...document.querySelectorAll('.bookmark-tag')].some((chip) => chip.textContent === '#' + value)
           && !!document.querySelector('li[data-tag="' + value + '"]');`,
        to,
      ),
    );
  }
  await browser.execute(() => document.querySelector('.tag-manager .transfer-footer button').click());

  // Start with every tag against the same bookmarks without tag rows, alternating.
  const withTags = [];
  const withoutTags = [];
  const rows = await invokeInPage(browser, 'plugin:sql|select', {
    db: DB,
    query: 'SELECT bookmark_id, tag_id, position FROM bookmark_tags',
    values: [],
  });
  const tagRows = rows.ok.length;
  let tagged = true;
  const setTagged = async (want) => {
    if (want === tagged) return;
    if (want) {
      await exec(browser, 'INSERT INTO bookmark_tags SELECT * FROM bench_kept');
      await exec(browser, 'DELETE FROM bench_kept');
      // The page makes the trigger dropped below again at its next start, as it would on any file that lacks it.
    } else {
      // Kept aside in a table of the bench's own, so the triggers do not drop the tags.
      await exec(browser, 'CREATE TABLE IF NOT EXISTS bench_kept AS SELECT * FROM bookmark_tags WHERE 0');
      await exec(browser, 'INSERT INTO bench_kept SELECT * FROM bookmark_tags');
      await exec(browser, 'DROP TRIGGER IF EXISTS tags_drop_unused');
      await exec(browser, 'DELETE FROM bookmark_tags');
    }
    tagged = want;
  };
  // In pairs of with-without and without-with, so neither side always comes first after a rewrite.
  for (let start = 0; start < STARTS; start++) {
    for (const side of start % 2 === 0 ? [true, false] : [false, true]) {
      await setTagged(side);
      (side ? withTags : withoutTags).push(await startTime(browser));
    }
  }
  await setTagged(true);

  console.log(`  tag rows: ${tagRows}`);
  console.log(`  filter by a tag chip → filtered board painted: ${figure(filterOn)}`);
  console.log(`  clear the tag chip → whole board painted: ${figure(filterOff)}`);
  console.log(`  baseline, a category chip → filtered board painted: ${figure(categoryOn)}`);
  console.log(`  ratio tag chip / category chip: ${(percentile(filterOn, 50) / percentile(categoryOn, 50)).toFixed(2)}x`);
  console.log(`  completion, one keystroke in the tag field → suggestions painted: ${figure(completion)}`);
  console.log(
    `  completion, suggestions on screen in the first frame after the keystroke: ${completionFrames.filter((n) => n === 1).length} of ${completionFrames.length}` +
      ` (most frames taken: ${Math.max(...completionFrames)})`,
  );
  console.log(`  completion, the page's work per keystroke (event, render, commit, style, layout; not the paint): ${figure(completionWork)}`);
  console.log(`  baseline, one keystroke in the editor's title field → next frame painted: ${figure(titleKeys)}`);
  console.log(`  floor, nothing changed → next frame painted (dialog open): ${figure(idleFrames)}`);
  console.log(`  rename a tag on ${Math.floor(BOOKMARKS / 4)} bookmarks → stored and shown: ${figure(rename)}`);
  console.log(`  start → first board painted, with tags: ${figure(withTags)}`);
  console.log(`  start → first board painted, no tag rows: ${figure(withoutTags)}`);
  console.log(`  ratio start with / without tags: ${(percentile(withTags, 50) / percentile(withoutTags, 50)).toFixed(2)}x`);
  console.log(`  (load average at the end: ${load()})`);
} finally {
  await app.stop();
}
