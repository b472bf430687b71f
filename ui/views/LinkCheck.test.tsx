import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { storedBookmark } from '../data/testBookmark';
import type { Bookmark } from '../data/types';
import { BookmarkCard } from './BookmarkCard';
import { BookmarkEditor } from './BookmarkEditor';
import { CategoryChips } from './CategoryChips';
import { LinkCheckBar, LinkCheckDialog } from './LinkCheck';

const bookmark = (over: Partial<Bookmark> = {}) => storedBookmark(3, { title: '旧站', url: 'http://old.example/', ...over });

const noop = () => {};

describe('card badge', () => {
  it.each([
    ['broken:404', null, '失效', '404 未找到'],
    ['broken:dns', null, '失效', '域名无法解析'],
    ['moved', 'https://new.example/', '已跳转', '已跳转到 https://new.example/'],
    ['login:403', null, '需登录', '可能需要登录 (403)'],
  ])('%s shows "%s"', (status, final, text, title) => {
    const { container } = render(
      <BookmarkCard
        bookmark={bookmark({ link_status: status, link_final_url: final })}
        layout="cards"
        onEdit={noop}
        onDelete={noop}
        onViewNote={noop}
      />,
    );
    const badge = container.querySelector('.link-badge')!;
    expect(badge.textContent).toBe(text);
    expect(badge.getAttribute('title')).toBe(title);
  });

  it.each([['ok'], ['unchecked'], [null]])('%s shows none', (status) => {
    const { container } = render(
      <BookmarkCard bookmark={bookmark({ link_status: status })} layout="cards" onEdit={noop} onDelete={noop} onViewNote={noop} />,
    );
    expect(container.querySelector('.link-badge')).toBeNull();
  });
});

describe('broken-links chip', () => {
  const chips = [{ name: '工作', icon: '💼', count: 4 }];

  it('shows its count beside the category chips and toggles', () => {
    const toggle = vi.fn();
    const { rerender } = render(
      <CategoryChips chips={chips} selected={null} onToggle={noop} brokenCount={3} brokenOnly={false} onToggleBroken={toggle} />,
    );
    const chip = screen.getByRole('button', { name: /失效链接 \(3\)/ });
    expect(chip.getAttribute('aria-pressed')).toBe('false');
    expect(chip.parentElement).toBe(screen.getByRole('button', { name: /工作/ }).parentElement);
    fireEvent.click(chip);
    expect(toggle).toHaveBeenCalledTimes(1);
    rerender(<CategoryChips chips={chips} selected={null} onToggle={noop} brokenCount={3} brokenOnly onToggleBroken={toggle} />);
    expect(screen.getByRole('button', { name: /失效链接 \(3\)/ }).getAttribute('aria-pressed')).toBe('true');
  });

  it('is absent while nothing is broken', () => {
    render(<CategoryChips chips={chips} selected={null} onToggle={noop} brokenCount={0} onToggleBroken={noop} />);
    expect(screen.queryByText(/失效链接/)).toBeNull();
  });
});

describe('progress and dialog', () => {
  it('the bar counts and stops', () => {
    const stop = vi.fn();
    render(<LinkCheckBar checked={12} total={40} onStop={stop} />);
    expect(screen.getByText('已检查 12 / 40')).toBeTruthy();
    fireEvent.click(screen.getByText('停止'));
    expect(stop).toHaveBeenCalledTimes(1);
  });

  it('the dialog names the last check and the scope', () => {
    const start = vi.fn();
    render(
      <LinkCheckDialog
        summary={{ lastChecked: '2026-12-17T01:02:00.000Z', broken: 4, moved: 2 }}
        scope={7}
        filtered
        running={false}
        error={null}
        onStart={start}
        onClose={noop}
      />,
    );
    expect(screen.getByText(/^上次检查: .+，失效 4 个，跳转 2 个$/)).toBeTruthy();
    expect(screen.getByText(/当前筛选结果中的 7 个书签/)).toBeTruthy();
    fireEvent.click(screen.getByText('开始检查'));
    expect(start).toHaveBeenCalledTimes(1);
  });
});

describe('editor of a moved bookmark', () => {
  it('offers the final address and takes it only on the click', async () => {
    const update = vi.fn().mockResolvedValue(true);
    const close = vi.fn();
    render(
      <BookmarkEditor
        editing={bookmark({ link_status: 'moved', link_final_url: 'https://new.example/' })}
        customCategories={[]}
        onCategoriesChange={noop}
        browsers={[]}
        onAdd={vi.fn()}
        onUpdate={update}
        onClose={close}
      />,
    );
    expect(screen.getByText('已跳转到: https://new.example/')).toBeTruthy();
    expect(update).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('改用新地址'));
    await vi.waitFor(() => expect(close).toHaveBeenCalled());
    expect(update).toHaveBeenCalledWith(3, { url: 'https://new.example/' });
  });

  it('says nothing for a bookmark that has not moved', () => {
    render(
      <BookmarkEditor
        editing={bookmark({ link_status: 'broken:404' })}
        customCategories={[]}
        onCategoriesChange={noop}
        browsers={[]}
        onAdd={vi.fn()}
        onUpdate={vi.fn()}
        onClose={noop}
      />,
    );
    expect(screen.queryByText('改用新地址')).toBeNull();
  });
});
