import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../data/fakeHost';
import { storedBookmark } from '../data/testBookmark';
import type { Bookmark } from '../data/types';
import { BookmarkCard, type BookmarkCardProps } from './BookmarkCard';
import { firstSource, forgetFaviconOutcomes, rememberFailure } from './favicon';
import { OverlayCard } from './OverlayCard';
import { hostLine } from './url';

const bookmark = (over: Partial<Bookmark> = {}) =>
  storedBookmark(7, { title: '文档', url: 'https://docs.example.com:8443/path?q=1', category: '开发', ...over });

function renderCard(props: Partial<BookmarkCardProps> = {}) {
  const handlers = { onEdit: vi.fn(), onDelete: vi.fn(), onViewNote: vi.fn() };
  const all = { bookmark: bookmark(), layout: 'cards', ...handlers, ...props };
  const view = render(<BookmarkCard {...all} />);
  return { ...view, ...handlers, card: view.container.firstElementChild as HTMLElement, props: all };
}

afterEach(() => {
  removeFakeHost();
});

describe('host line', () => {
  it.each([
    ['https://docs.example.com:8443/path?q=1', 'docs.example.com'],
    ['http://例子.测试/', 'xn--fsqu00a.xn--0zwm56d'],
    ['example.com', 'example.com'],
    ['file:///home/me/a.html', ''],
    ['not a url at all', 'not a url at all'],
  ])('%s → %j', (url, line) => {
    expect(hostLine(url)).toBe(line);
  });
});

describe('BookmarkCard', () => {
  it('draws the parts in order, with the layout class and the resting inline style', () => {
    const { card, rerender, props } = renderCard({ bookmark: bookmark({ description: '备注' }) });
    expect(card.className).toBe('bookmark-card');
    expect(card.style.transition).toBe('transform 500ms cubic-bezier(0.25, 0.46, 0.45, 0.94)');
    expect(card.style.opacity).toBe('1');
    expect(card.style.zIndex).toBe('1');
    expect(card.style.transform).toBe('');
    const content = card.querySelector('.bookmark-card-content')!;
    expect([...content.children].map((c) => c.className)).toEqual([
      'view-note-btn',
      'bookmark-card-header',
      'bookmark-card-body',
      'bookmark-card-footer',
    ]);
    expect([...card.querySelectorAll('.bookmark-actions button')].map((b) => [b.className, b.getAttribute('title'), b.textContent])).toEqual([
      ['action-btn edit-btn', '编辑', '✏️'],
      ['action-btn drag-btn', '拖动排序', '⋮⋮'],
      ['action-btn delete-btn', '删除', '🗑️'],
    ]);
    expect(card.querySelector('.bookmark-url')!.textContent).toBe('docs.example.com');
    expect(card.querySelector('.bookmark-description')!.textContent).toBe('备注');
    expect(card.querySelector('.bookmark-category')!.textContent).toBe('开发');

    const img = card.querySelector('img');
    rerender(<BookmarkCard {...props} layout="hexagon" />);
    expect(card.className).toBe('bookmark-card bookmark-card-hexagon');
    // The same image element: a layout change keeps the icon and requests nothing again.
    expect(card.querySelector('img')).toBe(img);
  });

  it('takes the drag state and transform from the sortable binding', () => {
    const setNodeRef = vi.fn();
    const setActivatorNodeRef = vi.fn();
    const onPointerDown = vi.fn();
    const { card } = renderCard({
      sortable: {
        setNodeRef,
        setActivatorNodeRef,
        attributes: { role: 'button', tabIndex: 0 },
        listeners: { onPointerDown },
        transform: 'translate3d(10px, 5px, 0) scaleX(1) scaleY(1)',
        transition: 'transform 200ms ease',
        isDragging: true,
      },
    });
    expect(card.style.transform).toBe('translate3d(10px, 5px, 0) scaleX(1) scaleY(1)');
    expect(card.style.transition).toBe('transform 200ms ease');
    expect(card.style.opacity).toBe('0.2');
    expect(card.style.zIndex).toBe('999');
    expect(card.getAttribute('role')).toBe('button');
    expect(setNodeRef).toHaveBeenCalledWith(card);
    const handle = screen.getByTitle('拖动排序');
    expect(setActivatorNodeRef).toHaveBeenCalledWith(handle);
    fireEvent.pointerDown(handle);
    expect(onPointerDown).toHaveBeenCalled();
  });

  it.each([
    ['no preferred browser', null, { cmd: 'plugin:opener|open_url', args: { url: 'https://a.example/' } }],
    [
      'a preferred browser',
      '/opt/browser',
      { cmd: 'open_with_browser', args: { url: 'https://a.example/', browserPath: '/opt/browser' } },
    ],
  ])('opens on pointer release with %s, for any button', async (_name, browser, expected) => {
    const calls = installFakeHost(() => null);
    const { card } = renderCard({ bookmark: bookmark({ url: 'https://a.example/', preferred_browser: browser }) });
    fireEvent.pointerDown(card.querySelector('.bookmark-title')!, { button: 2 });
    fireEvent.pointerUp(card.querySelector('.bookmark-title')!, { button: 2 });
    await waitFor(() => expect(calls).toEqual([expected]));
  });

  it.each([
    ['a release with no press on the card (a drag from another board)', (_card: Element) => {}],
    ['a press on the drag handle', (card: Element) => fireEvent.pointerDown(card.querySelector('.drag-btn')!)],
    ['a press that was cancelled', (card: Element) => {
      fireEvent.pointerDown(card);
      fireEvent.pointerCancel(card);
    }],
  ])('does not open on the release that follows %s', async (_name, before) => {
    const calls = installFakeHost(() => null);
    const { card } = renderCard();
    before(card);
    fireEvent.pointerUp(card.querySelector('.bookmark-title')!);
    await new Promise((r) => setTimeout(r, 10));
    expect(calls).toEqual([]);
    // The next plain press and release opens as usual.
    fireEvent.pointerDown(card);
    fireEvent.pointerUp(card);
    await waitFor(() => expect(calls).toHaveLength(1));
  });

  it('never opens from the action buttons, and the note button opens the note instead', async () => {
    const calls = installFakeHost(() => null);
    const confirmSpy = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const { card, onEdit, onViewNote, onDelete } = renderCard({ bookmark: bookmark({ description: '第一行\n第二行' }) });
    for (const title of ['编辑', '拖动排序', '删除']) {
      const button = screen.getByTitle(title);
      fireEvent.pointerDown(button);
      fireEvent.pointerUp(button);
      fireEvent.click(button);
    }
    fireEvent.pointerDown(card.querySelector('.bookmark-actions')!);
    fireEvent.pointerUp(card.querySelector('.bookmark-actions')!);
    const note = screen.getByTitle('查看备注');
    // A pointer press and release on the note button does not open the address; the note opens on
    // the click that follows, and on nothing else.
    fireEvent.pointerDown(note);
    fireEvent.pointerUp(note);
    expect(onViewNote).not.toHaveBeenCalled();
    const clickOnNote = fireEvent.click(note);
    await new Promise((r) => setTimeout(r, 10));
    expect(calls).toEqual([]);
    expect(onEdit).toHaveBeenCalledWith(expect.objectContaining({ id: 7 }));
    expect(onViewNote).toHaveBeenCalledExactlyOnceWith('第一行\n第二行');
    expect(clickOnNote).toBe(false);
    expect(onDelete).not.toHaveBeenCalled();
    expect(confirmSpy).toHaveBeenCalledWith('确定要删除 "文档" 吗？');
  });

  it.each([
    ['查看备注', 'onViewNote'],
    ['编辑', 'onEdit'],
  ] as const)('"%s" acts on a click with no pointer at all (keyboard, assistive technology, script)', async (title, handler) => {
    const calls = installFakeHost(() => null);
    const view = renderCard({ bookmark: bookmark({ description: '备注' }) });
    screen.getByTitle(title).click();
    expect(view[handler]).toHaveBeenCalledTimes(1);
    // The next pointer press on the card still opens the address: the button left no press behind.
    fireEvent.pointerDown(view.card);
    fireEvent.pointerUp(view.card);
    await waitFor(() => expect(calls).toHaveLength(1));
  });

  it('a drag that began on the handle and ends over the note button opens nothing', async () => {
    const calls = installFakeHost(() => null);
    const { card, onViewNote } = renderCard({ bookmark: bookmark({ description: '备注' }) });
    fireEvent.pointerDown(card.querySelector('.drag-btn')!);
    fireEvent.pointerUp(screen.getByTitle('查看备注'));
    // The browser sends the click to the nearest element holding both press and release: the card.
    fireEvent.click(card);
    await new Promise((r) => setTimeout(r, 10));
    expect(onViewNote).not.toHaveBeenCalled();
    expect(calls).toEqual([]);
  });

  it('puts the whole title, address and category in their titles', () => {
    const title = 'x'.repeat(3000);
    const category = '分类'.repeat(60);
    const url = `https://${'a'.repeat(200)}.example/${'p'.repeat(300)}`;
    const { card } = renderCard({ bookmark: bookmark({ title, category, url }) });
    expect(card.querySelector('.bookmark-title')!.getAttribute('title')).toBe(title);
    expect(card.querySelector('.bookmark-url')!.getAttribute('title')).toBe(url);
    expect(card.querySelector('.bookmark-category')!.getAttribute('title')).toBe(category);
  });

  it('deletes only after the confirmation is accepted', () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const { onDelete } = renderCard({ bookmark: bookmark({ title: '带 "引号" 的标题' }) });
    fireEvent.click(screen.getByTitle('删除'));
    expect(window.confirm).toHaveBeenCalledWith('确定要删除 "带 "引号" 的标题" 吗？');
    expect(onDelete).toHaveBeenCalledWith(7);
  });

  it('reports a failed open in the console and an alert with the address and the error', async () => {
    installFakeHost(() => {
      throw 'Failed to open browser: No such file or directory';
    });
    const alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const { card } = renderCard({ bookmark: bookmark({ url: 'https://a.example/', preferred_browser: '/gone' }) });
    fireEvent.pointerDown(card);
    fireEvent.pointerUp(card);
    await waitFor(() => expect(alertSpy).toHaveBeenCalledTimes(1));
    expect(alertSpy).toHaveBeenCalledWith(
      '无法打开链接: https://a.example/\n\n错误信息: Failed to open browser: No such file or directory',
    );
    expect(console.error).toHaveBeenCalledWith('打开链接失败:', 'Failed to open browser: No such file or directory');
  });

  it('has no note button and no description without a note', () => {
    const { card } = renderCard({ bookmark: bookmark({ description: '' }) });
    expect(card.querySelector('.view-note-btn')).toBeNull();
    expect(card.querySelector('.bookmark-description')).toBeNull();
  });
});

describe('FaviconImage chain', () => {
  beforeEach(() => {
    forgetFaviconOutcomes();
    // An icon a public source gave is handed to the host to keep.
    installFakeHost(() => true);
  });
  afterEach(removeFakeHost);
  const sourcesFor = (host: string) => [
    ['Kept Icon', `linkhaven://localhost/icon/${host}`],
    ['Favicon.im', `https://favicon.im/${host}?larger=true`],
    ['iowen', `https://api.iowen.cn/favicon/${host}.png`],
    ['Google Favicon API', `https://www.google.com/s2/favicons?domain=${host}&sz=128`],
    ['DuckDuckGo Icons', `https://icons.duckduckgo.com/ip3/${host}.ico`],
    ['Direct Favicon', `https://${host}/favicon.ico`],
  ];

  it('tries the kept icon and the five sources in order with a new image each, then shows the globe', () => {
    const { card } = renderCard({ bookmark: bookmark({ url: 'https://a.example/x' }) });
    const seen: Element[] = [];
    for (const [i, [label, src]] of sourcesFor('a.example').entries()) {
      const img = card.querySelector('.bookmark-favicon img')!;
      expect(img.getAttribute('src')).toBe(src);
      expect(img.getAttribute('alt')).toBe('文档');
      expect(seen).not.toContain(img);
      seen.push(img);
      fireEvent.error(img);
      expect(console.error).toHaveBeenNthCalledWith(i + 1, `Favicon源 [${label}] 加载失败:`, src);
    }
    expect(console.error).toHaveBeenCalledTimes(7);
    expect(console.error).toHaveBeenLastCalledWith('所有Favicon源都加载失败');
    const box = card.querySelector<HTMLElement>('.bookmark-favicon')!;
    expect(box.textContent).toBe('🌐');
    expect(box.style.fontSize).toBe('32px');
    expect(box.querySelector('img')).toBeNull();
  });

  it('stops at the first source that loads', () => {
    const { card } = renderCard({ bookmark: bookmark({ url: 'https://a.example/' }) });
    for (let i = 0; i < 3; i++) fireEvent.error(card.querySelector('img')!);
    const google = card.querySelector('img')!;
    fireEvent.load(google);
    expect(console.log).toHaveBeenCalledWith('✓ Favicon加载成功 [Google Favicon API]:', sourcesFor('a.example')[3][1]);
    expect(card.querySelector('img')).toBe(google);
  });

  it('asks the host once per host to keep an icon a public source gave, never one it kept already', async () => {
    const calls = installFakeHost(() => true);
    const kept = renderCard({ bookmark: bookmark({ url: 'https://k.example/' }) });
    fireEvent.load(kept.card.querySelector('img')!);
    const fetched = renderCard({ bookmark: bookmark({ url: 'https://p.example/' }) });
    fireEvent.error(fetched.card.querySelector('img')!);
    fireEvent.load(fetched.card.querySelector('img')!);
    const again = renderCard({ bookmark: bookmark({ url: 'https://p.example/b' }) });
    fireEvent.load(again.card.querySelector('img')!);
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0]).toEqual({ cmd: 'keep_icon', args: { host: 'p.example', url: sourcesFor('p.example')[1][1] } });
    // Kept: a card built afterwards starts at the kept icon.
    await waitFor(() => expect(firstSource('p.example')).toBe(0));
  });

  it('a card built again for the same host starts where the chain ended: the source that loaded, or the globe', () => {
    const first = renderCard({ bookmark: bookmark({ url: 'https://a.example/' }) });
    for (let i = 0; i < 3; i++) fireEvent.error(first.card.querySelector('img')!);
    fireEvent.load(first.card.querySelector('img')!);
    first.unmount();
    const again = renderCard({ bookmark: bookmark({ url: 'https://a.example/other' }) });
    expect(again.card.querySelector('img')!.getAttribute('src')).toBe(sourcesFor('a.example')[3][1]);

    const failing = renderCard({ bookmark: bookmark({ url: 'https://b.example/' }) });
    for (let i = 0; i < 6; i++) fireEvent.error(failing.card.querySelector('img')!);
    failing.unmount();
    vi.mocked(console.error).mockClear();
    const rebuilt = renderCard({ bookmark: bookmark({ url: 'https://b.example/' }) });
    expect(rebuilt.card.querySelector('img')).toBeNull();
    expect(rebuilt.card.querySelector('.bookmark-favicon')!.textContent).toBe('🌐');
    expect(console.error).not.toHaveBeenCalled();
    // Another host is not affected.
    const other = renderCard({ bookmark: bookmark({ url: 'https://c.example/' }) });
    expect(other.card.querySelector('img')!.getAttribute('src')).toBe(sourcesFor('c.example')[0][1]);
  });

  it('asks again for a host that failed once ten minutes have passed', () => {
    rememberFailure('d.example', 1_000_000);
    expect(firstSource('d.example', 1_000_000 + 9 * 60 * 1000)).toBeNull();
    expect(firstSource('d.example', 1_000_000 + 10 * 60 * 1000)).toBe(0);
  });

  it.each(['example.com', 'file:///tmp/a.html'])('shows the globe at once with no request for %s', (url) => {
    const { card } = renderCard({ bookmark: bookmark({ url }) });
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('.bookmark-favicon')!.textContent).toBe('🌐');
  });
});

describe('OverlayCard', () => {
  it('shows icon, title, host and category without buttons, and nothing without a bookmark', () => {
    const { container, rerender } = render(<OverlayCard bookmark={bookmark({ description: '备注' })} />);
    const card = container.firstElementChild as HTMLElement;
    expect(card.className).toBe('bookmark-card drag-overlay-card');
    expect(card.style.opacity).toBe('0.95');
    expect(card.style.transform).toBe('scale(1.05)');
    expect(card.style.boxShadow).toBe('0 20px 40px rgba(0, 0, 0, 0.2)');
    expect(card.querySelectorAll('button')).toHaveLength(0);
    expect(card.querySelector('.bookmark-description')).toBeNull();
    expect(card.querySelector('.bookmark-url')!.textContent).toBe('docs.example.com');
    expect(card.querySelector('.bookmark-category')!.textContent).toBe('开发');
    rerender(<OverlayCard bookmark={undefined} />);
    expect(container.innerHTML).toBe('');
  });
});
