// Frames while things move, as users have compositing (or not, as the environment says): a card
// dragged across the board, the board scrolled a little every frame, and the header timer's endless
// animations in each style. Per case: frames in the window, the median, p90 and longest gap between
// them, and the CPU time of the whole process tree per frame. For before/after runs of two builds.
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node bench/capture/profile/motion.mjs
//   LINKHAVEN_BINARY=… MOTION_SIZES=20,2000 MOTION_THEMES=light,sunset
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { startApp, waitForBoardReady } from '../../../e2e/lib/app.mjs';
import { median, processesBelow, seededFolder, sleep } from '../../lib/board.mjs';

const SIZES = (process.env.MOTION_SIZES ?? '20,2000').split(',').map(Number);
const THEMES = (process.env.MOTION_THEMES ?? 'light,sunset').split(',');
const TIMER_STYLES = ['gradient', 'neon', 'glass', 'pulse', 'rainbow'];

/** ns of CPU of every thread below the driver. */
function treeCpu(driverPid) {
  let ns = 0;
  for (const { pid } of processesBelow(driverPid)) {
    try {
      for (const t of readdirSync(`/proc/${pid}/task`)) ns += Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
    } catch {}
  }
  return ns;
}

const startGaps = (browser) =>
  browser.execute(() => {
    const m = { gaps: [], last: performance.now(), on: true };
    const tick = (now) => {
      m.gaps.push(now - m.last);
      m.last = now;
      if (m.on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__motion = m;
  });
const stopGaps = (browser) =>
  browser.execute(() => {
    window.__motion.on = false;
    return window.__motion.gaps;
  });

async function measure(app, label, act) {
  const cpu0 = treeCpu(app.driverPid);
  await startGaps(app.browser);
  await act();
  const gaps = await stopGaps(app.browser);
  const cpu = (treeCpu(app.driverPid) - cpu0) / 1e6;
  const s = [...gaps].sort((a, b) => a - b);
  console.log(
    `${label}: ${gaps.length} frames, gap median ${median(gaps).toFixed(1)} p90 ${s[Math.floor(0.9 * s.length)].toFixed(1)} max ${s.at(-1).toFixed(0)} ms; ` +
      `cpu ${(cpu / gaps.length).toFixed(1)} ms/frame`,
  );
}

const theme = (browser, t) =>
  browser.execute((t) => {
    document.body.className = document.body.className.replace(/\S+-theme/g, '').trim();
    if (t !== 'light') document.body.classList.add(`${t}-theme`);
  }, t);

console.log(
  `load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; compositing ${process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off' : 'as users have it'}; ${process.env.LINKHAVEN_BINARY}`,
);
for (const n of SIZES) {
  const app = await startApp({ xdg: await seededFolder(n) });
  try {
    const { browser } = app;
    await waitForBoardReady(browser);
    await sleep(3000);
    for (const t of THEMES) {
      await theme(browser, t);
      await sleep(1000);
      await measure(app, `n=${n} ${t} drag`, async () => {
        const cards = await browser.$$('[class^="bookmarks-"] .bookmark-card');
        const start = await browser.execute((el) => {
          const r = el.getBoundingClientRect();
          return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
        }, cards[0]);
        let chain = browser.action('pointer', { parameters: { pointerType: 'mouse' } }).move({ x: start.x, y: start.y, origin: 'viewport' }).down({ button: 0 }).pause(50);
        for (let i = 1; i <= 40; i++) {
          const a = (i / 40) * Math.PI * 2;
          chain = chain.move({ x: start.x + Math.round(150 * (1 - Math.cos(a))), y: start.y + Math.round(100 * Math.sin(a)), origin: 'viewport', duration: 50 });
        }
        // Back where it started: the drop changes nothing.
        await chain.move({ x: start.x, y: start.y, origin: 'viewport', duration: 50 }).pause(200).up({ button: 0 }).perform();
      });
      await sleep(800);
      await measure(app, `n=${n} ${t} scroll`, () =>
        browser.executeAsync((done) => {
          let k = 0;
          const step = () => {
            window.scrollBy(0, k < 60 ? 12 : -12);
            if (++k < 120) requestAnimationFrame(step);
            else done();
          };
          requestAnimationFrame(step);
        }),
      );
      await browser.execute(() => window.scrollTo(0, 0));
    }
    // The timer's styles over the default theme, the board at rest.
    await theme(browser, 'light');
    for (const style of TIMER_STYLES) {
      await browser.execute((style) => {
        localStorage.setItem('timerStartDate', new Date().toISOString());
        localStorage.setItem('timerMode', 'countup');
        localStorage.setItem('timerStyle', style);
      }, style);
      await browser.refresh();
      await waitForBoardReady(browser);
      await browser.$('.timer-display').waitForExist({ timeout: 10000 });
      await sleep(2500);
      await measure(app, `n=${n} timer ${style}`, () => sleep(2000));
    }
    await browser.execute(() => localStorage.removeItem('timerStartDate'));
  } finally {
    await app.stop();
  }
}
