// Two programs on one machine, each with its own data folders, syncing through one shared folder:
// what one does shows on the other, a folder that goes away and comes back, a damaged file in it.
// The folder dialog is answered by the automation flavour from a file the test writes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { screenshot, startApp, waitForAlert } from '../lib/app.mjs';
import { addBookmark, chooseFolder, pageState, waitFor, waitForTitles } from '../lib/syncApps.mjs';

let work;
let shared;
const apps = {};

async function deleteBookmark(app, title) {
  const card = await app.browser.$(`//div[contains(@class,"bookmark-card")][.//h3[text()=${JSON.stringify(title)}]]`);
  await card.moveTo();
  await app.browser.pause(300);
  await card.$('.delete-btn').click();
  await waitForAlert(app.browser);
  await app.browser.acceptAlert();
  await waitFor(app, async () => !(await pageState(app)).titles.includes(title), `${title} was not deleted`);
}

before(async () => {
  work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-sync-'));
  shared = path.join(work, 'shared');
  mkdirSync(shared);
  for (const name of ['desktop', 'laptop']) {
    const choice = path.join(work, `${name}-choice.txt`);
    writeFileSync(choice, `${shared}\n`);
    apps[name] = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
  }
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('sync through a shared folder', () => {
  test('a change on each computer shows on the other within 5 s', async () => {
    const { desktop, laptop } = apps;
    await chooseFolder(desktop);
    await chooseFolder(laptop);
    await addBookmark(desktop, 'https://desktop.example/', '台式机加的');
    const shown = await waitForTitles(laptop, ['台式机加的']);
    await addBookmark(laptop, 'https://laptop.example/', '笔记本加的');
    await waitForTitles(desktop, ['台式机加的', '笔记本加的']);
    await deleteBookmark(laptop, '台式机加的');
    await waitForTitles(desktop, ['笔记本加的']);
    const status = (await pageState(desktop)).status;
    assert.match(status, /^已同步 · 2 台设备 · /);
    await screenshot(desktop.browser, 'sync-status');
    console.log(`# shown on the other computer after ${shown} ms`);
  });

  test('a category made on one computer shows in the other one\'s editor', async () => {
    const { desktop, laptop } = apps;
    await desktop.browser.$('.add-bookmark-btn').click();
    await desktop.browser.$('button=新建').click();
    await waitForAlert(desktop.browser);
    await desktop.browser.sendAlertText('旅行');
    await desktop.browser.acceptAlert();
    await waitForAlert(desktop.browser);
    await desktop.browser.sendAlertText('✈️');
    await desktop.browser.acceptAlert();
    await waitForAlert(desktop.browser);
    await desktop.browser.acceptAlert();
    await desktop.browser.$('button=取消').click();
    await laptop.browser.$('.add-bookmark-btn').click();
    const categoryNames = () => laptop.browser.execute(() => [...document.querySelectorAll('.category-btn')].map((b) => b.textContent));
    // The open editor takes the new category as it arrives.
    await waitFor(laptop, async () => (await categoryNames()).includes('✈️旅行'), 'the category did not reach the laptop', 5000);
    await laptop.browser.$('button=取消').click();
  });

  test('a folder that goes away is reported; changes made meanwhile arrive once it is back', async () => {
    const { desktop, laptop } = apps;
    rmSync(shared, { recursive: true, force: true });
    await addBookmark(desktop, 'https://offline.example/', '离线时加的');
    await waitFor(
      desktop,
      async () => (await pageState(desktop)).status?.startsWith('同步文件夹不可用') ?? false,
      'the header did not say the folder is gone',
    );
    await screenshot(desktop.browser, 'sync-folder-gone');
    mkdirSync(shared);
    await waitForTitles(laptop, ['笔记本加的', '离线时加的'], 15000);
    await waitFor(desktop, async () => (await pageState(desktop)).status?.startsWith('已同步') ?? false, 'sync did not resume');
  });

  test('a damaged file in the folder is skipped and the rest still syncs', async () => {
    const { desktop, laptop } = apps;
    mkdirSync(path.join(shared, 'linkhaven', 'phone'), { recursive: true });
    writeFileSync(path.join(shared, 'linkhaven', 'phone', 'u-broken'), 'LHSY this is not a whole file');
    await addBookmark(laptop, 'https://after.example/', '坏文件之后');
    await waitForTitles(desktop, ['笔记本加的', '离线时加的', '坏文件之后']);
    assert.match((await pageState(desktop)).status, /^已同步/);
  });

  test('what is added while sync is stopped stays, and reaches the other computer once the same folder is chosen again', async () => {
    const { desktop, laptop } = apps;
    await desktop.browser.$('button[title="同步"]').click();
    await waitFor(desktop, async () => (await pageState(desktop)).dialog === '同步', 'the sync dialog did not open');
    await desktop.browser.$('button=停止同步').click();
    await waitFor(desktop, async () => (await pageState(desktop)).status === null, 'the header still shows a sync status');
    await desktop.browser.$('button=关闭').click();
    await addBookmark(desktop, 'https://paused.example/', '停止时加的');
    await chooseFolder(desktop);
    const all = ['笔记本加的', '离线时加的', '坏文件之后', '停止时加的'];
    await waitForTitles(laptop, all, 15000);
    await waitForTitles(desktop, all);
  });
});
