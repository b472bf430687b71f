import { deviceLabel, syncStatusText } from './useSync';

describe('sync status line', () => {
  const now = Date.parse('2026-12-18T10:00:00Z');
  const on = { folder: '/shared', device: 'abc', problem: null };
  const two = [
    { device: 'abc', name: '台式机', modified: now, own: true },
    { device: 'def', name: null, modified: now, own: false },
  ];
  it.each([
    ['off', { state: { ...on, folder: null }, devices: [], syncedAt: null, problem: null }, null],
    ['before the first round', { state: on, devices: [], syncedAt: null, problem: null }, '正在同步…'],
    ['just now', { state: on, devices: two, syncedAt: now - 5_000, problem: null }, '已同步 · 2 台设备 · 刚刚'],
    ['minutes ago', { state: on, devices: two, syncedAt: now - 7 * 60_000, problem: null }, '已同步 · 2 台设备 · 7 分钟前'],
    ['alone in the folder', { state: on, devices: [], syncedAt: now, problem: null }, '已同步 · 1 台设备 · 刚刚'],
    [
      'the folder gone',
      { state: { ...on, problem: '文件夹不存在: /shared' }, devices: two, syncedAt: now, problem: null },
      '同步文件夹不可用: 文件夹不存在: /shared',
    ],
    ['a round failed', { state: on, devices: two, syncedAt: now, problem: '无法写入' }, '同步文件夹不可用: 无法写入'],
  ] as const)('%s', (_what, view, text) => {
    expect(syncStatusText(view, now)).toBe(text);
  });
});

describe('device list', () => {
  it.each([
    ['named, this computer', { device: 'abc', name: '台式机', modified: 0, own: true }, '台式机（这台电脑）'],
    ['named, another', { device: 'def', name: 'laptop-7', modified: 0, own: false }, 'laptop-7'],
    ['not named yet', { device: '0123456789abcdef', name: null, modified: 0, own: false }, '设备 01234567'],
  ] as const)('%s', (_what, device, text) => {
    expect(deviceLabel(device)).toBe(text);
  });
});
