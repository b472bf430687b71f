// Driving two programs that sync: the board, the header's sync status and the sync dialog as a
// person uses them. Shared by the shared-folder test and the file-sync daemon test.
import assert from 'node:assert/strict';

export async function waitFor(app, condition, message, timeout = 10000) {
  await app.browser.waitUntil(condition, { timeout, interval: 100, timeoutMsg: message });
}

export const pageState = (app) =>
  app.browser.execute(() => ({
    dialog: document.querySelector('[style*="z-index: 1000"] h2')?.textContent ?? null,
    titles: [...document.querySelectorAll('.bookmark-card .bookmark-title')].map((e) => e.textContent),
    loading: !!document.querySelector('.loading-container'),
    status: document.querySelector('.sync-status')?.textContent ?? null,
    devices: [...document.querySelectorAll('.sync-devices li')].map((e) => e.textContent),
  }));

/**
 * Waits for the board to show these titles, in any order; answers how long it took. Unless
 * `loadingAllowed`, the board must never have shown the loading state meanwhile.
 */
export async function waitForTitles(app, titles, timeout = 5000, { loadingAllowed = false } = {}) {
  const started = Date.now();
  const want = JSON.stringify([...titles].sort());
  let sawLoading = false;
  await waitFor(
    app,
    async () => {
      const state = await pageState(app);
      sawLoading ||= state.loading;
      return JSON.stringify([...state.titles].sort()) === want;
    },
    `the board never showed ${want}`,
    timeout,
  );
  if (!loadingAllowed) assert.equal(sawLoading, false, 'a change from the other computer showed the loading state');
  return Date.now() - started;
}

export async function chooseFolder(app) {
  await app.browser.$('button[title="同步"]').click();
  await waitFor(app, async () => (await pageState(app)).dialog === '同步', 'the sync dialog did not open');
  await app.browser.$('button=选择同步文件夹').click();
  await waitFor(app, async () => (await pageState(app)).status?.startsWith('已同步') ?? false, 'sync did not start');
  await app.browser.$('button=关闭').click();
  await waitFor(app, async () => (await pageState(app)).dialog === null, 'the sync dialog did not close');
}

export async function addBookmark(app, url, title) {
  await app.browser.$('.add-bookmark-btn').click();
  await waitFor(app, async () => (await pageState(app)).dialog === '添加书签', 'the add dialog did not open');
  await app.browser.$('input[name="url"]').setValue(url);
  await app.browser.$('input[name="title"]').setValue(title);
  // Enter in the title field submits, as a person typing would.
  await app.browser.$('input[name="title"]').addValue('\uE007');
  await waitFor(app, async () => (await pageState(app)).titles.includes(title), `${title} did not appear`);
}
