import { useEffect, useRef, type KeyboardEvent } from 'react';
import { countText } from '../data/search';

export interface SearchFieldProps {
  query: string;
  onQueryChange(query: string): void;
  /** The count is shown only while a search or a category filter hides something. */
  filtering: boolean;
  shown: number;
  total: number;
  /** "/" and Ctrl+F reach the field only while no dialog is open. */
  shortcutsEnabled: boolean;
  /** Hands focus to the board: after Escape has cleared the text, or by Enter or arrow down. */
  onLeave(cleared: boolean): void;
  /** The field has the focus, and has lost it. */
  onFocus?(): void;
  onBlur?(): void;
}

/** Whether a key press lands in something the user types into, where "/" is just a character. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

export function SearchField({
  query,
  onQueryChange,
  filtering,
  shown,
  total,
  shortcutsEnabled,
  onLeave,
  onFocus,
  onBlur,
}: SearchFieldProps) {
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!shortcutsEnabled) return;
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (event.defaultPrevented || event.isComposing) return;
      const findKey = (event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === 'f';
      const slash = event.key === '/' && !event.ctrlKey && !event.metaKey && !event.altKey && !isTypingTarget(event.target);
      if (!findKey && !slash) return;
      event.preventDefault();
      input.current?.focus();
      input.current?.select();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, [shortcutsEnabled]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      onQueryChange('');
      onLeave(true);
    } else if ((event.key === 'Enter' || event.key === 'ArrowDown') && shown > 0) {
      event.preventDefault();
      onLeave(false);
    }
  };

  return (
    <div className="search-box" role="search">
      <span className="search-icon" aria-hidden="true">
        🔍
      </span>
      <input
        ref={input}
        className="search-input"
        type="text"
        value={query}
        placeholder="搜索书签…"
        aria-label="搜索书签"
        spellCheck={false}
        autoComplete="off"
        onChange={(event) => onQueryChange(event.target.value)}
        onKeyDown={onKeyDown}
        onFocus={onFocus}
        onBlur={onBlur}
      />
      {filtering && (
        <span className="search-count" aria-live="polite">
          {countText(shown, total)}
        </span>
      )}
      {query !== '' && (
        <button
          type="button"
          className="search-clear"
          title="清除搜索"
          aria-label="清除搜索"
          onClick={() => {
            onQueryChange('');
            input.current?.focus();
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}
