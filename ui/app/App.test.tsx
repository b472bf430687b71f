import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, sqlAnswer, type HostAnswer, type HostCall } from '../data/fakeHost';
import { BRIDGE_NAME } from '../data/invoke';
import { storedBookmark } from '../data/testBookmark';
import type { Bookmark } from '../data/types';
import { installStylesheet } from '../styles/testStylesheet';

// Counts card renders: hostLine runs once per render of a card body.
const hostLineCalls = vi.hoisted(() => ({ count: 0 }));
vi.mock('../views/url', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../views/url')>();
  return {
    ...actual,
    hostLine: (url: string) => {
      hostLineCalls.count += 1;
      return actual.hostLine(url);
    },
  };
});

const row = (id: number) => storedBookmark(id);

// App keeps the shared database handle in a module; every test starts from a fresh module graph.
async function renderApp() {
  vi.resetModules();
  const { default: App } = await import('./App');
  return render(<App />);
}

let alertSpy: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  localStorage.clear();
  document.body.className = '';
  hostLineCalls.count = 0;
  alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
});
afterEach(() => {
  removeFakeHost();
});

function withRows(rows: Bookmark[], extra?: HostAnswer): HostAnswer {
  return (call) => {
    const special = extra?.(call);
    if (special !== undefined) return special;
    if (call.cmd === 'plugin:sql|select') return rows;
    return sqlAnswer(call);
  };
}

/** Every text put on the page from now on, whether or not it is still there. */
function watchTexts(): () => string {
  const texts: string[] = [];
  const observer = new MutationObserver((records) => {
    for (const record of records) record.addedNodes.forEach((node) => texts.push(node.textContent ?? ''));
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  return () => {
    for (const record of observer.takeRecords()) record.addedNodes.forEach((node) => texts.push(node.textContent ?? ''));
    observer.disconnect();
    return texts.join('\n');
  };
}

describe('start-up', () => {
  it('shows the initialising screen, starts detection and initialisation side by side, then loads once', async () => {
    let answerDetection!: (value: unknown) => void;
    const calls = installFakeHost(
      withRows([row(1)], (call) =>
        call.cmd === 'detect_browsers' ? new Promise((resolve) => (answerDetection = resolve)) : undefined,
      ),
    );
    await renderApp();
    expect(screen.getByText('正在初始化数据库...')).toBeTruthy();
    expect(screen.queryByText('Linkhaven')).toBeNull();
    // The database is ready and the list loaded while detection is still unanswered.
    await screen.findByText('站点1');
    expect(calls[0].cmd).toBe('detect_browsers');
    // The host's check of the file comes before the page opens it.
    expect(calls[1]).toEqual({ cmd: 'check_database', args: { when: 'start' } });
    expect(calls[2]).toEqual({ cmd: 'plugin:sql|load', args: { db: 'sqlite:linkhaven.db' } });
    // Loaded once: one read of the list's first page (the second is asked for alongside it).
    const reads = calls.filter((c) => String(c.args.query ?? '').endsWith('LIMIT ? OFFSET ?'));
    expect(reads.filter((c) => (c.args.values as number[])[1] === 0)).toHaveLength(1);
    const texts = vi.mocked(console.log).mock.calls.map((args: unknown[]) => args[0]);
    expect(texts).toEqual(['开始初始化数据库...', '数据库初始化成功', '数据库初始化成功', '数据库已初始化，开始加载书签...']);

    await act(async () => answerDetection([{ name: 'Firefox', path: '/usr/bin/firefox', icon: '🦊' }]));
    expect(console.log).toHaveBeenCalledWith('检测到浏览器:', [{ name: 'Firefox', path: '/usr/bin/firefox', icon: '🦊' }]);
    fireEvent.click(screen.getByTitle('添加书签'));
    expect(screen.getByText('（检测到 1 个浏览器）')).toBeTruthy();
  });

  it('the entry opens the database and reads the first page before the first render; the board takes that read', async () => {
    const calls = installFakeHost(withRows([row(1)]));
    const firstPages = () =>
      calls.filter((c) => String(c.args.query ?? '').endsWith('LIMIT ? OFFSET ?') && (c.args.values as number[])[1] === 0);
    vi.resetModules();
    const { bootEarly } = await import('./databaseStart');
    bootEarly();
    await waitFor(() => expect(firstPages()).toHaveLength(1));
    // The list is in before the first render, so that render shows the board itself.
    await waitFor(async () => expect((await import('./databaseStart')).earlyBoard()).not.toBeNull());
    const { default: App } = await import('./App');
    const seen = watchTexts();
    render(<App />);
    await screen.findByText('站点1');
    expect(seen()).not.toMatch(/正在初始化数据库|加载中/);
    expect(calls.filter((c) => c.cmd === 'check_database')).toHaveLength(1);
    expect(calls.filter((c) => c.cmd === 'plugin:sql|load')).toHaveLength(1);
    expect(firstPages()).toHaveLength(1);
  });

  it.each([
    ['a healthy file', { state: 'ok' }, true],
    ['a file that could not be mended', { state: 'failed', error: '没有找到完好的备份' }, false],
  ])('the first render takes the board read before it only from a start with nothing to tell (%s)', async (_name, check, taken) => {
    installFakeHost(withRows([row(1)], (call) => (call.cmd === 'check_database' ? check : undefined)));
    vi.resetModules();
    const start = await import('./databaseStart');
    start.bootEarly();
    await start.earlyBoardIn(60_000);
    // The list was read either way; only whether the first render shows it differs.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(start.earlyBoard() !== null).toBe(taken);
    await expect(start.takeBoot().firstList).resolves.toHaveLength(1);
  });

  it("the first render of a board read before it has the stored timer with it, not a frame later", async () => {
    localStorage.setItem('targetDate', new Date(Date.now() + 86_400_000).toISOString());
    localStorage.setItem('timerMode', 'countdown');
    installFakeHost(withRows([row(1)]));
    vi.resetModules();
    const start = await import('./databaseStart');
    start.bootEarly();
    await start.earlyBoardIn(60_000);
    await waitFor(() => expect(start.earlyBoard()).not.toBeNull());
    const { default: App } = await import('./App');
    const container = document.createElement('div');
    document.body.append(container);
    // React puts its first commit into the container whole, in one insertion: what it held then is
    // what the first frame shows.
    const firstTree: string[] = [];
    const append = container.appendChild.bind(container);
    container.appendChild = <T extends Node>(node: T): T => {
      firstTree.push((node as unknown as HTMLElement).outerHTML ?? '');
      return append(node);
    };
    render(<App />, { container });
    await screen.findByText('站点1');
    expect(firstTree[0]).toContain('站点1');
    expect(firstTree[0]).toContain('timer-display');
  });

  it('a long board read before the first render shows its first page, then the rest once the first screen is up, as it comes', async () => {
    let releaseRest!: () => void;
    const rest = new Promise<void>((r) => (releaseRest = r));
    let answerReport!: () => void;
    const report = new Promise<void>((r) => (answerReport = r));
    const calls = installFakeHost((call) => {
      // The host turns compositing on before it answers; the rest waits for that answer.
      if (call.cmd === 'first_screen_painted') return report.then(() => null);
      const query = String(call.args.query ?? '');
      if (query.includes('GROUP BY category, link_status')) return [{ category: '工作', link_status: null, count: 60000, last: null }];
      if (query.endsWith('LIMIT ? OFFSET ?')) {
        const [limit, offset] = call.args.values as number[];
        // The first page comes at once; the rest is held back until the test lets it go.
        if (offset === 0) return Array.from({ length: limit }, (_, i) => row(i + 1));
        return rest.then(() => (offset === 1000 ? [row(1001)] : []));
      }
      return sqlAnswer(call);
    });
    vi.resetModules();
    const { bootEarly, earlyBoardIn } = await import('./databaseStart');
    bootEarly();
    // The first page is in before the view layer exists, so the board is handed it when it asks;
    // the rest is read only once the board has it.
    await earlyBoardIn(60_000);
    const restAsked = () => calls.some((c) => (c.args.values as number[] | undefined)?.[1] === 1000);
    expect(restAsked()).toBe(false);
    const { default: App } = await import('./App');
    render(<App />);
    await screen.findByText('站点1');
    await waitFor(() => expect(calls.some((c) => c.cmd === 'first_screen_painted')).toBe(true));
    // A few frames on, the host has still not answered: the rest is not asked for.
    for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(r));
    expect(restAsked()).toBe(false);
    answerReport();
    await waitFor(() => expect(restAsked()).toBe(true));
    const chipCounts = () => [...document.querySelectorAll('.category-chip-count')].map((el) => el.textContent);
    // While the rest is read the chips carry the database's own counts of the whole board.
    expect(chipCounts()).toContain('60000');
    releaseRest();
    await waitFor(() => expect(chipCounts()).toContain('1001'));
  });

  it('the first render waits for the early board, and for a slow one only up to its limit', async () => {
    let releaseList!: () => void;
    const held = new Promise<void>((r) => (releaseList = r));
    let hold = false;
    let listAnswered = false;
    installFakeHost(async (call) => {
      const page = String(call.args.query ?? '').endsWith('LIMIT ? OFFSET ?');
      if (hold && page) await held;
      const answer = withRows([row(1)])(call);
      if (page) listAnswered = true;
      return answer;
    });
    vi.resetModules();
    let start = await import('./databaseStart');
    start.bootEarly();
    // In long before the limit, and only once the board's first read has been answered.
    const answeredWhenIn = await start.earlyBoardIn(60_000).then(() => listAnswered);
    expect(answeredWhenIn).toBe(true);
    await expect(start.takeBoot().firstList).resolves.toHaveLength(1);

    hold = true;
    vi.resetModules();
    start = await import('./databaseStart');
    start.bootEarly();
    const began = Date.now();
    await start.earlyBoardIn(80);
    expect(Date.now() - began).toBeGreaterThanOrEqual(70);
    releaseList();
    await expect(start.takeBoot().firstList).resolves.toHaveLength(1);
  });

  it('restores a stored "dark" theme before the first application overwrites it', async () => {
    localStorage.setItem('theme', 'dark');
    installFakeHost(withRows([]));
    await renderApp();
    await waitFor(() => expect(document.body.classList.contains('dark-theme')).toBe(true));
    expect(localStorage.getItem('theme')).toBe('dark');
    await screen.findByText('还没有书签');
    expect(localStorage.getItem('theme')).toBe('dark');
  });

  it('on empty storage starts with the defaults and stores "light"', async () => {
    installFakeHost(withRows([]));
    await renderApp();
    await screen.findByText('还没有书签');
    expect(localStorage.getItem('theme')).toBe('light');
    expect(screen.getByTitle('当前布局: 卡片').textContent).toBe('🎴');
    expect(document.querySelector('.timer-display')).toBeNull();
    expect(console.error).not.toHaveBeenCalled();
  });

  it.each([
    ['customTheme is not JSON', 'customTheme', '{oops', '加载自定义主题失败:'],
    ['customTheme lacks fields', 'customTheme', '{"name":"x"}', '加载自定义主题失败:'],
    ['customCategories is not JSON', 'customCategories', '[', '加载自定义分类失败:'],
    ['customCategories is an object', 'customCategories', '{"name":"a","icon":"b","color":"c"}', '加载自定义分类失败:'],
  ])('%s: one console error, the default stays and start-up goes on', async (_name, key, value, text) => {
    localStorage.setItem(key, value);
    installFakeHost(withRows([row(1)]));
    await renderApp();
    await screen.findByText('站点1');
    expect(console.error).toHaveBeenCalledTimes(1);
    expect(vi.mocked(console.error).mock.calls[0][0]).toBe(text);
    fireEvent.click(screen.getByTitle('添加书签'));
    // Only the ten built-in categories and "新建".
    expect(document.querySelectorAll('.category-btn')).toHaveLength(10);
  });

  it('restores custom categories and ignores a stored date that does not parse', async () => {
    localStorage.setItem('customCategories', JSON.stringify([{ name: '阅读', icon: '📖', color: '#000000' }]));
    localStorage.setItem('timerStartDate', 'not a date');
    installFakeHost(withRows([]));
    await renderApp();
    await screen.findByText('还没有书签');
    expect(document.querySelector('.timer-display')).toBeNull();
    fireEvent.click(screen.getByTitle('添加书签'));
    expect(screen.getByText('阅读')).toBeTruthy();
    expect(console.error).not.toHaveBeenCalled();
  });

  it('shows the timer slot for a stored countdown target', async () => {
    localStorage.setItem('targetDate', new Date(Date.now() + 86_400_000).toISOString());
    localStorage.setItem('timerMode', 'countdown');
    installFakeHost(withRows([]));
    await renderApp();
    await screen.findByText('还没有书签');
    expect(document.querySelector('.timer-display')).not.toBeNull();
  });

  it('a failing detection is logged and changes nothing else', async () => {
    installFakeHost(
      withRows([row(1)], (call) => {
        if (call.cmd === 'detect_browsers') throw 'no registry';
        return undefined;
      }),
    );
    await renderApp();
    await screen.findByText('站点1');
    expect(console.error).toHaveBeenCalledWith('检测浏览器失败:', 'no registry');
  });

  it.each([
    ['a plain-text failure', 'unable to open database file', '数据库初始化失败: unable to open database file'],
    ['a failure with a message', null, '数据库初始化失败: '],
  ])('%s: one alert, the initialising screen stays and nothing is read', async (_name, text, alertStart) => {
    const calls: HostCall[] = [];
    if (text) {
      installFakeHost((call) => {
        calls.push(call);
        if (call.cmd === 'plugin:sql|load') throw text;
        return sqlAnswer(call);
      });
    } else {
      // An answer the page cannot decode fails with a real Error object carrying a message.
      const postMessage = async (message: string) => {
        const call = JSON.parse(message) as HostCall;
        calls.push(call);
        return call.cmd === 'plugin:sql|load' ? '{broken' : JSON.stringify({ ok: [] });
      };
      window.webkit = { messageHandlers: { [BRIDGE_NAME]: { postMessage } } };
    }
    await renderApp();
    await waitFor(() => expect(alertSpy).toHaveBeenCalledTimes(1));
    const message = String(alertSpy.mock.calls[0][0]);
    if (text) expect(message).toBe(alertStart);
    else expect(message.startsWith(alertStart) && message.length > alertStart.length && !message.endsWith('未知错误')).toBe(true);
    expect(vi.mocked(console.error).mock.calls.filter((c: unknown[]) => c[0] === '数据库初始化失败:')).toHaveLength(2);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByText('正在初始化数据库...')).toBeTruthy();
    expect(calls.some((c) => c.cmd === 'plugin:sql|select')).toBe(false);
  });
});

describe('shell', () => {
  async function ready(rows: Bookmark[], extra?: HostAnswer) {
    const calls = installFakeHost(withRows(rows, extra));
    await renderApp();
    if (rows.length) await screen.findByText(rows[0].title);
    else await screen.findByText('还没有书签');
    return calls;
  }

  it('nine presses of the layout button walk the cycle and return to "cards"', async () => {
    await ready([row(1)]);
    const expected = [
      ['轮播', '🎠', 'carousel'],
      ['时间线', '\u23F1', 'timeline'],
      ['蜂巢', '🐝', 'hexagon'],
      ['瀑布流', '🧱', 'masonry'],
      ['网格', '⊞', 'grid'],
      ['3D立方体', '🎲', 'cube'],
      ['杂志', '📰', 'magazine'],
      ['看板', '📋', 'kanban'],
      ['卡片', '🎴', 'cards'],
    ];
    for (const [label, icon, id] of expected) {
      fireEvent.click(document.querySelector('.app-actions button')!);
      const button = screen.getByTitle(`当前布局: ${label}`);
      expect(button.textContent).toBe(icon);
      expect(document.querySelector(`.bookmarks-${id}`)).not.toBeNull();
      expect(document.querySelector('.bookmark-card')!.className).toBe(
        id === 'cards' ? 'bookmark-card' : `bookmark-card bookmark-card-${id}`,
      );
    }
  });

  it('a failed load shows the banner and never the empty state', async () => {
    installFakeHost((call) => {
      if (call.cmd === 'plugin:sql|select') throw 'no such table';
      return sqlAnswer(call);
    });
    await renderApp();
    await screen.findByText('⚠️ 加载书签失败: no such table');
    const content = document.querySelector('.app-content')!;
    expect([...content.children].map((c) => c.className)).toEqual(['error-banner']);
  });

  it('keeps the dialog open on overlay clicks, closes it on Escape; the panel is dark only for "dark"', async () => {
    const removeStylesheet = installStylesheet();
    try {
      localStorage.setItem('theme', 'cyberpunk');
      await ready([]);
      const add = screen.getByTitle('添加书签');
      add.focus();
      fireEvent.click(add);
      const title = screen.getByRole('heading', { name: '添加书签' });
      const panel = title.parentElement!;
      const overlay = panel.parentElement!;
      const colours = (el: Element) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color];
      expect(colours(panel)).toEqual(['rgb(255, 255, 255)', 'rgb(17, 24, 39)']);
      expect(document.activeElement).toBe(panel.querySelector('input[name="url"]'));
      fireEvent.click(overlay);
      expect(screen.getByRole('heading', { name: '添加书签' })).toBeTruthy();
      fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(screen.queryByRole('heading', { name: '添加书签' })).toBeNull();
      expect(document.activeElement).toBe(add);

      // Picking the dark theme darkens the next dialog.
      fireEvent.click(screen.getByTitle('切换主题'));
      fireEvent.click(screen.getByText('深色'));
      await waitFor(() => expect(document.body.classList.contains('dark-theme')).toBe(true));
      fireEvent.click(add);
      expect(colours(screen.getByRole('dialog'))).toEqual(['rgb(31, 41, 55)', 'rgb(249, 250, 251)']);
    } finally {
      removeStylesheet();
    }
  });

  it('opens the project page through the URL opener and only logs a failure', async () => {
    const calls = await ready([], (call) => {
      if (call.cmd === 'plugin:opener|open_url') throw 'not allowed';
      return undefined;
    });
    fireEvent.click(document.querySelector('.github-btn')!);
    await waitFor(() => expect(console.error).toHaveBeenCalledWith('打开GitHub链接失败:', 'not allowed'));
    expect(calls.find((c) => c.cmd === 'plugin:opener|open_url')!.args).toEqual({
      url: 'https://github.com/linkhaven/linkhaven',
    });
    expect(alertSpy).not.toHaveBeenCalled();
  });

  it('does not re-render the cards when a dialog opens', async () => {
    await ready([row(1), row(2), row(3)]);
    const before = hostLineCalls.count;
    fireEvent.click(screen.getByTitle('切换主题'));
    fireEvent.click(screen.getByTitle('添加书签'));
    expect(hostLineCalls.count).toBe(before);
    // A layout change does re-render them, which shows the counter sees card renders at all.
    fireEvent.click(screen.getByTitle('当前布局: 卡片'));
    expect(hostLineCalls.count).toBe(before + 3);
  });

  it('edits through the dialog: the address is disabled, the change is saved and the list reloaded', async () => {
    const calls = await ready([{ ...row(1), description: '旧备注', preferred_browser: '/gone/browser' }]);
    fireEvent.click(screen.getByTitle('编辑'));
    expect(screen.getByRole('heading', { name: '编辑书签' })).toBeTruthy();
    const url = document.querySelector<HTMLInputElement>('input[name="url"]')!;
    expect(url.disabled).toBe(true);
    expect(url.value).toBe('https://s1.example/');
    fireEvent.change(document.querySelector('input[name="title"]')!, { target: { value: '' } });
    fireEvent.change(document.querySelector('textarea[name="description"]')!, { target: { value: '' } });
    calls.length = 0;
    fireEvent.click(screen.getByText('更新'));
    await waitFor(() => expect(screen.queryByRole('heading', { name: '编辑书签' })).toBeNull());
    expect(calls[0].args).toMatchObject({
      query:
        'UPDATE bookmarks SET title = ?, category = ?, description = ?, preferred_browser = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?',
      values: ['https://s1.example/', '工作', '', null, 1],
    });
    expect(calls[1].cmd).toBe('plugin:sql|select');
  });

  it('an address stored already keeps the dialog open with its entries, names the stored bookmark and offers its editor', async () => {
    await ready([row(1), row(2)], (call) => {
      if (String(call.args.query ?? '').startsWith('INSERT INTO bookmarks')) throw 'UNIQUE constraint failed: bookmarks.url';
      return undefined;
    });
    fireEvent.click(screen.getByTitle('添加书签'));
    fireEvent.change(document.querySelector('input[name="url"]')!, { target: { value: 'https://s2.example/' } });
    fireEvent.change(document.querySelector('input[name="title"]')!, { target: { value: '重复' } });
    fireEvent.click(screen.getByText('添加'));
    const said = '添加书签失败: 这个网址已经收藏过了「站点2」编辑已有书签';
    await waitFor(() => expect(document.querySelector('.error-banner')?.textContent).toBe(`⚠️ ${said}`));
    expect(screen.getByRole('alert').textContent).toBe(said);
    expect(console.error).toHaveBeenCalledWith('UNIQUE constraint failed: bookmarks.url');
    expect(screen.getByRole('heading', { name: '添加书签' })).toBeTruthy();
    expect(document.querySelector<HTMLInputElement>('input[name="title"]')!.value).toBe('重复');

    // The dialog's button turns it into the stored bookmark's editor.
    fireEvent.click(screen.getByRole('alert').querySelector('button')!);
    expect(screen.getByRole('heading', { name: '编辑书签' })).toBeTruthy();
    expect(document.querySelector<HTMLInputElement>('input[name="title"]')!.value).toBe('站点2');
    expect(screen.queryByRole('alert')).toBeNull();

    // Closed, the banner's own button opens the same editor.
    fireEvent.click(screen.getByText('取消'));
    fireEvent.click(document.querySelector('.error-banner button')!);
    expect(screen.getByRole('heading', { name: '编辑书签' })).toBeTruthy();
    expect(document.querySelector<HTMLInputElement>('input[name="url"]')!.value).toBe('https://s2.example/');
  });

  it('a database that cannot be written shows its bookmarks under a banner; a failing add names the reason; a later good add clears it', async () => {
    let full = true;
    const calls = await ready([row(1)], (call) => {
      if (call.cmd === 'plugin:sql|write_check') return full ? 'database or disk is full' : null;
      // The file is set up already, so start-up writes nothing.
      const query = String(call.args.query ?? '');
      if (query.startsWith('SELECT name FROM sqlite_master')) return [{ name: 'bookmarks' }, { name: 'categories' }];
      if (query.startsWith('SELECT (SELECT COUNT(*)')) return [{ columns: 5, seeded: 1, indexed: 2 }];
      if (full && String(call.args.query ?? '').startsWith('INSERT INTO bookmarks')) throw 'database or disk is full';
      return undefined;
    });
    expect(await screen.findByText('无法保存更改: 磁盘空间不足')).toBeTruthy();
    expect(screen.getByText('站点1')).toBeTruthy();
    expect(calls.filter((c) => c.cmd === 'plugin:sql|execute')).toHaveLength(0);

    fireEvent.click(screen.getByTitle('添加书签'));
    fireEvent.change(document.querySelector('input[name="url"]')!, { target: { value: 'https://new.example/' } });
    fireEvent.click(screen.getByText('添加'));
    await waitFor(() => expect(document.querySelector('.error-banner')?.textContent).toBe('⚠️ 添加书签失败: 磁盘空间不足'));
    expect(screen.getByRole('alert').textContent).toBe('添加书签失败: 磁盘空间不足');
    expect(screen.getByText('无法保存更改: 磁盘空间不足')).toBeTruthy();

    full = false;
    fireEvent.click(screen.getByText('添加'));
    await waitFor(() => expect(screen.queryByText('无法保存更改: 磁盘空间不足')).toBeNull());
    await waitFor(() => expect(screen.queryByRole('heading', { name: '添加书签' })).toBeNull());
  });
});

describe('damaged database', () => {
  const report = {
    problem: 'database disk image is malformed',
    kept: '/cfg/backups/linkhaven-damaged-2026-12-17-101500.db',
    folder: '/cfg/backups',
    backup: { name: 'linkhaven-2026-12-16.db', createdAt: '2026-12-16 09:00:00' },
    fromBackup: 2,
    salvaged: 1,
  };

  it('shows what the start mended once, over a board that never showed the empty state', async () => {
    installFakeHost(
      withRows([row(1), row(2), row(3)], (call) =>
        call.cmd === 'check_database' ? { state: 'recovered', report } : undefined,
      ),
    );
    await renderApp();
    const dialog = await screen.findByRole('dialog', { name: '书签数据库已修复' });
    expect(dialog.textContent).toContain('已从 2026-12-16 09:00 的备份恢复了 2 个书签。');
    expect(dialog.textContent).toContain(report.kept);
    await screen.findByText('站点3');
    expect(screen.queryByText('打开备份文件夹')).toBeNull();
    fireEvent.click(screen.getByText('知道了'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('a read that finds the file damaged mends it and reads again; the empty state never shows', async () => {
    let damaged = true;
    const calls = installFakeHost((call) => {
      if (call.cmd === 'plugin:sql|select' && damaged) throw 'database disk image is malformed';
      if (call.cmd === 'check_database' && call.args.when === 'now') {
        damaged = false;
        return { state: 'recovered', report: { ...report, backup: null, fromBackup: 0, salvaged: 0 } };
      }
      if (call.cmd === 'plugin:sql|select') return [row(7)];
      return sqlAnswer(call);
    });
    await renderApp();
    const dialog = await screen.findByRole('dialog', { name: '书签数据库已损坏' });
    expect(screen.queryByText('还没有书签')).toBeNull();
    await screen.findByText('站点7');
    expect(calls.filter((c) => c.cmd === 'check_database').map((c) => c.args.when)).toEqual(['start', 'now']);
    // Nothing could be saved: the folder with the kept file is offered.
    fireEvent.click(within(dialog).getByText('打开备份文件夹'));
    await waitFor(() => expect(calls.some((c) => c.cmd === 'open_backup_folder')).toBe(true));
  });

  it('a start check that ran out of time runs in full once the board shows', async () => {
    const calls = installFakeHost(
      withRows([row(1)], (call) => (call.cmd === 'check_database' && call.args.when === 'start' ? { state: 'unfinished' } : undefined)),
    );
    await renderApp();
    await screen.findByText('站点1');
    await waitFor(() =>
      expect(calls.filter((c) => c.cmd === 'check_database').map((c) => c.args.when)).toEqual(['start', 'now']),
    );
    const firstRead = calls.findIndex((c) => c.cmd === 'plugin:sql|select');
    expect(calls.findIndex((c) => c.args.when === 'now')).toBeGreaterThan(firstRead);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
