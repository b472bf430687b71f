import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { rehearseEditor } from './editorRehearsal';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('the editor rehearsal', () => {
  it('leaves the page as it found it: no element, no focus moved, no listener or timer left behind', () => {
    vi.useFakeTimers();
    document.body.innerHTML = '<input id="search">';
    const search = document.getElementById('search') as HTMLInputElement;
    search.focus();
    // The page's own root is there first: React listens to the document's selection once, for every root.
    createRoot(document.createElement('div'));
    const before = document.body.innerHTML;
    const spies = [document, window].flatMap((target) => [
      [vi.spyOn(target, 'addEventListener'), 1] as const,
      [vi.spyOn(target, 'removeEventListener'), -1] as const,
    ]);
    const fetches = vi.spyOn(window, 'fetch').mockRejectedValue(new Error('no network in a rehearsal'));

    rehearseEditor();
    vi.runAllTimers();

    expect(document.body.innerHTML).toBe(before);
    expect(document.activeElement).toBe(search);
    const added = new Map<unknown, number>();
    for (const [spy, delta] of spies) for (const [type] of spy.mock.calls) added.set(type, (added.get(type) ?? 0) + delta);
    for (const [type, n] of added) expect(n, `listeners for ${String(type)}`).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(fetches).not.toHaveBeenCalled();
  });

  it('can run again, and throws nothing when the form is rendered twice in a session', () => {
    expect(() => {
      rehearseEditor();
      rehearseEditor();
    }).not.toThrow();
  });
});
