import { act, fireEvent, render } from '@testing-library/react';
import { memo, useState, type ComponentProps, type ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../data/fakeHost';
import type { Bookmark, SortOrderEntry } from '../data/types';

// Counts how often each card body renders, keeping the real body and its memo comparison.
const bodyRenders = vi.hoisted(() => new Map<number, number>());
vi.mock('./BookmarkCard', async (importOriginal) => {
  const real = await importOriginal<typeof import('./BookmarkCard')>();
  const Inner = (real.BookmarkCard as unknown as { type: (p: ComponentProps<typeof real.BookmarkCard>) => ReactElement })
    .type;
  const Counting = memo(function Counting(props: ComponentProps<typeof real.BookmarkCard>) {
    bodyRenders.set(props.bookmark.id, (bodyRenders.get(props.bookmark.id) ?? 0) + 1);
    return <Inner {...props} />;
  });
  return { ...real, BookmarkCard: Counting };
});

// The ids the sortable group was last given, keeping the real group.
const groupItems = vi.hoisted(() => ({ last: [] as readonly unknown[] }));
vi.mock('@dnd-kit/sortable', async (importOriginal) => {
  const real = await importOriginal<typeof import('@dnd-kit/sortable')>();
  function RecordingContext(props: ComponentProps<typeof real.SortableContext>) {
    groupItems.last = props.items;
    return <real.SortableContext {...props} />;
  }
  return { ...real, SortableContext: RecordingContext };
});

const written: SortOrderEntry[][] = [];

import { useOrdering } from '../app/ordering';
import { Board } from './Board';
import { IdList } from './SortableBoard';

// jsdom lays nothing out: give every card a place in a five-column grid of 100 px squares with
// 20 px gaps, from its position among its siblings, so the drag facility has real rectangles.
const COLUMNS = 5;
const CELL = 120;
function gridRect(this: Element): DOMRect {
  if (this.classList.contains('bookmark-card') && !this.classList.contains('drag-overlay-card')) {
    const index = Array.prototype.indexOf.call(this.parentElement?.children ?? [], this);
    const left = (index % COLUMNS) * CELL;
    const top = Math.floor(index / COLUMNS) * CELL;
    return DOMRect.fromRect({ x: left, y: top, width: 100, height: 100 });
  }
  // The overlay is fixed-positioned at the dragged card's start rectangle by inline style.
  const fixed = (this.classList.contains('drag-overlay-card') ? this.parentElement : this) as HTMLElement | null;
  if (fixed?.style?.position === 'fixed') {
    const px = (v: string) => parseFloat(v) || 0;
    return DOMRect.fromRect({
      x: px(fixed.style.left),
      y: px(fixed.style.top),
      width: px(fixed.style.width),
      height: px(fixed.style.height),
    });
  }
  return DOMRect.fromRect({ x: 0, y: 0, width: 1000, height: 1000 });
}

function bookmark(id: number): Bookmark {
  return {
    id,
    title: `书签 ${id}`,
    url: 'not a url', // no host: the icon is the globe and no image loads in the test
    favicon_url: null,
    category: '默认',
    description: null,
    sort_order: id - 1,
    created_at: '2026-01-01 00:00:00',
    updated_at: '2026-01-01 00:00:00',
    preferred_browser: null,
  };
}

const noop = () => {};
function Harness({ initial, loading = false }: { initial: Bookmark[]; loading?: boolean }) {
  const [bookmarks, setBookmarks] = useState(initial);
  const ordering = useOrdering({
    bookmarks,
    loadBookmarks: async () => {},
    reorder: async (change) => {
      const next = change(bookmarks);
      if (!next) return;
      setBookmarks(next);
      written.push(next.map((b) => ({ id: b.id, sort_order: b.sort_order })));
    },
    storeOrder: async () => {},
  });
  // As the shell does during a reload: the board gives way to the loading screen.
  if (loading) return <div className="loading-container">加载中...</div>;
  return (
    <Board
      bookmarks={bookmarks}
      layout="grid"
      onEdit={noop}
      onDelete={noop}
      onViewNote={noop}
      ordering={ordering}
    />
  );
}

const cardIds = (root: HTMLElement) =>
  [...root.querySelectorAll('.bookmarks-grid > .bookmark-card')].map((el) => el.querySelector('h3')!.textContent);

function pointer(type: string, target: EventTarget, x: number, y: number) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  Object.defineProperty(event, 'isPrimary', { value: true });
  Object.defineProperty(event, 'pointerId', { value: 1 });
  act(() => void target.dispatchEvent(event));
}

let restoreRect: () => void;
beforeEach(() => {
  bodyRenders.clear();
  written.length = 0;
  const original = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = gridRect;
  restoreRect = () => (Element.prototype.getBoundingClientRect = original);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
  restoreRect();
  removeFakeHost();
});

const opened = (calls: { cmd: string }[]) =>
  calls.filter((c) => c.cmd === 'plugin:opener|open_url' || c.cmd === 'open_with_browser');

describe('sortable board', () => {
  it('re-renders only the dragged card and the cards it displaces, then drops into the new order', async () => {
    const list = Array.from({ length: 40 }, (_, i) => bookmark(i + 1));
    const { container } = render(<Harness initial={list} />);
    const first = container.querySelector('.bookmark-card')!;
    const handle = first.querySelector('.drag-btn')!;
    expect(first.getAttribute('role')).toBe('group');
    expect(first.getAttribute('aria-roledescription')).toBe('书签');
    expect(first.getAttribute('tabindex')).toBe('0');
    bodyRenders.clear();

    // Press in the handle of card 1 (centre 50,50) and move past the 10 px activation distance.
    pointer('pointerdown', handle, 50, 50);
    pointer('pointermove', document, 56, 56); // about 8.5 px: still only pressed
    expect(container.querySelector('.drag-overlay-card')).toBeNull();
    pointer('pointermove', document, 62, 50);
    expect(container.ownerDocument.querySelector('.drag-overlay-card')).not.toBeNull();
    expect(first.getAttribute('style')).toContain('opacity: 0.2');

    // Over the centre of card 3 (290,50): cards 2 and 3 shift one place back.
    pointer('pointermove', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(50));
    const cards = [...container.querySelectorAll<HTMLElement>('.bookmarks-grid > .bookmark-card')];
    expect(cards[1].style.transform).toBe('translate3d(-120px, 0px, 0) scaleX(1) scaleY(1)');
    expect(cards[2].style.transform).toBe('translate3d(-120px, 0px, 0) scaleX(1) scaleY(1)');
    expect(cards[0].style.transform).toBe('translate3d(240px, 0px, 0) scaleX(1) scaleY(1)');
    expect(cards[3].style.transform).toBe('');
    expect(cards[1].style.transition).toBe('transform 200ms ease');
    const touched = [...bodyRenders.keys()].sort((a, b) => a - b);
    expect(touched).toEqual([1, 2, 3]);

    pointer('pointerup', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(400));
    expect(cardIds(container).slice(0, 4)).toEqual(['书签 2', '书签 3', '书签 1', '书签 4']);
    expect(written).toHaveLength(1);
    expect(written[0].slice(0, 4)).toEqual([
      { id: 2, sort_order: 0 },
      { id: 3, sort_order: 1 },
      { id: 1, sort_order: 2 },
      { id: 4, sort_order: 3 },
    ]);
    expect(written[0]).toHaveLength(40);
  });

  it.each([
    { name: 'a release within 10 px', end: (h: Element) => pointer('pointerup', h.ownerDocument, 58, 55) },
    {
      name: 'Escape during a drag',
      end: () => {
        pointer('pointermove', document, 290, 50);
        act(() => void fireEvent.keyDown(document, { key: 'Escape', code: 'Escape' }));
        pointer('pointerup', document, 290, 50);
      },
    },
  ])('$name changes nothing and writes nothing', async ({ end }) => {
    const list = Array.from({ length: 6 }, (_, i) => bookmark(i + 1));
    const { container } = render(<Harness initial={list} />);
    const handle = container.querySelector('.bookmark-card .drag-btn')!;
    pointer('pointerdown', handle, 50, 50);
    pointer('pointermove', document, 58, 55);
    end(handle);
    await act(async () => void vi.advanceTimersByTime(400));
    expect(cardIds(container)).toEqual(list.map((b) => b.title));
    expect(written).toEqual([]);
  });
  it('a release over a card ends the drag with the drop and opens nothing; a plain press and release opens', async () => {
    const calls = installFakeHost(() => null);
    const list = Array.from({ length: 6 }, (_, i) => bookmark(i + 1));
    const { container } = render(<Harness initial={list} />);
    const card = (n: number) => container.querySelectorAll('.bookmarks-grid > .bookmark-card')[n];
    pointer('pointerdown', card(0).querySelector('.drag-btn')!, 50, 50);
    pointer('pointermove', document, 62, 50);
    pointer('pointermove', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(50));
    pointer('pointerup', card(2).querySelector('.bookmark-title')!, 290, 50);
    await act(async () => void vi.advanceTimersByTime(400));
    expect(cardIds(container).slice(0, 3)).toEqual(['书签 2', '书签 3', '书签 1']);
    expect(opened(calls)).toEqual([]);

    pointer('pointerdown', card(1), 170, 50);
    pointer('pointerup', card(1), 170, 50);
    await act(async () => void vi.advanceTimersByTime(10));
    expect(opened(calls)).toEqual([{ cmd: 'plugin:opener|open_url', args: { url: 'not a url' } }]);
  });

  it('a drag whose board is replaced by the loading screen and a fresh list ends with nothing', async () => {
    const calls = installFakeHost(() => null);
    const list = Array.from({ length: 6 }, (_, i) => bookmark(i + 1));
    const { container, rerender } = render(<Harness initial={list} />);
    pointer('pointerdown', container.querySelector('.bookmark-card .drag-btn')!, 50, 50);
    pointer('pointermove', document, 62, 50);
    pointer('pointermove', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(50));

    rerender(<Harness initial={list} loading />);
    const reloaded = [bookmark(5), bookmark(6), bookmark(1), bookmark(2)];
    rerender(<Harness key="reloaded" initial={reloaded} />);
    pointer('pointermove', document, 300, 60);
    const under = container.querySelectorAll('.bookmarks-grid > .bookmark-card')[2];
    pointer('pointerup', under, 290, 50);
    await act(async () => void vi.advanceTimersByTime(400));

    expect(cardIds(container)).toEqual(reloaded.map((b) => b.title));
    expect(written).toEqual([]);
    expect(opened(calls)).toEqual([]);
    expect(container.ownerDocument.querySelector('.drag-overlay-card')).toBeNull();
  });

  it('gives the sortable group only the built cards between drags, and the whole list during one', async () => {
    const list = Array.from({ length: 3000 }, (_, i) => bookmark(i + 1));
    const { container, rerender } = render(<Harness initial={list} />);
    await act(async () => void vi.advanceTimersByTime(100));
    const builtIds = () =>
      [...container.querySelectorAll<HTMLElement>('.bookmarks-grid > .bookmark-card')].map((el) => Number(el.dataset.bookmarkId));
    expect(builtIds().length).toBeGreaterThan(0);
    expect(builtIds().length).toBeLessThan(list.length);
    expect([...groupItems.last]).toEqual(builtIds());

    pointer('pointerdown', container.querySelector('.bookmark-card .drag-btn')!, 50, 50);
    pointer('pointermove', document, 62, 50);
    expect([...groupItems.last]).toEqual(list.map((b) => b.id));
    pointer('pointermove', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(50));
    pointer('pointerup', document, 290, 50);
    await act(async () => void vi.advanceTimersByTime(400));
    expect(builtIds().slice(0, 3)).toEqual([2, 3, 1]);
    expect(written[0]).toHaveLength(list.length);
    expect([...groupItems.last]).toEqual(builtIds());

    // A new list (a bookmark added in front) gives the group the new built cards.
    rerender(<Harness key="added" initial={[bookmark(4000), ...list]} />);
    await act(async () => void vi.advanceTimersByTime(100));
    expect(builtIds()[0]).toBe(4000);
    expect([...groupItems.last]).toEqual(builtIds());
  });

  describe('by keyboard', () => {
    const key = (target: Element | Document, code: string) =>
      act(() => void fireEvent.keyDown(target, { key: code === 'Space' ? ' ' : code, code }));
    const settle = () => act(async () => void vi.advanceTimersByTime(400));
    const spoken = () => document.querySelector('[id^="DndLiveRegion"]')?.textContent ?? '';

    it.each([
      { name: 'Space, three arrows right, Space moves the card three places', last: 'Space', order: [2, 3, 4, 1, 5, 6] },
      { name: 'Escape puts the card back and writes nothing', last: 'Escape', order: [1, 2, 3, 4, 5, 6] },
    ])('$name', async ({ last, order }) => {
      const list = Array.from({ length: 6 }, (_, i) => bookmark(i + 1));
      const { container } = render(<Harness initial={list} />);
      const first = container.querySelector<HTMLElement>('.bookmarks-grid > .bookmark-card')!;
      first.focus();
      key(first, 'Space');
      await act(async () => void vi.advanceTimersByTime(10));
      expect(container.ownerDocument.querySelector('.drag-overlay-card')).not.toBeNull();
      expect(spoken()).toContain('已拿起 书签 1，位置 1 / 6');
      for (let i = 0; i < 3; i++) {
        key(document.activeElement ?? document, 'ArrowRight');
        await act(async () => void vi.advanceTimersByTime(50));
      }
      expect(spoken()).toContain('书签 1 移到位置 4 / 6');
      key(document.activeElement ?? document, last);
      await settle();
      expect(cardIds(container)).toEqual(order.map((n) => `书签 ${n}`));
      expect(written).toEqual(last === 'Space' ? [order.map((id, i) => ({ id, sort_order: i }))] : []);
      expect(spoken()).toContain(last === 'Space' ? '已放下 书签 1，位置 4 / 6' : '已取消拖动，书签 1 回到位置 1 / 6');
      expect(container.ownerDocument.querySelector('.drag-overlay-card')).toBeNull();
    });

    it('Enter on a card opens it instead of picking it up', async () => {
      const calls = installFakeHost(() => null);
      const { container } = render(<Harness initial={[bookmark(1), bookmark(2)]} />);
      const first = container.querySelector<HTMLElement>('.bookmarks-grid > .bookmark-card')!;
      key(first, 'Enter');
      await settle();
      expect(container.ownerDocument.querySelector('.drag-overlay-card')).toBeNull();
      expect(opened(calls)).toHaveLength(1);
    });
  });
});

describe('the sortable group’s id list', () => {
  it('keeps its kind through map and gives slices that read, spread and join as plain arrays', () => {
    const ids = new IdList();
    for (const id of [5, 3, 9, 1, 7]) ids.push(id);
    // The group maps the list it is given; its copy must slice lazily too.
    const mapped = ids.map((id) => id);
    expect(mapped).toBeInstanceOf(IdList);
    for (const list of [ids, mapped]) {
      const from = list.slice(list.indexOf(9));
      expect(Array.isArray(from)).toBe(true);
      expect(from.length).toBe(3);
      expect([...from]).toEqual([9, 1, 7]);
      expect(from.includes(1)).toBe(true);
      expect(from.filter((id) => id > 1)).toEqual([9, 7]);
      // How the library queues ids to measure: one list joined onto another.
      expect([2].concat(from)).toEqual([2, 9, 1, 7]);
      expect(list.slice(1, 3)).toEqual([3, 9]);
    }
    // A whole copy is a plain array the caller may change without touching the list.
    const copy = ids.slice();
    copy.splice(0, 1);
    expect(copy).toEqual([3, 9, 1, 7]);
    expect([...ids]).toEqual([5, 3, 9, 1, 7]);
  });
});
