import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, type HostCall } from '../data/fakeHost';
import { storedBookmark } from '../data/testBookmark';
import type { Bookmark } from '../data/types';
import { BookmarkEditor } from './BookmarkEditor';
import { mayFill, SETTLE_MS } from './usePageInfoFill';

function page(title: string, description = ''): unknown {
  const html = `<title>${title}</title><meta name="description" content="${description}">`;
  return {
    url: 'https://x.example/',
    status: 200,
    contentType: 'text/html; charset=utf-8',
    body: btoa(String.fromCharCode(...new TextEncoder().encode(html))),
    complete: true,
    truncated: false,
  };
}

// The host answers each fetch_page_info from `pages` by address; unknown addresses fail.
let calls: HostCall[];
let pages: Record<string, unknown>;
beforeEach(() => {
  vi.useFakeTimers();
  pages = {};
  calls = installFakeHost((call) => {
    if (call.cmd !== 'fetch_page_info') return null;
    const answer = pages[String(call.args.url)];
    if (!answer) throw 'dns: Could not resolve host';
    return answer;
  });
});
afterEach(() => {
  vi.useRealTimers();
  removeFakeHost();
});

const fetches = () => calls.filter((c) => c.cmd === 'fetch_page_info').map((c) => c.args);

function renderEditor(editing: Bookmark | null = null) {
  const view = render(
    <BookmarkEditor
      editing={editing}
      customCategories={[]}
      browsers={[]}
      onAdd={async () => true}
      onUpdate={async () => true}
      onClose={() => {}}
      onCategoriesChange={() => {}}
    />,
  );
  const field = <T extends HTMLInputElement | HTMLTextAreaElement>(name: string) =>
    view.container.querySelector<T>(`[name="${name}"]`)!;
  return { ...view, field };
}

// What a person's keys do: the value changes and an input event carries it.
function typeInto(element: HTMLInputElement | HTMLTextAreaElement, value: string, inputType = 'insertText') {
  fireEvent.input(element, { target: { value }, inputType });
}

async function settle(ms = SETTLE_MS) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('mayFill', () => {
  it.each([
    ['empty, untouched', '', { typed: false, filled: null }, true],
    ['holding the earlier fill', 'Old page', { typed: false, filled: 'Old page' }, true],
    ['holding text from elsewhere (opened with a title)', 'From the browser', { typed: false, filled: null }, false],
    ['typed into', 'Mine', { typed: true, filled: null }, false],
    ['emptied by the user', '', { typed: true, filled: 'Old page' }, false],
  ])('%s → %s', (_name, value, memory, expected) => {
    expect(mayFill(value, memory)).toBe(expected);
  });
});

describe('the editor fills itself', () => {
  it('asks once the typed address has settled, fills title and note, and refills after a new address', async () => {
    pages['https://one.example/'] = page('One', 'first page');
    pages['https://two.example/'] = page('Two', 'second page');
    const { field } = renderEditor();
    typeInto(field('url'), 'https://one.exampl');
    await settle(SETTLE_MS - 50);
    typeInto(field('url'), 'https://one.example/');
    await settle(SETTLE_MS - 50);
    expect(fetches()).toEqual([]);
    await settle(50);
    expect(fetches()).toEqual([{ url: 'https://one.example/', slot: 'editor', allowPrivate: false }]);
    expect(field('title').value).toBe('One');
    expect(field('description').value).toBe('first page');

    typeInto(field('url'), 'https://two.example/', 'insertFromPaste');
    await settle(0);
    expect(field('title').value).toBe('Two');
    expect(field('description').value).toBe('second page');
  });

  it('never overwrites a typed title or an emptied note; the button offers instead', async () => {
    pages['https://one.example/'] = page('One', 'first page');
    const { field } = renderEditor();
    typeInto(field('title'), 'Mine');
    typeInto(field('description'), 'x');
    typeInto(field('description'), '');
    typeInto(field('url'), 'https://one.example/', 'insertFromPaste');
    await settle(0);
    expect(fetches()).toHaveLength(1);
    expect(field('title').value).toBe('Mine');
    expect(field('description').value).toBe('');

    fireEvent.click(screen.getByText('获取网页信息'));
    await settle(0);
    expect(screen.getByText('网页标题: One')).toBeTruthy();
    fireEvent.click(screen.getAllByText('采用')[0]);
    expect(field('title').value).toBe('One');
    expect(field('description').value).toBe('');
  });

  it('fetches local-network addresses only on the button, and shows a failure without changing anything', async () => {
    pages['http://192.168.1.1/'] = page('Router');
    const { field } = renderEditor();
    typeInto(field('url'), 'http://192.168.1.1/', 'insertFromPaste');
    await settle(SETTLE_MS * 2);
    expect(fetches()).toEqual([]);
    fireEvent.click(screen.getByText('获取网页信息'));
    expect(screen.getByText('正在获取网页信息…')).toBeTruthy();
    await settle(0);
    expect(fetches()).toEqual([{ url: 'http://192.168.1.1/', slot: 'editor', allowPrivate: true }]);
    expect(field('title').value).toBe('Router');

    typeInto(field('url'), 'https://nowhere.example/', 'insertFromPaste');
    await settle(0);
    expect(screen.getByText('无法获取网页信息: 找不到该网站')).toBeTruthy();
    expect(field('title').value).toBe('Router');
  });

  it('an answer for an address that has changed since is dropped and its fetch cancelled', async () => {
    let release: (value: unknown) => void = () => {};
    calls = installFakeHost((call) => {
      if (call.cmd === 'fetch_page_info' && call.args.url === 'https://slow.example/')
        return new Promise((resolve) => (release = resolve));
      return null;
    });
    const { field } = renderEditor();
    typeInto(field('url'), 'https://slow.example/', 'insertFromPaste');
    await settle(0);
    typeInto(field('url'), 'ftp://elsewhere.example/');
    await settle(0);
    expect(calls.map((c) => c.cmd)).toEqual(['fetch_page_info', 'cancel_page_info']);
    release(page('Too late'));
    await settle(0);
    expect(field('title').value).toBe('');
    expect(screen.queryByText('正在获取网页信息…')).toBeNull();
  });

  it('while editing nothing is fetched by itself, and the button offers what differs', async () => {
    pages['https://old.example/'] = page('New title', '旧备注');
    const stored = storedBookmark(3, { title: '旧标题', url: 'https://old.example/', description: '旧备注' });
    const { field } = renderEditor(stored);
    await settle(SETTLE_MS * 2);
    expect(fetches()).toEqual([]);
    fireEvent.click(screen.getByText('获取网页信息'));
    await settle(0);
    expect(field('title').value).toBe('旧标题');
    expect(screen.getByText('网页标题: New title')).toBeTruthy();
    expect(screen.queryByText(/网页描述/)).toBeNull();
  });
});
