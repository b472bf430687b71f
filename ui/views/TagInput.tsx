import { useMemo, useState, type KeyboardEvent } from 'react';
import { completeTag, isTagTooLong, MAX_TAG_LENGTH, normaliseTag, tagKey, type TagCount } from '../data/tags';

export interface TagInputProps {
  tags: readonly string[];
  onChange(tags: string[]): void;
  /** The tags in use, most used first: the completion's source. */
  known: readonly TagCount[];
  /**
   * Holds the text not yet turned into a tag, for the editor to save with the rest. The text itself
   * is this field's own state: a keystroke in it re-renders the field and its suggestions, not the
   * whole editor.
   */
  draftRef: { current: string };
}

/** Keys that end a tag: Enter, space and the two commas (a Chinese input method's own keys aside). */
const ENDS_TAG = new Set(['Enter', ' ', ',', '，']);

/**
 * Adds `text` to `tags` unless it is empty, too long or there already; an existing tag's spelling
 * wins over the typed one, so "JS" typed where "js" is in use adds "js".
 */
export function addTag(tags: readonly string[], text: string, known: readonly TagCount[]): string[] | null {
  const tag = normaliseTag(text);
  if (tag === null || isTagTooLong(text)) return null;
  const key = tagKey(tag);
  if (tags.some((existing) => tagKey(existing) === key)) return [...tags];
  return [...tags, known.find((entry) => entry.key === key)?.name ?? tag];
}

export function TagInput({ tags, onChange, known, draftRef }: TagInputProps) {
  const [draft, setDraft] = useState(() => draftRef.current);
  const onDraftChange = (text: string) => {
    draftRef.current = text;
    setDraft(text);
  };
  const [highlight, setHighlight] = useState(-1);
  const [focused, setFocused] = useState(false);
  const suggestions = useMemo(
    () => (focused && draft.trim() !== '' ? completeTag(known, draft, tags) : []),
    [focused, draft, known, tags],
  );
  const tooLong = isTagTooLong(draft);

  const commit = (text: string) => {
    const next = addTag(tags, text, known);
    if (next === null) return;
    onChange(next);
    onDraftChange('');
    setHighlight(-1);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === 'ArrowDown' && suggestions.length > 0) {
      event.preventDefault();
      setHighlight((i) => (i + 1) % suggestions.length);
    } else if (event.key === 'ArrowUp' && suggestions.length > 0) {
      event.preventDefault();
      setHighlight((i) => (i <= 0 ? suggestions.length - 1 : i - 1));
    } else if (event.key === 'Escape' && suggestions.length > 0) {
      // Closes the completion, not the dialog.
      event.preventDefault();
      event.stopPropagation();
      setFocused(false);
    } else if (ENDS_TAG.has(event.key)) {
      // Never submits the form: Enter here means "this tag is done".
      if (event.key === 'Enter' && draft.trim() === '' && highlight < 0) return;
      event.preventDefault();
      commit(highlight >= 0 && suggestions[highlight] ? suggestions[highlight].name : draft);
    } else if (event.key === 'Backspace' && draft === '' && tags.length > 0) {
      event.preventDefault();
      onChange(tags.slice(0, -1));
    }
  };

  return (
    <div className="tag-input">
      <div className="tag-input-box">
        {tags.map((tag) => (
          <span key={tagKey(tag)} className="tag-input-chip">
            #{tag}
            <button
              type="button"
              className="tag-input-remove"
              title={`移除标签 ${tag}`}
              aria-label={`移除标签 ${tag}`}
              onClick={() => onChange(tags.filter((other) => other !== tag))}
            >
              ×
            </button>
          </span>
        ))}
        <input
          type="text"
          className="tag-input-field"
          aria-label="标签"
          value={draft}
          placeholder={tags.length === 0 ? '输入标签，回车、空格或逗号添加' : ''}
          autoComplete="off"
          spellCheck={false}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onChange={(event) => {
            // A pasted "a, b，c" becomes three tags; the text after the last comma stays typed.
            const parts = event.target.value.split(/[,，]/u);
            if (parts.length > 1) {
              let next = [...tags];
              for (const part of parts.slice(0, -1)) next = addTag(next, part, known) ?? next;
              onChange(next);
            }
            onDraftChange(parts[parts.length - 1]);
            setHighlight(-1);
            setFocused(true);
          }}
          onKeyDown={onKeyDown}
        />
      </div>
      {tooLong && (
        <div className="tag-input-error" role="alert">
          标签最多 {MAX_TAG_LENGTH} 个字符
        </div>
      )}
      {suggestions.length > 0 && (
        <ul className="tag-suggestions" role="listbox" aria-label="已有标签">
          {suggestions.map((entry, i) => (
            <li
              key={entry.key}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? 'tag-suggestion active' : 'tag-suggestion'}
              // Taken before the field's blur closes the list.
              onMouseDown={(event) => {
                event.preventDefault();
                commit(entry.name);
              }}
            >
              <span>#{entry.name}</span>
              <span className="tag-suggestion-count">{entry.count}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
