import { act, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Bookmark } from '../data/types';
import { Board, type BoardHandle } from './Board';

// jsdom lays nothing out and cannot scroll: the page scrolls by moving scrollY and telling the
// listeners, everything moves up with it, and the board is as wide as the 1024 px window (three
// columns of cards).
const realScrollTo = window.scrollTo;
const realRect = Element.prototype.getBoundingClientRect;
beforeEach(() => {
  Element.prototype.getBoundingClientRect = () => DOMRect.fromRect({ x: 0, y: -window.scrollY, width: 0, height: 0 });
  Object.defineProperty(document.documentElement, 'scrollHeight', { value: 1e8, configurable: true });
  window.scrollTo = ((x: number | ScrollToOptions, y?: number) => {
    const top = typeof x === 'object' ? (x.top ?? 0) : (y ?? 0);
    Object.defineProperty(window, 'scrollY', { value: top, configurable: true });
    Object.defineProperty(window, 'pageYOffset', { value: top, configurable: true });
    window.dispatchEvent(new Event('scroll'));
  }) as typeof window.scrollTo;
  window.scrollTo(0, 0);
});
afterEach(() => {
  window.scrollTo = realScrollTo;
  Element.prototype.getBoundingClientRect = realRect;
});

const list = (n: number): Bookmark[] =>
  Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    title: `书签 ${i}`,
    url: 'no host', // the globe: no image requests
    favicon_url: null,
    category: '默认',
    description: null,
    sort_order: i,
    created_at: '2026-01-01 00:00:00',
    updated_at: '2026-01-01 00:00:00',
    preferred_browser: null,
  }));

const noop = () => {};
const titles = (root: HTMLElement) => [...root.querySelectorAll('.bookmark-title')].map((el) => el.textContent);

// Building 20,000 list entries and rendering in jsdom takes seconds on a busy machine.
describe('windowed board', { timeout: 30000 }, () => {
  it('builds the cards near the viewport only; the padding stands in for the rest of the list', () => {
    const { container } = render(
      <Board bookmarks={list(20000)} layout="cards" onEdit={noop} onDelete={noop} onViewNote={noop} />,
    );
    const board = container.querySelector<HTMLElement>('.bookmarks-cards')!;
    const built = titles(container);
    expect(built[0]).toBe('书签 0');
    expect(built.length).toBeGreaterThan(3);
    expect(built.length).toBeLessThan(100);
    // The rows after the built ones: 20,000 cards in three columns, 224 px apart.
    const rows = Math.ceil(20000 / 3);
    const builtRows = Math.ceil(built.length / 3);
    expect(board.style.paddingTop).toBe('0px');
    expect(board.style.paddingBottom).toBe(`${(rows - builtRows) * 224}px`);

    act(() => window.scrollTo(0, 224 * 1000));
    const later = titles(container);
    expect(later).toContain('书签 3000');
    expect(later).not.toContain('书签 0');
    expect(later.length).toBeLessThan(100);
  });

  it('a new board, and a board that changes layout, builds the cards in view first and the next screen in a later task', async () => {
    const bookmarks = list(20000);
    const board = (layout: string) => <Board bookmarks={bookmarks} layout={layout} onEdit={noop} onDelete={noop} onViewNote={noop} />;
    const { container, rerender } = render(board('cards'));
    // 768 px of viewport hold four rows of three.
    const first = titles(container);
    expect(first.length).toBeLessThanOrEqual(4 * 3);
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    const settled = titles(container);
    expect(settled.slice(0, first.length)).toEqual(first);
    expect(settled.length).toBeGreaterThan(first.length + 3 * 3);
    expect(settled.length).toBeLessThan(100);

    rerender(board('magazine'));
    const changed = titles(container);
    expect(changed[0]).toBe('书签 0');
    expect(changed.length).toBeLessThan(settled.length);
    await act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    const spread = titles(container);
    expect(spread.slice(0, changed.length)).toEqual(changed);
    expect(spread.length).toBeGreaterThan(changed.length);
  });

  it('a filter change builds the cards in view first and the rest in a later task; the same cards again, or an edit, rebuild nothing', async () => {
    const all = list(20000);
    const props = { layout: 'cards', onEdit: noop, onDelete: noop, onViewNote: noop };
    const wait = () => act(() => new Promise((resolve) => setTimeout(resolve, 200)));
    const { container, rerender } = render(<Board {...props} bookmarks={all} filterKey="" />);
    await wait();
    // A short result (a tag's 50 bookmarks): four rows of three in view, then the whole list.
    const tagged = all.filter((_, i) => i % 400 === 0);
    rerender(<Board {...props} bookmarks={tagged} filterKey="#a" />);
    expect(titles(container)).toEqual(tagged.slice(0, 12).map((b) => b.title));
    await wait();
    expect(titles(container)).toEqual(tagged.map((b) => b.title));
    // A keystroke that keeps the same cards, and an edit of one of them, keep the whole list built.
    rerender(<Board {...props} bookmarks={tagged} filterKey="#a " />);
    expect(titles(container)).toHaveLength(tagged.length);
    const edited = tagged.map((b, i) => (i === 40 ? { ...b, title: '改过的' } : b));
    rerender(<Board {...props} bookmarks={edited} filterKey="#a " />);
    expect(titles(container)).toEqual(edited.map((b) => b.title));
    // A long result (a category's 4,000): the cards in view, then a screen beyond them.
    const category = all.filter((_, i) => i % 5 === 0);
    rerender(<Board {...props} bookmarks={category} filterKey="工作" />);
    const inView = titles(container);
    expect(inView).toEqual(category.slice(0, inView.length).map((b) => b.title));
    expect(inView.length).toBeLessThanOrEqual(12);
    await wait();
    expect(titles(container).length).toBeGreaterThan(inView.length + 3 * 3);
  });

  it('a small list is built whole, in list order', () => {
    const { container } = render(<Board bookmarks={list(9)} layout="magazine" onEdit={noop} onDelete={noop} onViewNote={noop} />);
    expect(titles(container)).toEqual(list(9).map((b) => b.title));
  });

  it('revealIndex scrolls a card that is not built into view and resolves with its element', async () => {
    const handle = createRef<BoardHandle>();
    const { container } = render(
      <Board bookmarks={list(20000)} layout="timeline" onEdit={noop} onDelete={noop} onViewNote={noop} handle={handle} />,
    );
    expect(container.querySelector('[data-bookmark-id="15001"]')).toBeNull();
    // Not inside act: the board renders the cards a scroll brings in on a task of its own, as in the
    // web view, and act would hold that render back until its scope ends.
    const el = await handle.current!.revealIndex(15000);
    expect(el).not.toBeNull();
    expect(el!.querySelector('.bookmark-title')!.textContent).toBe('书签 15000');
    expect(container.querySelectorAll('.bookmark-card').length).toBeLessThan(100);
    await act(async () => {
      expect(await handle.current!.revealIndex(20000)).toBeNull();
    });
  });
});

describe('entrances after a filter change', () => {
  // jsdom runs no animations: every card element answers with one pretend entrance, an endless
  // animation and a transition, and records which of them were finished.
  class FakeCssAnimation {
    finished = false;
    constructor(
      readonly card: Element,
      readonly endTime: number,
    ) {}
    get effect() {
      return { getComputedTiming: () => ({ endTime: this.endTime }) };
    }
    finish() {
      this.finished = true;
    }
  }
  const animations = new Map<Element, FakeCssAnimation[]>();
  const realGetAnimations = Element.prototype.getAnimations;
  beforeEach(() => {
    animations.clear();
    (globalThis as { CSSAnimation?: unknown }).CSSAnimation = FakeCssAnimation;
    Element.prototype.getAnimations = function (this: Element) {
      if (!animations.has(this)) {
        const own = [new FakeCssAnimation(this, 500), new FakeCssAnimation(this, Infinity)];
        // Not a CSSAnimation: how a transition answers.
        const transition = { finished: false, effect: null, finish() { this.finished = true; } };
        animations.set(this, [...own, transition as unknown as FakeCssAnimation]);
      }
      return animations.get(this) as unknown as Animation[];
    };
  });
  afterEach(() => {
    delete (globalThis as { CSSAnimation?: unknown }).CSSAnimation;
    Element.prototype.getAnimations = realGetAnimations;
  });

  const entranceFinished = (container: HTMLElement, title: string) => {
    const card = [...container.querySelectorAll('.bookmark-card')].find((el) => el.querySelector('.bookmark-title')?.textContent === title)!;
    const [entrance, endless, transition] = animations.get(card) ?? [];
    // Whatever happened to the entrance, the endless animation and the transition are never cut short.
    expect(endless?.finished ?? false).toBe(false);
    expect(transition?.finished ?? false).toBe(false);
    return entrance?.finished ?? false;
  };

  it('cards that a filter change brings in show at once; a new board and a reload keep their entrance', () => {
    const all = list(12);
    const props = { layout: 'cards', onEdit: noop, onDelete: noop, onViewNote: noop };
    const { container, rerender } = render(<Board {...props} bookmarks={all.slice(0, 3)} filterKey="a" />);
    expect(entranceFinished(container, '书签 0')).toBe(false);
    // The filter widens: the cards it adds skip their entrance; the one already there is left as it was.
    rerender(<Board {...props} bookmarks={all.slice(0, 6)} filterKey="" />);
    expect(entranceFinished(container, '书签 5')).toBe(true);
    expect(entranceFinished(container, '书签 0')).toBe(false);
    // A card built later with the filter unchanged (an added bookmark) plays its entrance.
    const later = performance.now() + 1000;
    const realNow = performance.now.bind(performance);
    performance.now = () => later;
    try {
      rerender(<Board {...props} bookmarks={all.slice(0, 8)} filterKey="" />);
      expect(entranceFinished(container, '书签 7')).toBe(false);
    } finally {
      performance.now = realNow;
    }
  });
});
