// One instance per session: a second start hands over to the running program, whose window comes to
// the front. The suite runs inside dbus-run-session, so a session bus is there; the production binary
// is used because the automation flavour starts as many instances as the tests need.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { removeRoot, xdgFolders } from '../lib/app.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'linkhaven-e2e-'));
const dirs = xdgFolders(root);
const binary = path.join(path.dirname(process.env.LINKHAVEN_BINARY ?? ''), 'linkhaven');
const env = { ...process.env, XDG_CONFIG_HOME: dirs.config, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache };
const children = [];
after(async () => {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  await removeRoot(root);
});

function launch() {
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  child.log = '';
  child.stderr.on('data', (chunk) => (child.log += chunk));
  children.push(child);
  return child;
}

async function until(condition, message, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(message);
}

const windows = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Linkhaven$'], { encoding: 'utf8' })
      .split('\n')
      .filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
};
const focused = () => execFileSync('xdotool', ['getwindowfocus'], { encoding: 'utf8' }).trim();
const nameOwned = () =>
  execFileSync(
    'gdbus',
    ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.NameHasOwner', 'com.linkhaven.app'],
    { encoding: 'utf8' },
  ).includes('true');

test('a second start brings the running window to the front and opens no second one', async () => {
  const first = launch();
  await until(() => windows().length === 1 && nameOwned(), 'the first start showed no window or took no name on the bus');
  const [window] = windows();
  // Move the keyboard focus away from the window, as when the user works in another program.
  const rootWindow = execFileSync('xdotool', ['search', '--maxdepth', '0', '--name', ''], { encoding: 'utf8' }).split('\n')[0];
  // The window may still be taking the focus it was mapped with, so move it away until it stays away.
  await until(() => {
    execFileSync('xdotool', ['windowfocus', rootWindow]);
    return focused() !== window;
  }, 'the focus could not be moved away from the window');

  const second = launch();
  const code = await new Promise((resolve) => second.once('exit', resolve));
  assert.equal(code, 0, second.log);
  await until(() => focused() === window, 'the running window was not brought to the front');
  assert.deepEqual(windows(), [window]);
  assert.equal(first.exitCode, null, 'the first instance ended');
});
