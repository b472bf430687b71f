// The board's ordering as App uses it: the dragged id for the overlay, the drag handlers for the
// sortable context, and the header's sort-by-category action.
import { useCallback, useMemo, useRef, useState } from 'react';
import type { BookmarkId, Ordering } from '../views/boardOrdering';
import { createOrderingActions, type OrderingStore } from './orderingActions';

export type { OrderingStore } from './orderingActions';

export function useOrdering(store: OrderingStore): Ordering {
  const [activeId, setActiveId] = useState<BookmarkId | null>(null);
  // The handlers read the store through a ref so they stay the same functions across renders; the
  // board's memoised cards then do not re-render because a handler changed.
  const storeRef = useRef(store);
  storeRef.current = store;
  const actions = useMemo(() => createOrderingActions(() => storeRef.current), []);

  const handleDragStart = useCallback((event: { active: { id: string | number } }) => {
    setActiveId(Number(event.active.id));
  }, []);

  const handleDragEnd = useCallback(
    (event: { active: { id: string | number }; over: { id: string | number } | null }) => {
      setActiveId(null);
      void actions.drop(event.active.id, event.over?.id);
    },
    [actions],
  );

  const handleSortByCategory = useCallback(() => actions.sortByCategory(), [actions]);

  return { activeId, handleDragStart, handleDragEnd, handleSortByCategory };
}
