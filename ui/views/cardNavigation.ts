// Where an arrow key takes the focus on the board. Every layout is a different arrangement of the
// same list (rows, columns, a zigzag, a magazine page), so the rule works on the cards' resting
// boxes as laid out, not on list positions: the move goes to the card the user sees in that
// direction.

export interface CardBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type CardMove = 'left' | 'right' | 'up' | 'down' | 'first' | 'last';

const MOVES: Record<string, CardMove> = {
  ArrowLeft: 'left',
  ArrowRight: 'right',
  ArrowUp: 'up',
  ArrowDown: 'down',
  Home: 'first',
  End: 'last',
};

/** The move a key asks for, or null for any other key. */
export function cardMoveForKey(key: string): CardMove | null {
  return MOVES[key] ?? null;
}

interface Placed {
  index: number;
  cx: number;
  cy: number;
  box: CardBox;
}

const place = (box: CardBox, index: number): Placed => ({
  index,
  cx: box.left + box.width / 2,
  cy: box.top + box.height / 2,
  box,
});

/** Two cards share a row when their centres are less than half the smaller height apart. */
const sameRow = (a: Placed, b: Placed) => Math.abs(a.cy - b.cy) < Math.min(a.box.height, b.box.height) / 2;

const overlapsHorizontally = (a: Placed, b: Placed) =>
  b.box.left < a.box.left + a.box.width && b.box.left + b.box.width > a.box.left;

/** The candidate with the smallest score; a tie goes to the earlier card in the list. */
function best(candidates: Placed[], score: (p: Placed) => number): Placed | undefined {
  let winner: Placed | undefined;
  let winnerScore = Infinity;
  for (const candidate of candidates) {
    const s = score(candidate);
    if (s < winnerScore || (s === winnerScore && winner && candidate.index < winner.index)) {
      winner = candidate;
      winnerScore = s;
    }
  }
  return winner;
}

/** The cards of the nearest row beyond `from` (below when `down`), or none. */
function nextRow(from: Placed, cards: Placed[], down: boolean): Placed[] {
  const beyond = cards.filter((c) => c.index !== from.index && !sameRow(from, c) && (down ? c.cy > from.cy : c.cy < from.cy));
  const nearest = best(beyond, (c) => (down ? c.cy : -c.cy));
  return nearest ? beyond.filter((c) => sameRow(nearest, c)) : [];
}

/**
 * The index the focus moves to from card `from`, given every card's box by list index (undefined
 * for a card that is not laid out). Left and right stay in the row and continue at the far end of
 * the next (or previous) row; up and down go to the nearest row in that direction, preferring the
 * cards standing over or under this one. With nowhere to go the focus stays.
 */
export function nextCardIndex(boxes: readonly (CardBox | undefined)[], from: number, move: CardMove): number {
  const cards: Placed[] = [];
  boxes.forEach((box, index) => {
    if (box) cards.push(place(box, index));
  });
  if (cards.length === 0) return from;
  if (move === 'first') return cards[0].index;
  if (move === 'last') return cards[cards.length - 1].index;
  const current = cards.find((c) => c.index === from);
  if (!current) return cards[0].index;

  if (move === 'left' || move === 'right') {
    const sign = move === 'right' ? 1 : -1;
    const inRow = cards.filter((c) => c.index !== from && sameRow(current, c) && (c.cx - current.cx) * sign > 0);
    const near = best(inRow, (c) => Math.abs(c.cx - current.cx));
    if (near) return near.index;
    const row = nextRow(current, cards, move === 'right');
    const wrap = best(row, (c) => c.cx * sign);
    return wrap ? wrap.index : from;
  }

  // Cards standing over or under this one come first, however far; a card beside a tall one
  // (a magazine page's large card) is not "below" it just because its centre is lower.
  const down = move === 'down';
  const over = nextRow(current, cards.filter((c) => overlapsHorizontally(current, c)), down);
  const row = over.length > 0 ? over : nextRow(current, cards, down);
  const target = best(row, (c) => Math.abs(c.cx - current.cx));
  return target ? target.index : from;
}
