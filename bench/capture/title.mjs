// Address pasted → title shown: the time from a paste into a new bookmark's address field until the
// fetched page's title is in the title field on screen (the next frame after it was written),
// against a loopback server that answers after 50 ms and after 500 ms. The overhead is that time
// minus the server's own delay: the host's fetch, the bridge, decoding and parsing, and the frame.
// Runs with and without WEBKIT_DISABLE_COMPOSITING_MODE (users do not set it).
// One paste per delay before the counted ones warms up; the first of them, made right after the
// start, meets the web view's one-off entry into compositing and is printed on its own. Before the
// counted pastes the bench waits for the page's frames to run steadily again, so that entry is not
// taken for the paste. LINKHAVEN_BENCH_QUICK=1: three pastes per delay, compositing switch set only.
import { startApp } from '../../e2e/lib/app.mjs';
import { startPageServer } from '../../e2e/lib/pageServer.mjs';

const QUICK = process.env.LINKHAVEN_BENCH_QUICK === '1';
const RUNS = Number(process.env.CAPTURE_BENCH_RUNS ?? (QUICK ? 3 : 10));
const DELAYS = [50, 500];
const MODES = QUICK ? [true] : [true, false];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// In the page: paste the address as one input event, then wait frame by frame for the title.
async function pasteAndWait(browser, address, expected) {
  return browser.executeAsync(
    (address, expected, done) => {
      const field = document.querySelector('input[name="url"]');
      const title = document.querySelector('input[name="title"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const started = performance.now();
      setter.call(field, address);
      field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste', data: address }));
      const deadline = started + 15000;
      const look = () => {
        if (title.value === expected) done(performance.now() - started);
        else if (performance.now() > deadline) done(-1);
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    },
    address,
    expected,
  );
}

// Until 30 animation frames in a row came less than 50 ms apart (at most 15 s): the start's one-off
// work, the switch into compositing among it, is over. Returns how long it waited.
function framesSteady(browser) {
  return browser.executeAsync((done) => {
    const started = performance.now();
    let last = started;
    let steady = 0;
    const tick = (now) => {
      steady = now - last < 50 ? steady + 1 : 0;
      last = now;
      if (steady >= 30 || now - started > 15000) done(now - started);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

const pages = await startPageServer();
try {
  console.log(`address pasted → title shown; ${RUNS} pastes per server delay; load ${(await import('node:os')).loadavg().map((x) => x.toFixed(2)).join(' ')}`);
  for (const noCompositing of MODES) {
    const env = { LINKHAVEN_TEST_PAGE_SERVER: pages.endpoint };
    if (noCompositing) env.WEBKIT_DISABLE_COMPOSITING_MODE = '1';
    else env.WEBKIT_DISABLE_COMPOSITING_MODE = '0';
    const app = await startApp({ env });
    try {
      for (const delay of DELAYS) {
        pages.setDelay(delay);
        const overheads = [];
        let warmUp = NaN;
        // The first paste after start also meets the page's own start-up work: it is not counted.
        for (let i = -1; i < RUNS; i += 1) {
          if (i === 0) await framesSteady(app.browser);
          await app.browser.$('.add-bookmark-btn').click();
          await app.browser.$('input[name="url"]').waitForExist();
          const name = `p${delay}-${i}-${Date.now()}`;
          const took = await pasteAndWait(app.browser, `http://bench.example.com/titled/${name}`, `页面 ${name}`);
          if (took < 0) throw new Error(`the title never showed for ${name}`);
          if (i >= 0) overheads.push(took - delay);
          else warmUp = took - delay;
          if (process.env.CAPTURE_BENCH_VERBOSE) console.log(`  ${delay} ms #${i + 1}: ${(took - delay).toFixed(0)} ms`);
          await app.browser.$('button=取消').click();
          await app.browser.$('input[name="url"]').waitForExist({ reverse: true });
        }
        console.log(
          `${noCompositing ? 'WEBKIT_DISABLE_COMPOSITING_MODE=1' : 'compositing as users have it'}, server ${delay} ms: ` +
            `overhead median ${median(overheads).toFixed(0)} ms (spread ${Math.min(...overheads).toFixed(0)}–${Math.max(...overheads).toFixed(0)} ms)` +
            `; the warm-up paste before them ${warmUp.toFixed(0)} ms${delay === DELAYS[0] ? ' (right after the start)' : ''}`,
        );
      }
    } finally {
      await app.stop();
    }
  }
} finally {
  await pages.close();
}
