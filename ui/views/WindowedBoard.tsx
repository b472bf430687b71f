// The board container with only the cards in and near the viewport built. A library tracks the
// scroll position and picks the bands in view (the page scrolls the vertical layouts, the kanban
// row scrolls itself sideways); boardGeometry says which cards those bands hold and how much room
// the others take, so the stylesheet still places every built card where the whole list would
// put it.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type FocusEventHandler,
  type KeyboardEventHandler,
  type ReactNode,
  type Ref,
  type RefObject,
} from 'react';
import { useVirtualizer, useWindowVirtualizer } from '@tanstack/react-virtual';
import type { Bookmark } from '../data/types';
import { bandCount, bandOf, bandsInView, boardGeometry, boardWindow } from './boardGeometry';
import { finishEntrances, QUIET_ENTRANCE_MS } from './entrance';

/** What the board offers to code that moves between cards (keyboard focus, search results). */
export interface BoardHandle {
  /**
   * Scrolls until the card at list index `index` is in view and resolves with its element once it
   * is built, or with null when the index is outside the list or the card did not appear.
   */
  revealIndex(index: number): Promise<HTMLElement | null>;
}

export interface CardPlacement {
  /** Grid line and column, from 1; only the masonry layout places its cards explicitly. */
  row: number;
  column: number;
}

export interface WindowedBoardProps {
  bookmarks: readonly Bookmark[];
  layout: string;
  renderCard(bookmark: Bookmark, placement: CardPlacement | undefined): ReactNode;
  handle?: Ref<BoardHandle>;
  /** The container element, for callers that handle its events (keyboard moves between cards). */
  containerRef?: RefObject<HTMLDivElement | null>;
  onKeyDown?: KeyboardEventHandler<HTMLDivElement>;
  onFocus?: FocusEventHandler<HTMLDivElement>;
  /** Changes when the search or category filter changes: the cards that this brings in show without their entrance. */
  filterKey?: string;
  /**
   * Wraps the container, given the ids of the built cards in list order (the same array for as
   * long as the built cards stay the same).
   */
  group?(built: readonly number[], board: ReactNode): ReactNode;
}

interface Metrics {
  viewportWidth: number;
  boardWidth: number;
  /** Document offset of the container's top edge. */
  top: number;
}

const sameMetrics = (a: Metrics, b: Metrics) =>
  a.viewportWidth === b.viewportWidth && Math.abs(a.boardWidth - b.boardWidth) < 0.5 && Math.abs(a.top - b.top) < 1;

/**
 * A list this short is built whole (after a filter change, a moment after its first frame): it
 * costs little, and the board is then exactly the list.
 */
const SMALL_LIST = 60;

/** After the first frame of a new board, the cards beyond the viewport are built. */
const SPARE_DELAY_MS = 50;

/** Frames to wait for a card that was scrolled to before giving up on it. */
const REVEAL_FRAMES = 60;

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

export function WindowedBoard({
  bookmarks,
  layout,
  renderCard,
  handle,
  containerRef: outerRef,
  onKeyDown,
  onFocus,
  filterKey = '',
  group,
}: WindowedBoardProps) {
  const ownRef = useRef<HTMLDivElement>(null);
  const containerRef = outerRef ?? ownRef;
  const [metrics, setMetrics] = useState<Metrics>(() => ({ viewportWidth: window.innerWidth, boardWidth: 0, top: 0 }));

  const readMetrics = useCallback(() => {
    const el = containerRef.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    // Before the first layout (and in a document that lays nothing out) the board is as wide as
    // the window; the real width follows as soon as it is known.
    const next = { viewportWidth: window.innerWidth, boardWidth: rect.width || window.innerWidth, top: rect.top + window.scrollY };
    setMetrics((prev) => (sameMetrics(prev, next) ? prev : next));
  }, [containerRef]);

  // The board's offset moves when something above it changes height (the error banner, the
  // header's timer), so it is read again after every render; the width changes with the window.
  useLayoutEffect(readMetrics);
  useEffect(() => {
    const el = containerRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(readMetrics);
    observer.observe(el);
    return () => observer.disconnect();
  }, [containerRef, readMetrics]);

  const geometry = useMemo(
    () => boardGeometry(layout, { viewportWidth: metrics.viewportWidth, boardWidth: metrics.boardWidth }),
    [layout, metrics.viewportWidth, metrics.boardWidth],
  );
  const count = bookmarks.length;
  const bands = bandCount(geometry, count);
  const vertical = geometry.axis === 'vertical';
  const short = count <= SMALL_LIST;
  const estimateSize = useCallback(() => geometry.pitch, [geometry.pitch]);

  // A filter change that brings other cards is the answer to a press or a keystroke: its first
  // frame builds only the cards in view, whatever the list's length, and the rest follow in a later
  // task. A change that leaves the same cards (an early keystroke of a word), and an edit of the
  // list under the same filter, rebuild nothing and so wait for nothing.
  const [view, setView] = useState({ key: filterKey, list: bookmarks, fresh: false });
  let current = view;
  if (view.key !== filterKey || view.list !== bookmarks) {
    current = { key: filterKey, list: bookmarks, fresh: view.key !== filterKey && view.list !== bookmarks ? true : view.fresh };
    setView(current);
  }
  const fresh = current.fresh;
  const whole = short && !fresh;

  // One screen of built cards before and after the visible ones: a short scroll or a drag's
  // auto-scroll reaches cards that are already there. A new board, every layout change and every
  // filter change first build only what is in view and add the rest in a later task, so the first
  // frame costs what a short list costs.
  const [spareLayout, setSpareLayout] = useState<string | null>(null);
  const spare = spareLayout === layout && !fresh;
  useEffect(() => {
    if (whole || spare) return;
    const timer = setTimeout(() => {
      setSpareLayout(layout);
      setView((last) => (last.fresh ? { ...last, fresh: false } : last));
    }, SPARE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [whole, spare, layout, filterKey]);
  const page = useWindowVirtualizer({
    count: vertical ? bands : 0,
    estimateSize,
    overscan: spare ? Math.max(1, Math.ceil(window.innerHeight / geometry.pitch)) : 0,
    scrollMargin: metrics.top + geometry.padStart,
    enabled: vertical && !short,
    // The cards a scroll brings into view are built already (the spare screen around the view); the
    // ones it brings near are rendered on a task after the frame instead of holding it back.
    useFlushSync: false,
  });
  const row = useVirtualizer({
    count: vertical ? 0 : bands,
    horizontal: true,
    getScrollElement: () => containerRef.current,
    estimateSize,
    paddingStart: geometry.padStart,
    overscan: spare ? Math.max(1, Math.ceil(metrics.boardWidth / geometry.pitch)) : 0,
    enabled: !vertical && !short,
    useFlushSync: false,
  });
  const scroller = vertical ? page : row;

  // The library keeps sizes it has worked out; a layout with another band length starts afresh.
  useLayoutEffect(() => {
    if (short) return;
    page.measure();
    row.measure();
  }, [geometry.pitch, page, row, short]);

  let first = 0;
  let last = bands - 1;
  if (short && fresh) {
    // No scroller follows a short list: the bands in view are worked out from the scroll position.
    const el = containerRef.current;
    const [from, to] = vertical
      ? bandsInView(geometry, count, window.scrollY - metrics.top, window.innerHeight)
      : bandsInView(geometry, count, el?.scrollLeft ?? 0, metrics.boardWidth);
    first = from;
    last = to;
  } else if (!short) {
    const visible = scroller.getVirtualItems();
    first = visible.length === 0 ? 0 : visible[0].index;
    last = visible.length > 0 ? visible[visible.length - 1].index : Math.min(bands - 1, 2);
  }
  const built = boardWindow(geometry, count, first, last);
  const builtIds = useSameIds(built.indices, bookmarks);

  // Cards built shortly after a filter change (in this render, or in the next few as the page's
  // height and scroll position settle to the new list) skip their entrance; see entrance.ts.
  const quiet = useRef({ key: filterKey, until: 0, ids: new Set<number>() });
  if (quiet.current.key !== filterKey) {
    quiet.current.key = filterKey;
    quiet.current.until = performance.now() + QUIET_ENTRANCE_MS;
  }
  useLayoutEffect(() => {
    const q = quiet.current;
    const ids = new Set(built.indices.map((index) => Number(bookmarks[index].id)));
    const el = containerRef.current;
    if (el && performance.now() < q.until) {
      const fresh = [...el.querySelectorAll<HTMLElement>(':scope > [data-bookmark-id]')].filter(
        (card) => !q.ids.has(Number(card.dataset.bookmarkId)),
      );
      finishEntrances(fresh);
    }
    q.ids = ids;
  });

  const state = useRef({ geometry, count, bookmarks, scroller, vertical });
  state.current = { geometry, count, bookmarks, scroller, vertical };
  useImperativeHandle(
    handle,
    () => ({
      async revealIndex(index: number) {
        const { geometry: g, count: n, bookmarks: list, scroller: s } = state.current;
        if (!Number.isInteger(index) || index < 0 || index >= n) return null;
        const id = Number(list[index].id);
        const find = () => containerRef.current?.querySelector<HTMLElement>(`[data-bookmark-id="${id}"]`) ?? null;
        if (!find()) s.scrollToIndex(bandOf(g, n, index), { align: 'auto' });
        for (let i = 0; i < REVEAL_FRAMES && !find(); i++) await nextFrame();
        const el = find();
        el?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
        return el;
      },
    }),
    [containerRef],
  );

  const style: CSSProperties | undefined = vertical
    ? { paddingTop: geometry.padStart + built.before, paddingBottom: geometry.padEnd + built.after }
    : undefined;
  const board = (
    <div ref={containerRef} className={`bookmarks-${layout}`} style={style} onKeyDown={onKeyDown} onFocus={onFocus}>
      {!vertical && built.before > 0 && <Spacer length={built.before - geometry.gap} />}
      {built.indices.map((index, k) => renderCard(bookmarks[index], built.placement?.[k]))}
      {!vertical && built.after > 0 && <Spacer length={built.after - geometry.gap} />}
    </div>
  );
  return group ? group(builtIds, board) : board;
}

/**
 * The ids of the records at these indices; the array of the last render while they are the same
 * ids, so that whatever is keyed on it (the sortable group) sees no change when a render builds
 * the same cards.
 */
function useSameIds(indices: readonly number[], list: readonly Bookmark[]): readonly number[] {
  const last = useRef<readonly number[]>([]);
  const prev = last.current;
  let same = prev.length === indices.length;
  for (let k = 0; same && k < indices.length; k++) same = prev[k] === list[indices[k]].id;
  if (!same) last.current = indices.map((index) => list[index].id);
  return last.current;
}

/** Room for the cards of the kanban row that are not built; the row's gap follows it. */
function Spacer({ length }: { length: number }) {
  return <div className="board-spacer" aria-hidden="true" style={{ flex: `0 0 ${length}px`, width: length, minWidth: length }} />;
}
