import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { PageTitleRow } from '../data/database';
import { installFakeHost, removeFakeHost } from '../data/fakeHost';
import { storedBookmark } from '../data/testBookmark';
import { BULK_PARALLEL, useBulkTitles } from './bulkTitles';

function page(title: string): unknown {
  const html = `<title>${title}</title><meta name=description content="about ${title}">`;
  return { url: 'http://x/', status: 200, contentType: 'text/html', body: btoa(html), complete: true, truncated: false };
}

afterEach(removeFakeHost);

describe('bulk titles', () => {
  it('fetches only bare titles, a few at a time, and after "停止" asks for nothing more but keeps what it read', async () => {
    const answers = new Map<string, (value: unknown) => void>();
    const calls = installFakeHost((call) => {
      if (call.cmd !== 'fetch_page_info') return null;
      return new Promise((resolve) => answers.set(String(call.args.url), resolve));
    });
    const list = [
      ...Array.from({ length: 6 }, (_, i) => storedBookmark(i + 1, { title: `http://bare${i + 1}.example/`, url: `http://bare${i + 1}.example/` })),
      storedBookmark(7, { title: '有标题', url: 'http://titled.example/' }),
      storedBookmark(8, { title: 'mailto:a@b.example', url: 'mailto:a@b.example' }),
    ];
    const record = vi.fn(async (rows: PageTitleRow[]) => rows.length);
    const { result } = renderHook(() => useBulkTitles(record));

    act(() => result.current.start(list));
    const fetched = () => calls.filter((c) => c.cmd === 'fetch_page_info').map((c) => c.args.url);
    await vi.waitFor(() => expect(fetched()).toHaveLength(BULK_PARALLEL));
    expect(result.current).toMatchObject({ running: true, done: 0, total: 6 });

    await act(async () => {
      answers.get('http://bare1.example/')!(page('One'));
      answers.get('http://bare2.example/')!({ url: 'http://x/', status: 404, contentType: 'text/html', body: '', complete: false, truncated: false });
    });
    await vi.waitFor(() => expect(result.current.done).toBe(2));
    expect(fetched()).toHaveLength(BULK_PARALLEL + 2);

    await act(async () => result.current.stop());
    await act(async () => answers.get('http://bare3.example/')!(page('Too late')));
    expect(calls.filter((c) => c.cmd === 'cancel_page_info').map((c) => c.args.slot)).toEqual(['bulk-0', 'bulk-1', 'bulk-2']);
    expect(fetched()).toHaveLength(BULK_PARALLEL + 2);
    expect(fetched()).not.toContain('http://titled.example/');
    await vi.waitFor(() => expect(record).toHaveBeenCalledTimes(1));
    expect(record).toHaveBeenCalledWith([{ id: 1, url: 'http://bare1.example/', title: 'One', description: 'about One' }]);
    await vi.waitFor(() => expect(result.current).toMatchObject({ running: false, ended: true, done: 2, failed: 1, updated: 1 }));
  });
});
