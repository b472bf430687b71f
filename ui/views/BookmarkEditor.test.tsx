import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Bookmark, CategoryDef } from '../data/types';
import { installStylesheet } from '../styles/testStylesheet';
import { BookmarkEditor, type BookmarkEditorProps } from './BookmarkEditor';
import { askForCategory } from './categories';
import { NoteViewer } from './NoteViewer';
import { deriveSubmission, type EditorFields } from './submission';

const stored: Bookmark = {
  id: 3,
  title: '旧标题',
  url: 'https://old.example/',
  favicon_url: '',
  category: '学习',
  description: '旧备注',
  sort_order: 0,
  created_at: '',
  updated_at: '',
  preferred_browser: '/usr/bin/b',
};

const fields = (over: Partial<EditorFields>): EditorFields => ({
  url: 'https://new.example/',
  title: '',
  category: '',
  description: '',
  preferred_browser: '',
  ...over,
});

describe('deriveSubmission', () => {
  it.each([
    [
      'add, empty title and category',
      fields({}),
      null,
      { kind: 'add', bookmark: { url: 'https://new.example/', title: 'https://new.example/', category: '默认', description: '', preferred_browser: undefined } },
    ],
    [
      'add, texts as typed, browser chosen',
      fields({ title: ' 标题 ', category: '  ', description: ' x ', preferred_browser: '/opt/b' }),
      null,
      { kind: 'add', bookmark: { url: 'https://new.example/', title: ' 标题 ', category: '  ', description: ' x ', preferred_browser: '/opt/b' } },
    ],
    [
      'edit, emptied title takes the stored address; system default names the key without a value',
      fields({ url: '', title: '', category: '工作', description: '' }),
      stored,
      { kind: 'update', id: 3, changes: { title: 'https://old.example/', category: '工作', description: '', preferred_browser: undefined } },
    ],
  ])('%s', (_name, input, editing, expected) => {
    const result = deriveSubmission(input, editing);
    expect(result).toEqual(expected);
    if (result.kind === 'update') {
      expect(Object.keys(result.changes).sort()).toEqual(['category', 'description', 'preferred_browser', 'title']);
    }
  });
});

describe('askForCategory', () => {
  it.each([
    ['name cancelled', [null], null],
    ['name only white space', ['   '], null],
    ['icon and colour cancelled', [' 阅读 ', null, null], { name: '阅读', icon: '📁', color: '#3b82f6' }],
    ['icon and colour emptied', ['阅读', '', ''], { name: '阅读', icon: '📁', color: '#3b82f6' }],
    ['all given, icon and colour not trimmed', ['阅读', ' 📖', 'red '], { name: '阅读', icon: ' 📖', color: 'red ' }],
  ])('%s', (_name, answers, expected) => {
    const asked: Array<[string, string | undefined]> = [];
    const queue = [...answers];
    const result = askForCategory((message, defaultValue) => {
      asked.push([message, defaultValue]);
      return queue.shift() as string | null;
    });
    expect(result).toEqual(expected);
    expect(asked).toEqual(
      [
        ['输入新分类名称:', undefined],
        ['输入分类图标 (emoji):', '📁'],
        ['输入分类颜色 (hex):', '#3b82f6'],
      ].slice(0, answers.length),
    );
  });
});

function renderEditor(props: Partial<BookmarkEditorProps> = {}) {
  const handlers = {
    onAdd: vi.fn(async () => true),
    onUpdate: vi.fn(async () => true),
    onClose: vi.fn(),
    onCategoriesChange: vi.fn(),
  };
  const all: BookmarkEditorProps = { editing: null, customCategories: [], browsers: [], ...handlers, ...props };
  const view = render(<BookmarkEditor {...all} />);
  const field = <T extends HTMLElement>(name: string) => view.container.querySelector<T>(`[name="${name}"]`)!;
  return { ...view, ...handlers, field, props: all };
}

beforeEach(() => localStorage.clear());

describe('BookmarkEditor', () => {
  it('starts an add with empty fields and "工作", ten built-ins plus custom ones and "新建"', () => {
    const custom: CategoryDef[] = [{ name: '工作', icon: '🧰', color: '#000000' }];
    const { field, container } = renderEditor({ customCategories: custom });
    expect(field<HTMLInputElement>('url').disabled).toBe(false);
    expect(field<HTMLInputElement>('url').style.background).toBe('white');
    expect(field<HTMLInputElement>('category').value).toBe('工作');
    const names = [...container.querySelectorAll('.category-btn')].map((b) => b.textContent);
    expect(names).toEqual(['💼工作', '📚学习', '🎮娱乐', '💬社交', '🛒购物', '📰新闻', '🔧工具', '🎨设计', '💻开发', '📌其他', '🧰工作']);
    expect(container.querySelectorAll('.selected')).toHaveLength(0);
    expect(screen.getByText('新建').className).toBe('');
    expect(screen.getByText('添加')).toBeTruthy();
    expect([...container.querySelectorAll('label')].map((l) => l.textContent)).toEqual([
      '网址 *',
      '标题',
      '分类',
      '标签',
      '描述',
      '指定浏览器 ',
    ]);
    expect(screen.queryByText(/检测到/)).toBeNull();
    expect([...field<HTMLSelectElement>('preferred_browser').options].map((o) => o.text)).toEqual(['使用系统默认浏览器']);
  });

  it('marks only the clicked category button and writes its name; typing does not move the mark', () => {
    const { field, container } = renderEditor();
    fireEvent.click(screen.getByText('学习'));
    fireEvent.click(screen.getByText('开发'));
    expect(field<HTMLInputElement>('category').value).toBe('开发');
    expect([...container.querySelectorAll('.selected')].map((b) => b.textContent)).toEqual(['💻开发']);
    fireEvent.change(field('category'), { target: { value: '学习' } });
    expect([...container.querySelectorAll('.selected')].map((b) => b.textContent)).toEqual(['💻开发']);
  });

  it('creates a category through the prompts, stores the whole list and fills the field', () => {
    const existing: CategoryDef[] = [{ name: '阅读', icon: '📖', color: '#111111' }];
    vi.spyOn(window, 'prompt').mockReturnValueOnce(' 音乐 ').mockReturnValueOnce(null).mockReturnValueOnce('#ff0000');
    const { field, onCategoriesChange } = renderEditor({ customCategories: existing });
    fireEvent.click(screen.getByText('新建'));
    const expected = [...existing, { name: '音乐', icon: '📁', color: '#ff0000' }];
    expect(onCategoriesChange).toHaveBeenCalledWith(expected);
    expect(localStorage.getItem('customCategories')).toBe(
      '[{"name":"阅读","icon":"📖","color":"#111111"},{"name":"音乐","icon":"📁","color":"#ff0000"}]',
    );
    expect(field<HTMLInputElement>('category').value).toBe('音乐');
  });

  it('creates nothing when the name prompt is cancelled', () => {
    vi.spyOn(window, 'prompt').mockReturnValue(null);
    const { onCategoriesChange } = renderEditor();
    fireEvent.click(screen.getByText('新建'));
    expect(window.prompt).toHaveBeenCalledTimes(1);
    expect(onCategoriesChange).not.toHaveBeenCalled();
    expect(localStorage.getItem('customCategories')).toBeNull();
  });

  it('edits: fields from the bookmark, address disabled, browser list with its count, unknown path shows the default', async () => {
    const browsers = [
      { name: 'Firefox', path: '/usr/bin/firefox', icon: '🦊' },
      { name: 'Chromium', path: '/usr/bin/chromium', icon: '🌐' },
    ];
    const { field, onUpdate, onClose } = renderEditor({ editing: stored, browsers });
    expect(field<HTMLInputElement>('url').disabled).toBe(true);
    expect(field<HTMLInputElement>('url').style.background).toBe('rgb(245, 245, 245)');
    expect(field<HTMLInputElement>('title').value).toBe('旧标题');
    expect(field<HTMLInputElement>('category').value).toBe('学习');
    expect(field<HTMLTextAreaElement>('description').value).toBe('旧备注');
    expect(screen.getByText('（检测到 2 个浏览器）')).toBeTruthy();
    const select = field<HTMLSelectElement>('preferred_browser');
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ['', '使用系统默认浏览器'],
      ['/usr/bin/firefox', '🦊 Firefox'],
      ['/usr/bin/chromium', '🌐 Chromium'],
    ]);
    expect(select.value).toBe('');
    fireEvent.click(screen.getByText('更新'));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onUpdate).toHaveBeenCalledWith(3, {
      title: '旧标题',
      category: '学习',
      description: '旧备注',
      preferred_browser: undefined,
    });
  });

  it('stays open with the entries when saving fails, and closes on success', async () => {
    const onAdd = vi.fn(async () => false);
    const { field, onClose } = renderEditor({ onAdd });
    fireEvent.change(field('url'), { target: { value: 'https://dup.example/' } });
    fireEvent.change(field('title'), { target: { value: '标题' } });
    fireEvent.click(screen.getByText('添加'));
    await waitFor(() => expect(onAdd).toHaveBeenCalledTimes(1));
    expect(onAdd).toHaveBeenCalledWith({
      url: 'https://dup.example/',
      title: '标题',
      category: '工作',
      description: '',
      preferred_browser: undefined,
    });
    expect(onClose).not.toHaveBeenCalled();
    expect(field<HTMLInputElement>('title').value).toBe('标题');
    onAdd.mockResolvedValue(true);
    fireEvent.click(screen.getByText('添加'));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
  });
  it('saves the tag still being typed with the chosen ones; one over 64 characters holds the save back and says why', async () => {
    const { field, container, onAdd } = renderEditor();
    const tagField = screen.getByLabelText<HTMLInputElement>('标签');
    fireEvent.change(field('url'), { target: { value: 'https://tagged.example/' } });
    // A paste of several: each one before a comma (either kind) becomes a chip, the rest stays typed.
    fireEvent.change(tagField, { target: { value: 'rust，web, ja' } });
    expect([...container.querySelectorAll('.tag-input-chip')].map((chip) => chip.textContent)).toEqual(['#rust×', '#web×']);
    expect(tagField.value).toBe(' ja');
    fireEvent.change(tagField, { target: { value: 'x'.repeat(65) } });
    expect(screen.getByRole('alert').textContent).toBe('标签最多 64 个字符');
    fireEvent.click(screen.getByText('添加'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onAdd).not.toHaveBeenCalled();
    fireEvent.change(tagField, { target: { value: 'java' } });
    fireEvent.click(screen.getByText('添加'));
    await waitFor(() => expect(onAdd).toHaveBeenCalledTimes(1));
    expect(onAdd).toHaveBeenCalledWith(expect.objectContaining({ url: 'https://tagged.example/', tags: ['rust', 'web', 'java'] }));
  });

  it.each([
    ['keeps the stored browser once the list arrives', null, '/usr/bin/b'],
    ['keeps the choice the user made before the list arrived', '', undefined],
  ])('%s', async (_name, userChoice, saved) => {
    const { field, rerender, props, onUpdate } = renderEditor({ editing: stored, browsers: [] });
    const select = field<HTMLSelectElement>('preferred_browser');
    expect(select.value).toBe('');
    if (userChoice !== null) fireEvent.change(select, { target: { value: userChoice } });
    rerender(<BookmarkEditor {...props} browsers={[{ name: 'B', path: '/usr/bin/b', icon: '🌐' }]} />);
    expect(select.value).toBe(saved ?? '');
    fireEvent.click(screen.getByText('更新'));
    await waitFor(() => expect(onUpdate).toHaveBeenCalledTimes(1));
    expect(onUpdate).toHaveBeenCalledWith(3, expect.objectContaining({ preferred_browser: saved }));
  });

  it('a save that finishes after the dialog was closed does not close anything', async () => {
    let finish!: (saved: boolean) => void;
    const onUpdate = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)));
    const { onClose, unmount } = renderEditor({ editing: stored, onUpdate });
    fireEvent.click(screen.getByText('更新'));
    await waitFor(() => expect(onUpdate).toHaveBeenCalledTimes(1));
    unmount();
    finish(true);
    await new Promise((r) => setTimeout(r, 10));
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('duplicate hint', () => {
  const docs: Bookmark = { ...stored, id: 7, title: '文档首页', url: 'https://example.com/docs' };

  it('names the stored bookmark while the typed address is the same place, and offers its editor', () => {
    const onEditExisting = vi.fn();
    const { field, onAdd } = renderEditor({ bookmarks: [stored, docs], onEditExisting });
    const url = field<HTMLInputElement>('url');
    fireEvent.change(url, { target: { value: 'HTTPS://WWW.example.com:443/docs/#top' } });
    const hint = () => document.querySelector('.duplicate-hint');
    expect(hint()?.textContent).toBe('可能重复: 文档首页编辑已有书签');
    fireEvent.change(url, { target: { value: 'https://example.com/docs/more' } });
    expect(hint()).toBeNull();
    fireEvent.change(url, { target: { value: 'https://example.com/docs/' } });
    fireEvent.click(screen.getByText('编辑已有书签'));
    expect(onEditExisting).toHaveBeenCalledWith(docs);
    // Saving the new one stays possible; the database decides about exact duplicates.
    fireEvent.submit(url.form!);
    expect(onAdd).toHaveBeenCalledWith(expect.objectContaining({ url: 'https://example.com/docs/' }));
  });
});

describe('NoteViewer', () => {
  it('shows the note literally, confirms the copy without waiting, and closes', () => {
    const writeText = vi.fn(() => new Promise<void>(() => {}));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const alertSpy = vi.spyOn(window, 'alert').mockImplementation(() => {});
    const onClose = vi.fn();
    const note = '第一行\n<b>不是标签</b>';
    const { container } = render(<NoteViewer text={note} onClose={onClose} />);
    const box = container.firstElementChild!.firstElementChild as HTMLElement;
    expect(box.textContent).toBe(note);
    expect(box.style.whiteSpace).toBe('pre-wrap');
    fireEvent.click(screen.getByText('📋 复制备注'));
    expect(writeText).toHaveBeenCalledWith(note);
    expect(alertSpy).toHaveBeenCalledWith('备注已复制到剪贴板');
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('关闭'));
    expect(onClose).toHaveBeenCalled();
  });

  // The note's surface and the close button follow the theme on the page; the copy button does not.
  it.each([
    ['dark', 'rgb(55, 65, 81)', ['rgb(55, 65, 81)', 'rgb(249, 250, 251)']],
    ['light', 'rgb(249, 250, 251)', ['rgb(255, 255, 255)', 'rgb(17, 24, 39)']],
    ['ocean', 'rgb(249, 250, 251)', ['rgb(255, 255, 255)', 'rgb(17, 24, 39)']],
  ])('under %s the note and "关闭" take their colours', (theme, noteBackground, closeColours) => {
    const removeStylesheet = installStylesheet();
    document.body.className = `${theme}-theme`;
    try {
      const { container } = render(<NoteViewer text="备注" onClose={() => {}} />);
      const box = container.firstElementChild!.firstElementChild!;
      expect(getComputedStyle(box).backgroundColor).toBe(noteBackground);
      const close = getComputedStyle(screen.getByText('关闭'));
      expect([close.backgroundColor, close.color]).toEqual(closeColours);
      expect(getComputedStyle(screen.getByText('📋 复制备注')).backgroundColor).toBe('rgb(255, 255, 255)');
    } finally {
      document.body.className = '';
      removeStylesheet();
    }
  });
});
