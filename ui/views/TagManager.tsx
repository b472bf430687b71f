import { useMemo, useState } from 'react';
import { foldText } from '../data/fold';
import { normaliseTag, isTagTooLong, MAX_TAG_LENGTH, tagKey, type TagCount } from '../data/tags';

export interface TagManagerProps {
  tags: readonly TagCount[];
  /** The tag the board is filtered by, if any. */
  selected: string | null;
  /** Filters the board by the tag (or clears that filter) and closes the dialog. */
  onShow(key: string): void;
  /** Renames (or merges) a tag; resolves false when nothing was stored. */
  onRename(fromKey: string, to: string): Promise<boolean>;
  onDelete(key: string): Promise<boolean>;
  onClose(): void;
}

export function deleteTagQuestion(tag: TagCount): string {
  return `确定要从 ${tag.count} 个书签上删除标签 "${tag.name}" 吗？`;
}

/** What a rename would do: nothing, a plain rename, a merge into another tag, or an error text. */
export function renamePlan(
  tags: readonly TagCount[],
  from: TagCount,
  text: string,
): { kind: 'none' } | { kind: 'rename' | 'merge'; name: string; into?: TagCount } | { kind: 'error'; message: string } {
  if (isTagTooLong(text)) return { kind: 'error', message: `标签最多 ${MAX_TAG_LENGTH} 个字符` };
  const name = normaliseTag(text);
  if (name === null) return { kind: 'error', message: '标签不能为空' };
  if (name === from.name) return { kind: 'none' };
  const key = tagKey(name);
  const into = key === from.key ? undefined : tags.find((tag) => tag.key === key);
  return into ? { kind: 'merge', name, into } : { kind: 'rename', name };
}

/** Every tag with its count; rename (onto an existing tag: merge) and delete, each one stored at once. */
export function TagManager({ tags, selected, onShow, onRename, onDelete, onClose }: TagManagerProps) {
  const [filter, setFilter] = useState('');
  const [editing, setEditing] = useState<string | null>(null);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const shown = useMemo(() => {
    const wanted = foldText(filter.trim());
    return wanted === '' ? tags : tags.filter((tag) => tag.key.includes(wanted));
  }, [tags, filter]);
  const editedTag = editing === null ? undefined : tags.find((tag) => tag.key === editing);
  const plan = editedTag ? renamePlan(tags, editedTag, text) : null;

  const save = async () => {
    if (!editedTag || !plan) return;
    if (plan.kind === 'none') {
      setEditing(null);
      return;
    }
    if (plan.kind === 'error') return;
    setBusy(true);
    const saved = await onRename(editedTag.key, plan.name);
    setBusy(false);
    if (saved) setEditing(null);
  };

  const remove = async (tag: TagCount) => {
    if (!confirm(deleteTagQuestion(tag))) return;
    setBusy(true);
    await onDelete(tag.key);
    setBusy(false);
  };

  return (
    <div className="tag-manager">
      <input
        type="text"
        className="tag-manager-filter panel-control"
        placeholder={`在 ${tags.length} 个标签中查找…`}
        aria-label="查找标签"
        value={filter}
        onChange={(event) => setFilter(event.target.value)}
      />
      {tags.length === 0 ? (
        <p className="tag-manager-empty">还没有标签。在编辑书签时添加。</p>
      ) : (
        <ul className="tag-manager-list">
          {shown.map((tag) => (
            <li key={tag.key} className="tag-manager-row" data-tag={tag.key}>
              {editing === tag.key ? (
                <form
                  className="tag-manager-edit"
                  onSubmit={(event) => {
                    event.preventDefault();
                    void save();
                  }}
                >
                  <input
                    className="tag-manager-name-field panel-control"
                    aria-label={`标签 ${tag.name} 的新名称`}
                    value={text}
                    autoFocus
                    onChange={(event) => setText(event.target.value)}
                    onKeyDown={(event) => {
                      if (event.key === 'Escape') {
                        event.preventDefault();
                        event.stopPropagation();
                        setEditing(null);
                      }
                    }}
                  />
                  <button type="submit" className="transfer-btn transfer-btn-primary" disabled={busy || plan?.kind === 'error'}>
                    {plan?.kind === 'merge' ? '合并' : '保存'}
                  </button>
                  <button type="button" className="transfer-btn" disabled={busy} onClick={() => setEditing(null)}>
                    取消
                  </button>
                  {plan?.kind === 'merge' && plan.into && (
                    <span className="tag-manager-hint">
                      将合并到已有标签 #{plan.into.name}（{plan.into.count} 个书签）
                    </span>
                  )}
                  {plan?.kind === 'error' && <span className="tag-manager-hint tag-manager-error">{plan.message}</span>}
                </form>
              ) : (
                <>
                  <button
                    type="button"
                    className={tag.key === selected ? 'tag-manager-name selected' : 'tag-manager-name'}
                    title={tag.key === selected ? '显示全部书签' : `只看标签 #${tag.name}`}
                    onClick={() => onShow(tag.key)}
                  >
                    #{tag.name}
                  </button>
                  <span className="tag-manager-count">{tag.count}</span>
                  <button
                    type="button"
                    className="transfer-btn tag-manager-rename"
                    disabled={busy}
                    onClick={() => {
                      setEditing(tag.key);
                      setText(tag.name);
                    }}
                  >
                    重命名
                  </button>
                  <button type="button" className="transfer-btn tag-manager-delete" disabled={busy} onClick={() => void remove(tag)}>
                    删除
                  </button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      <div className="transfer-footer">
        <button type="button" className="transfer-btn" disabled={busy} onClick={onClose}>
          关闭
        </button>
      </div>
    </div>
  );
}
