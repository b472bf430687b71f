import { act, renderHook, waitFor } from '@testing-library/react';
import type { BookmarkStore } from '../data/bookmarkStore';
import { installFakeHost, removeFakeHost, sqlAnswer } from '../data/fakeHost';
import { deviceLabel, syncStatusText, useSync } from './useSync';

// The engine's module can be held back, as a slow load would, to see what a stop meanwhile does.
const engineLoad = vi.hoisted(() => ({ gate: Promise.resolve() }));
vi.mock('./syncEngine', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./syncEngine')>();
  await engineLoad.gate;
  return actual;
});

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

describe('starting the engine', () => {
  const state = { folder: '/shared', device: 'abc', problem: null };
  const store = { applyRemote: (apply: () => Promise<unknown>) => apply().then(() => undefined) } as unknown as BookmarkStore;
  afterEach(() => removeFakeHost());

  // First in the file: the engine's module is loaded for the first time here, behind the gate.
  it('a stop that comes before the engine has loaded leaves it unstarted', async () => {
    const calls = installFakeHost((call) =>
      call.cmd === 'sync_state' ? state : call.cmd === 'sync_stop' ? { ...state, folder: null } : sqlAnswer(call),
    );
    let release!: () => void;
    engineLoad.gate = new Promise((r) => (release = r));
    const { result } = renderHook(() => useSync(store, true));
    await waitFor(() => expect(result.current.state?.folder).toBe('/shared'));
    await act(() => result.current.stop());
    release();
    // Long enough for the engine's module to have arrived and, were it kept, to ask for the files.
    await new Promise((r) => setTimeout(r, 200));
    expect(result.current.state?.folder).toBeNull();
    expect(calls.some((c) => c.cmd === 'sync_list')).toBe(false);
  });

  it('a folder read at start brings the engine in, which reads the folder', async () => {
    const calls = installFakeHost((call) => (call.cmd === 'sync_state' ? state : call.cmd === 'sync_list' ? [] : sqlAnswer(call)));
    renderHook(() => useSync(store, true));
    await waitFor(() => expect(calls.some((c) => c.cmd === 'sync_list')).toBe(true));
  });
});
