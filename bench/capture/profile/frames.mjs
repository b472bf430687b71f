// Where a composited frame's time goes while the add dialog is open and its title changes: for each
// theme and each suspect rule switched off from the page, the frames the page got in a fixed window
// and the CPU time every thread of the application's process tree spent in it, by thread name.
// Not a figure with a target: a profile to read before changing styles.
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- node bench/capture/profile/frames.mjs
//   LINKHAVEN_BINARY=… FRAMES_SIZES=0,20,2000 FRAMES_THEMES=light,sunset FRAMES_MS=2000
//   FRAMES_OFF=none,backdrop (which rules to switch off), FRAMES_DIALOG_ONLY=1, FRAMES_TIMER=glass (show the
//   header timer in that style)
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { startApp, waitForBoardReady } from '../../../e2e/lib/app.mjs';
import { processesBelow, seededFolder, sleep } from '../../lib/board.mjs';

const SIZES = (process.env.FRAMES_SIZES ?? '0,20,2000').split(',').map(Number);
const THEMES = (process.env.FRAMES_THEMES ?? 'light,sunset,blue').split(',');
const WINDOW_MS = Number(process.env.FRAMES_MS ?? 2000);
const OFF = {
  none: '',
  'will-change': '.bookmark-card{will-change:auto!important}',
  backdrop: '*,*::before,*::after{backdrop-filter:none!important;-webkit-backdrop-filter:none!important}',
  'timer-anim': '.timer-display,.timer-display::before,.timer-display::after{animation:none!important}',
  'body-anim': 'body{animation:none!important}',
  shadows: '*,*::before,*::after{box-shadow:none!important}',
  overlay: 'div[style*="z-index: 1000"]{background:transparent!important}',
  'panel-scroll': '.modal-panel{overflow:visible!important;max-height:none!important}',
  'overlay-gone': 'div[style*="z-index: 1000"]{display:none!important}',
  'overlay-abs': 'div[style*="z-index: 1000"]{position:absolute!important}',
  'wc+scroll': '.bookmark-card{will-change:auto!important}.modal-panel{overflow:visible!important;max-height:none!important}',
  'wc+scroll+anim': '.bookmark-card{will-change:auto!important}.modal-panel{overflow:visible!important;max-height:none!important}*,*::before,*::after{animation:none!important;transition:none!important}',
  'panel-radius': '.modal-panel{border-radius:0!important}',
  'all-anim': '*,*::before,*::after{animation:none!important;transition:none!important}',
};
const SUSPECTS = (process.env.FRAMES_OFF ?? Object.keys(OFF).join(',')).split(',');

/** ns of CPU per "process/thread" name summed over every thread below the driver. */
function treeThreads(driverPid) {
  const out = new Map();
  for (const { pid } of processesBelow(driverPid)) {
    let pname = '?';
    try {
      pname = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const t of readdirSync(`/proc/${pid}/task`)) {
        const tname = readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim().replace(/\d+$/, 'N');
        const ns = Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
        const key = `${pname}/${tname}`;
        out.set(key, (out.get(key) ?? 0) + ns);
      }
    } catch {}
  }
  return out;
}

/** Frames and frame gaps in the page over `ms`, changing the title field once a frame when `typing`. */
function frames(browser, ms, typing) {
  return browser.executeAsync(
    (ms, typing, done) => {
      const title = document.querySelector('input[name="title"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const gaps = [];
      let last = performance.now();
      const end = last + ms;
      let n = 0;
      const tick = (now) => {
        gaps.push(now - last);
        last = now;
        if (typing && title) {
          setter.call(title, `标题 ${n++}`);
          title.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: 'x' }));
        }
        if (now < end) requestAnimationFrame(tick);
        else done(gaps);
      };
      requestAnimationFrame(tick);
    },
    ms,
    typing,
  );
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

console.log(`load ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; window ${WINDOW_MS} ms; binary ${process.env.LINKHAVEN_BINARY}`);
const compositing = process.env.WEBKIT_DISABLE_COMPOSITING_MODE === '1' ? 'off' : 'as users have it';
console.log(`compositing ${compositing}`);
for (const n of SIZES) {
  const xdg = n > 0 ? await seededFolder(n) : undefined;
  const app = await startApp({ xdg });
  try {
    const { browser } = app;
    await waitForBoardReady(browser);
    if (process.env.FRAMES_TIMER) {
      // The header timer, in the style named, with its endless animations.
      await browser.execute((style) => {
        localStorage.setItem('timerStartDate', new Date().toISOString());
        localStorage.setItem('timerMode', 'countup');
        localStorage.setItem('timerStyle', style);
      }, process.env.FRAMES_TIMER);
      await browser.refresh();
      await waitForBoardReady(browser);
      await browser.$('.timer-display').waitForExist({ timeout: 10000 });
    }
    await sleep(3000); // past the switch into compositing
    for (const theme of THEMES) {
      await browser.execute((t) => {
        document.body.className = document.body.className.replace(/\S+-theme/g, '').trim();
        if (t !== 'light') document.body.classList.add(`${t}-theme`);
      }, theme);
      for (const dialog of process.env.FRAMES_DIALOG_ONLY ? [true] : [false, true]) {
        if (dialog) {
          await browser.$('.add-bookmark-btn').click();
          await browser.$('input[name="url"]').waitForExist();
        }
        for (const off of SUSPECTS) {
          await browser.execute((css) => {
            let s = document.getElementById('__probe');
            if (!s) {
              s = document.createElement('style');
              s.id = '__probe';
              document.head.append(s);
            }
            s.textContent = css;
          }, OFF[off]);
          await sleep(300);
          for (const typing of dialog ? [false, true] : [false]) {
            const before = treeThreads(app.driverPid);
            const t0 = performance.now();
            const gaps = await frames(browser, WINDOW_MS, typing);
            const wall = performance.now() - t0;
            const after = treeThreads(app.driverPid);
            const by = [...after].map(([k, v]) => [k, (v - (before.get(k) ?? 0)) / 1e6]).filter(([, v]) => v > wall * 0.02);
            by.sort((a, b) => b[1] - a[1]);
            const cpu = by.reduce((s, [, v]) => s + v, 0);
            console.log(
              `n=${n} ${theme} ${dialog ? (typing ? 'dialog+typing' : 'dialog idle') : 'board idle'} off=${off}: ` +
                `${gaps.length} frames, gap median ${pct(gaps, 0.5).toFixed(1)} p90 ${pct(gaps, 0.9).toFixed(1)} max ${Math.max(...gaps).toFixed(0)} ms; ` +
                `cpu ${((cpu / wall) * 100).toFixed(0)}% of a core, ${(cpu / gaps.length).toFixed(1)} ms/frame: ` +
                by.slice(0, 6).map(([k, v]) => `${k} ${((v / wall) * 100).toFixed(0)}%`).join(', '),
            );
          }
        }
        if (dialog) {
          await browser.$('button=取消').click();
          await browser.$('input[name="url"]').waitForExist({ reverse: true });
        }
      }
    }
  } finally {
    await app.stop();
  }
}
