import { useEffect, useRef, useState, type CSSProperties, type FormEvent, type MouseEvent } from 'react';
import { findDuplicate, prepareAddressKeysInSlices } from '../data/address';
import { storeCustomCategories } from '../data/preferences';
import { linkKind } from '../data/linkCheck';
import type { AddDraft } from '../data/incoming';
import { bookmarkTags, isTagTooLong, tagCounts } from '../data/tags';
import type { Bookmark, BookmarkChanges, BrowserInfo, CategoryDef, NewBookmark } from '../data/types';
import { askForCategory, BUILT_IN_CATEGORIES } from './categories';
import { PageInfoStatus } from './PageInfoStatus';
import { FailureMessage } from './FailureMessage';
import { deriveSubmission } from './submission';
import { usePageInfoFill } from './usePageInfoFill';
import { addTag, TagInput } from './TagInput';

const NO_BOOKMARKS: readonly Bookmark[] = [];

export interface BookmarkEditorProps {
  editing: Bookmark | null;
  customCategories: CategoryDef[];
  onCategoriesChange(list: CategoryDef[]): void;
  browsers: BrowserInfo[];
  onAdd(bookmark: Omit<NewBookmark, 'favicon_url'>): Promise<boolean>;
  onUpdate(id: number, changes: BookmarkChanges): Promise<boolean>;
  /** Closes the dialog and forgets the edited bookmark. */
  onClose(): void;
  /** The stored bookmarks, for the hint that a new address is probably stored already. */
  bookmarks?: readonly Bookmark[];
  /** Turns the dialog into the editor of that stored bookmark. */
  onEditExisting?(bookmark: Bookmark): void;
  /** While adding: what the fields start with (a link dropped, pasted or handed over). */
  draft?: AddDraft | null;
  /** Why the last change failed, shown in the dialog once its own save has failed. */
  failure?: { text: string | null; bookmark: Bookmark | null };
}

const BLOCK: CSSProperties = { marginBottom: '16px' };
const LABEL: CSSProperties = { display: 'block', marginBottom: '8px' };
const FIELD: CSSProperties = { width: '100%', padding: '8px', borderRadius: '4px', border: '1px solid #ddd' };
const GRID: CSSProperties = {
  display: 'grid',
  gridTemplateColumns: 'repeat(auto-fill, minmax(100px, 1fr))',
  gap: '8px',
  marginBottom: '12px',
};
const CATEGORY_BUTTON: CSSProperties = {
  padding: '8px',
  borderRadius: '8px',
  border: '1px solid #e5e7eb',
  background: 'white',
  cursor: 'pointer',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  gap: '4px',
  fontSize: '12px',
  transition: 'all 0.2s ease',
};
const NEW_BUTTON: CSSProperties = { ...CATEGORY_BUTTON, border: '2px dashed #e5e7eb', background: 'transparent' };
const ICON: CSSProperties = { fontSize: '20px' };
const HINT: CSSProperties = {
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'space-between',
  gap: '8px',
  marginTop: '8px',
  padding: '8px 12px',
  borderRadius: '6px',
  border: '1px solid #f59e0b',
  background: '#fffbeb',
  color: '#92400e',
  fontSize: '13px',
};
const HINT_TITLE: CSSProperties = { overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' };
const HINT_BUTTON: CSSProperties = {
  flex: 'none',
  padding: '4px 10px',
  borderRadius: '4px',
  border: '1px solid #f59e0b',
  background: 'white',
  color: '#92400e',
  cursor: 'pointer',
};
const BUTTON_ROW: CSSProperties = { display: 'flex', justifyContent: 'flex-end', gap: '8px' };
const CANCEL: CSSProperties = { padding: '8px 16px', borderRadius: '4px', border: '1px solid #ddd', background: 'white' };
const SUBMIT: CSSProperties = {
  padding: '8px 16px',
  borderRadius: '4px',
  border: 'none',
  background: '#667eea',
  color: '#1e1e1e',
};

/** The add/edit form. Its fields are uncontrolled: they start from the bookmark and are read once, on submit. */
export function BookmarkEditor({
  editing,
  customCategories,
  onCategoriesChange,
  browsers,
  onAdd,
  onUpdate,
  onClose,
  bookmarks = NO_BOOKMARKS,
  onEditExisting,
  draft = null,
  failure,
}: BookmarkEditorProps) {
  const start = editing ? null : draft;
  const categoryField = useRef<HTMLInputElement>(null);
  const urlField = useRef<HTMLInputElement>(null);
  const titleField = useRef<HTMLInputElement>(null);
  const descriptionField = useRef<HTMLTextAreaElement>(null);
  const [pageFields] = useState(() => ({ url: urlField, title: titleField, description: descriptionField }));
  const pageInfo = usePageInfoFill(editing?.url ?? null, pageFields);
  // The browser list may arrive after the dialog opened: the stored choice is kept as the select's
  // value, so it shows selected as soon as its entry exists, unless the user has picked another.
  const [browserChoice, setBrowserChoice] = useState(editing?.preferred_browser ?? '');
  // A save may finish after this dialog was closed (and another one opened): only the dialog that
  // asked for the save may close on its success.
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  const [duplicate, setDuplicate] = useState<Bookmark | undefined>(undefined);
  const [tags, setTags] = useState<string[]>(() => (editing ? [...bookmarkTags(editing)] : []));
  // The tag field keeps the text being typed; the save reads it from here.
  const tagDraft = useRef('');
  const knownTags = tagCounts(bookmarks);
  // The banner behind the dialog says why a save failed; the dialog says it too, where the user looks.
  const [saveFailed, setSaveFailed] = useState(false);
  // Each keystroke in the address field goes along the addresses' keys. While a new bookmark's
  // dialog waits for it, the keys are worked out in short slices, so that the first keystroke does
  // not stall on a long list.
  useEffect(() => {
    if (editing || !onEditExisting) return;
    return prepareAddressKeysInSlices(bookmarks);
  }, [bookmarks, editing, onEditExisting]);
  const checkAddress = (typed: string) => {
    if (editing || !onEditExisting) return;
    setDuplicate(findDuplicate(bookmarks, typed));
  };
  // An address that arrived from outside may be stored already: say so at once.
  const startUrl = start?.url ?? '';
  useEffect(() => {
    if (!startUrl) return;
    checkAddress(startUrl);
    // Whole, as a paste is: a public address fills the title and note the draft left empty.
    pageInfo.addressChanged(startUrl, true);
    // Only for the address the dialog opened with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startUrl]);

  const pick = (event: MouseEvent<HTMLButtonElement>, name: string) => {
    if (categoryField.current) categoryField.current.value = name;
    document.querySelectorAll('.category-btn').forEach((element) => element.classList.remove('selected'));
    event.currentTarget.classList.add('selected');
  };

  const createCategory = () => {
    const created = askForCategory((message, defaultValue) => prompt(message, defaultValue));
    if (!created) return;
    const list = [...customCategories, created];
    storeCustomCategories(list);
    onCategoriesChange(list);
    if (categoryField.current) categoryField.current.value = created.name;
  };

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // The field says why; the tag is not cut short behind the user's back.
    if (isTagTooLong(tagDraft.current)) return;
    const data = new FormData(event.currentTarget);
    const text = (name: string) => {
      const value = data.get(name);
      return typeof value === 'string' ? value : '';
    };
    const submission = deriveSubmission(
      {
        url: text('url'),
        title: text('title'),
        category: text('category'),
        description: text('description'),
        preferred_browser: text('preferred_browser'),
        // A tag still being typed is saved with the rest.
        tags: addTag(tags, tagDraft.current, knownTags) ?? tags,
      },
      editing,
    );
    setSaveFailed(false);
    const saved =
      submission.kind === 'update'
        ? await onUpdate(submission.id, submission.changes)
        : await onAdd(submission.bookmark);
    if (!open.current) return;
    if (saved) onClose();
    else setSaveFailed(true);
  };

  const categories = [...BUILT_IN_CATEGORIES, ...customCategories];
  // Only on the user's word: the check reports where an address now leads, it never rewrites it.
  const movedTo = editing && linkKind(editing.link_status) === 'moved' ? (editing.link_final_url ?? null) : null;
  const takeNewAddress = async () => {
    if (!editing || !movedTo) return;
    setSaveFailed(false);
    const saved = await onUpdate(editing.id, { url: movedTo });
    if (!open.current) return;
    if (saved) onClose();
    else setSaveFailed(true);
  };

  return (
    <form onSubmit={submit}>
      <div style={BLOCK}>
        <label style={LABEL}>网址 *</label>
        <div className="address-row">
          <input
            ref={urlField}
            type="url"
            name="url"
            aria-label="网址"
            required
            disabled={editing !== null}
            defaultValue={editing?.url ?? start?.url ?? ''}
            placeholder="https://www.example.com"
            style={{ ...FIELD, background: editing ? '#f5f5f5' : 'white' }}
            onChange={(event) => {
              checkAddress(event.target.value);
              const kind = (event.nativeEvent as InputEvent).inputType ?? '';
              pageInfo.addressChanged(event.target.value, kind === 'insertFromPaste' || kind === 'insertFromDrop');
            }}
          />
          <button type="button" className="page-info-button" onClick={pageInfo.fetchNow}>
            获取网页信息
          </button>
        </div>
        <PageInfoStatus status={pageInfo.status} offer={pageInfo.offer} onAccept={pageInfo.accept} />
        {movedTo && (
          <div className="moved-hint" role="status">
            <span className="moved-hint-text" title={movedTo}>
              已跳转到: {movedTo}
            </span>
            <button type="button" onClick={() => void takeNewAddress()}>
              改用新地址
            </button>
          </div>
        )}
        {duplicate && onEditExisting && (
          <div className="duplicate-hint" role="status" style={HINT}>
            <span style={HINT_TITLE}>可能重复: {duplicate.title}</span>
            <button type="button" style={HINT_BUTTON} onClick={() => onEditExisting(duplicate)}>
              编辑已有书签
            </button>
          </div>
        )}
      </div>
      <div style={BLOCK}>
        <label style={LABEL}>标题</label>
        <input
          ref={titleField}
          type="text"
          name="title"
          aria-label="标题"
          defaultValue={editing?.title ?? start?.title ?? ''}
          placeholder="可选"
          style={FIELD}
          onInput={() => pageInfo.typed('title')}
        />
      </div>
      <div style={BLOCK}>
        <label style={LABEL}>分类</label>
        <div style={GRID}>
          {categories.map((category, index) => (
            <button
              key={`${index}-${category.name}`}
              type="button"
              className="category-btn"
              style={CATEGORY_BUTTON}
              onClick={(event) => pick(event, category.name)}
            >
              <span style={ICON} aria-hidden="true">
                {category.icon}
              </span>
              {category.name}
            </button>
          ))}
          <button type="button" data-new-category="" style={NEW_BUTTON} onClick={createCategory}>
            <span style={ICON} aria-hidden="true">
              ➕
            </span>
            新建
          </button>
        </div>
        <input
          ref={categoryField}
          type="text"
          name="category"
          aria-label="分类"
          defaultValue={editing?.category ?? '工作'}
          placeholder="选择或输入分类"
          style={FIELD}
        />
      </div>
      <div style={BLOCK}>
        <label style={LABEL}>标签</label>
        <TagInput tags={tags} onChange={setTags} known={knownTags} draftRef={tagDraft} />
      </div>
      <div style={BLOCK}>
        <label style={LABEL}>描述</label>
        <textarea
          ref={descriptionField}
          name="description"
          aria-label="描述"
          rows={3}
          defaultValue={editing?.description ?? start?.note ?? ''}
          placeholder="可选"
          style={{ ...FIELD, resize: 'vertical' }}
          onInput={() => pageInfo.typed('description')}
        />
      </div>
      <div style={BLOCK}>
        <label style={LABEL}>
          指定浏览器{' '}
          {browsers.length > 0 && (
            <span style={{ fontSize: '12px', color: '#666' }}>（检测到 {browsers.length} 个浏览器）</span>
          )}
        </label>
        <select
          name="preferred_browser"
          aria-label="指定浏览器"
          value={browserChoice}
          onChange={(event) => setBrowserChoice(event.target.value)}
          style={{ ...FIELD, background: 'white' }}
        >
          <option value="">使用系统默认浏览器</option>
          {browsers.map((browser) => (
            <option key={browser.path} value={browser.path}>
              {browser.icon} {browser.name}
            </option>
          ))}
        </select>
      </div>
      {saveFailed && failure?.text && (
        <div className="editor-failure" role="alert">
          <FailureMessage text={failure.text} bookmark={failure.bookmark} onEditBookmark={onEditExisting} />
        </div>
      )}
      <div style={BUTTON_ROW}>
        <button type="button" style={CANCEL} onClick={onClose}>
          取消
        </button>
        <button type="submit" style={SUBMIT}>
          {editing ? '更新' : '添加'}
        </button>
      </div>
    </form>
  );
}
