// Two (or more) file-sync daemons on loopback, as a user would run them to replicate a folder
// between computers: Debian's syncthing, each with its own home, configured through its REST API
// with discovery, relays and NAT traversal off, so nothing leaves 127.0.0.1.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export const syncthingAvailable = () => spawnSync('syncthing', ['--version']).status === 0;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** One daemon: generated keys and config under `home`, its GUI/REST and sync ports on loopback. */
export async function startSyncthing(home) {
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, STNODEFAULTFOLDER: '1', STNOUPGRADE: '1', HOME: home };
  const generated = spawnSync('syncthing', ['generate', `--home=${home}`, '--no-default-folder'], { env, encoding: 'utf8' });
  if (generated.status !== 0) throw new Error(`syncthing generate: ${generated.stderr}`);
  const id = spawnSync('syncthing', [`--home=${home}`, '--device-id'], { env, encoding: 'utf8' }).stdout.trim();
  const configFile = path.join(home, 'config.xml');
  const apiKey = /<apikey>([^<]+)<\/apikey>/.exec(readFileSync(configFile, 'utf8'))?.[1];
  if (!id || !apiKey) throw new Error('syncthing generate left no device id or API key');
  const gui = await freePort();
  const listen = await freePort();
  // Loopback only from the daemon's first moment: a generated configuration announces itself,
  // looks for relays and asks the router for a port as soon as it runs, before any REST call could
  // turn that off.
  const options = {
    listenAddress: `tcp://127.0.0.1:${listen}`,
    globalAnnounceEnabled: 'false',
    localAnnounceEnabled: 'false',
    relaysEnabled: 'false',
    natEnabled: 'false',
    startBrowser: 'false',
    urAccepted: '-1',
    crashReportingEnabled: 'false',
    autoUpgradeIntervalH: '0',
  };
  let config = readFileSync(configFile, 'utf8');
  for (const [name, value] of Object.entries(options)) {
    const element = new RegExp(`<${name}>[^<]*</${name}>`);
    if (!element.test(config)) throw new Error(`syncthing's generated configuration has no ${name}`);
    config = config.replace(element, `<${name}>${value}</${name}>`);
  }
  writeFileSync(configFile, config);
  let log = '';
  const child = spawn(
    'syncthing',
    ['serve', `--home=${home}`, '--no-browser', '--no-restart', `--gui-address=127.0.0.1:${gui}`, '--skip-port-probing'],
    { env, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  child.stdout.on('data', (chunk) => (log = (log + chunk).slice(-20000)));
  child.stderr.on('data', (chunk) => (log = (log + chunk).slice(-20000)));
  const api = async (method, route, body) => {
    const reply = await fetch(`http://127.0.0.1:${gui}${route}`, {
      method,
      headers: { 'X-API-Key': apiKey, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!reply.ok) throw new Error(`syncthing ${method} ${route}: ${reply.status} ${await reply.text()}`);
    const text = await reply.text();
    return text ? JSON.parse(text) : null;
  };
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      await api('GET', '/rest/system/ping');
      break;
    } catch (error) {
      if (Date.now() > deadline || child.exitCode !== null) throw new Error(`syncthing did not start: ${error}\n${log}`);
      await sleep(200);
    }
  }
  await api('PATCH', '/rest/config/options', {
    listenAddresses: [`tcp://127.0.0.1:${listen}`],
    globalAnnounceEnabled: false,
    localAnnounceEnabled: false,
    relaysEnabled: false,
    natEnabled: false,
    urAccepted: -1,
    crashReportingEnabled: false,
    autoUpgradeIntervalH: 0,
  });
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.kill('SIGTERM');
    await Promise.race([new Promise((r) => child.once('exit', r)), sleep(5000)]);
    if (child.exitCode === null) child.kill('SIGKILL');
  };
  return { id, api, address: `tcp://127.0.0.1:${listen}`, stop, log: () => log };
}

/** Makes the daemons know each other and share `folders[i]` (one per daemon) as one folder. */
export async function shareFolder(daemons, folders, folderId = 'linkhaven-shared') {
  for (const [i, daemon] of daemons.entries()) {
    for (const other of daemons) {
      if (other === daemon) continue;
      await daemon.api('POST', '/rest/config/devices', { deviceID: other.id, name: other.id.slice(0, 7), addresses: [other.address] });
    }
    await daemon.api('POST', '/rest/config/folders', {
      id: folderId,
      label: folderId,
      path: folders[i],
      type: 'sendreceive',
      devices: daemons.map((d) => ({ deviceID: d.id })),
      fsWatcherEnabled: true,
      fsWatcherDelayS: 1,
      rescanIntervalS: 10,
    });
  }
}

/** Waits until every daemon sees every other one connected. */
export async function waitConnected(daemons, timeout = 60000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    let all = true;
    for (const daemon of daemons) {
      const { connections } = await daemon.api('GET', '/rest/system/connections');
      for (const other of daemons) if (other !== daemon && !connections[other.id]?.connected) all = false;
    }
    if (all) return;
    if (Date.now() > deadline) throw new Error(`the daemons did not connect\n${daemons.map((d) => d.log()).join('\n')}`);
    await sleep(250);
  }
}
