// Reordering the board by keyboard, and what a screen reader hears while a card moves, by pointer or
// by keyboard. The card itself takes the keys (it is the one element Tab reaches); the drag handle
// inside it stays a pointer target only.
import {
  KeyboardSensor,
  type Announcements,
  type KeyboardCodes,
  type KeyboardSensorOptions,
  type ScreenReaderInstructions,
  type UniqueIdentifier,
} from '@dnd-kit/core';
import { sortableKeyboardCoordinates } from '@dnd-kit/sortable';
import type { KeyboardEvent } from 'react';
import type { Bookmark } from '../data/types';

/** Enter on a card opens it, so only Space picks a card up; both drop it, Escape puts it back. */
export const KEYBOARD_CODES: KeyboardCodes = {
  start: ['Space'],
  cancel: ['Escape'],
  end: ['Space', 'Enter'],
};

let keyboardDrag = false;

/** True while a card is carried by keyboard: the board's own arrow keys must leave it alone. */
export function keyboardDragActive(): boolean {
  return keyboardDrag;
}

export function setKeyboardDrag(active: boolean): void {
  keyboardDrag = active;
}

/**
 * The library's keyboard sensor, started from the card element rather than from the drag handle:
 * the handle is not a Tab stop (the card is, with its actions reached from it), and a key pressed
 * on one of the card's buttons belongs to that button.
 */
export class CardKeyboardSensor extends KeyboardSensor {
  static activators = [
    {
      eventName: 'onKeyDown' as const,
      handler: (
        event: KeyboardEvent,
        { keyboardCodes = KEYBOARD_CODES, onActivation }: KeyboardSensorOptions,
        { active }: { active: { node: { current: HTMLElement | null } } },
      ) => {
        const native = event.nativeEvent;
        if (!keyboardCodes.start.includes(native.code) || native.isComposing) return false;
        if (native.altKey || native.ctrlKey || native.metaKey) return false;
        if (event.target !== active.node.current) return false;
        event.preventDefault();
        setKeyboardDrag(true);
        onActivation?.({ event: native });
        return true;
      },
    },
  ];
}

/** Arrow keys move to the neighbouring card as laid out, whatever the layout's arrangement. */
export const KEYBOARD_OPTIONS: KeyboardSensorOptions = {
  keyboardCodes: KEYBOARD_CODES,
  coordinateGetter: sortableKeyboardCoordinates,
};

export const SCREEN_READER_INSTRUCTIONS: ScreenReaderInstructions = {
  draggable: '按空格键拿起书签，用方向键移动，再按空格键放下，按 Esc 键取消。按回车键打开，按 E 编辑，按 Delete 删除。',
};

/** The Chinese texts read while a card moves; positions count from 1 over the whole board. */
export function dragAnnouncements(bookmarks: readonly Bookmark[]): Announcements {
  const total = bookmarks.length;
  const position = (id: UniqueIdentifier) => bookmarks.findIndex((bookmark) => bookmark.id === Number(id)) + 1;
  const title = (id: UniqueIdentifier) => bookmarks.find((bookmark) => bookmark.id === Number(id))?.title ?? '书签';
  // Only a change of place is news: the drag begins over the card's own place, and a pointer
  // reports the same place many times while it moves within one card.
  let lastOver: UniqueIdentifier | null | undefined;
  return {
    onDragStart: ({ active }) => {
      lastOver = active.id;
      return `已拿起 ${title(active.id)}，位置 ${position(active.id)} / ${total}`;
    },
    onDragOver: ({ active, over }) => {
      const place = over?.id ?? null;
      if (place === lastOver) return undefined;
      lastOver = place;
      return over ? `${title(active.id)} 移到位置 ${position(over.id)} / ${total}` : `${title(active.id)} 不在可放下的位置`;
    },
    onDragEnd: ({ active, over }) =>
      over
        ? `已放下 ${title(active.id)}，位置 ${position(over.id)} / ${total}`
        : `已放下 ${title(active.id)}，位置没有改变`,
    onDragCancel: ({ active }) => `已取消拖动，${title(active.id)} 回到位置 ${position(active.id)} / ${total}`,
  };
}
