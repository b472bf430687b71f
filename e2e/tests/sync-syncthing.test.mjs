// The two programs of sync.test.mjs, but each with its own copy of the shared folder, kept in step by
// its own file-sync daemon (two syncthing instances on loopback, configured through their REST API):
// the folder tool the user already runs between their computers, with its own temporary and marker
// files in the folder and a delay of its own.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from '../lib/app.mjs';
import { addBookmark, chooseFolder, pageState, waitFor, waitForTitles } from '../lib/syncApps.mjs';
import { shareFolder, startSyncthing, syncthingAvailable, waitConnected } from '../lib/syncthing.mjs';

// The daemons notice a change within a second and send it at once; the margin is for a busy machine.
const REPLICATED_MS = 30000;

let work;
const apps = {};
const daemons = [];

/** Replicated by the daemons, a change may pass through their own temporary files on its way. */
const waitForReplicated = (app, titles) => waitForTitles(app, titles, REPLICATED_MS, { loadingAllowed: true });

const skip = syncthingAvailable() ? false : 'syncthing is not installed (scripts/install-deps.sh installs it)';

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-syncthing-'));
  const folders = ['desktop', 'laptop'].map((name) => path.join(work, `${name}-folder`));
  for (const [i, name] of ['desktop', 'laptop'].entries()) {
    mkdirSync(folders[i]);
    daemons.push(await startSyncthing(path.join(work, `${name}-daemon`)));
  }
  await shareFolder(daemons, folders);
  await waitConnected(daemons);
  for (const [i, name] of ['desktop', 'laptop'].entries()) {
    const choice = path.join(work, `${name}-choice.txt`);
    writeFileSync(choice, `${folders[i]}\n`);
    apps[name] = await startApp({ env: { LINKHAVEN_AUTOMATION_FILE_CHOICE: choice } });
  }
});

after(async () => {
  for (const app of Object.values(apps)) await app?.stop();
  for (const daemon of daemons) await daemon.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('sync through folders a file-sync tool keeps in step', { skip }, () => {
  test('a change on each computer reaches the other through the daemons', async () => {
    const { desktop, laptop } = apps;
    await chooseFolder(desktop);
    await chooseFolder(laptop);
    await addBookmark(desktop, 'https://desktop.example/', '台式机加的');
    const toLaptop = await waitForReplicated(laptop, ['台式机加的']);
    await addBookmark(laptop, 'https://laptop.example/', '笔记本加的');
    const toDesktop = await waitForReplicated(desktop, ['台式机加的', '笔记本加的']);
    await waitFor(
      desktop,
      async () => (await pageState(desktop)).status?.startsWith('已同步 · 2 台设备') ?? false,
      'the desktop did not count two computers',
    );
    // The daemons' own files in the folder (.stfolder, their temporary copies) are no computer's.
    await desktop.browser.$('button[title="同步"]').click();
    await waitFor(desktop, async () => (await pageState(desktop)).devices.length === 2, 'the dialog did not list two computers');
    const { devices } = await pageState(desktop);
    assert.ok(devices.some((line) => line.includes('（这台电脑）')), devices.join(' | '));
    assert.ok(devices.every((line) => !line.startsWith('设备 ')), `a computer without its name: ${devices.join(' | ')}`);
    console.log(`# shown on the laptop after ${toLaptop} ms, on the desktop after ${toDesktop} ms`);
  });
});
