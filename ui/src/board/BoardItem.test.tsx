import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import type { CanvasItem } from '../model/types';
import { announceAssetArrival } from '../storage/assetDownloads';
import { BoardItem, BoardItemContext, itemClassName, linkDomain } from './BoardItem';

afterEach(() => {
  cleanup();
  set_ui_language('zh-CN');
});

const base = { id: 'i', title: '', createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 240, height: 160 };

describe('the domain line of a link card', () => {
  it.each([
    ['https://www.example.com/a?b', 'example.com'],
    ['http://EXAMPLE.org:8080/', 'example.org'],
    ['https://www/', 'www'],
    ['mailto:someone@example.com', undefined],
    ['file:///home/me/a.txt', undefined],
    ['ftp://files.example.com/x', undefined],
    ['javascript:alert(1)', undefined],
    ['not an address', undefined],
    [undefined, undefined],
  ])('%s gives %s', (url, domain) => {
    expect(linkDomain(url)).toBe(domain);
  });

  // Mounted first, as the board mounts them before a page settles or changes its language.
  const link: CanvasItem = { ...base, type: 'link', url: 'mailto:someone@example.com', content: '' };
  const emptyNote: CanvasItem = { ...base, type: 'text', title: '文字笔记', content: '', color: 'white' };
  it.each([
    ['zh-CN', 'a link’s domain', link, '.link-domain .domain', '网页参考'],
    ['zh-TW', 'a link’s domain', link, '.link-domain .domain', '網頁參考'],
    ['en', 'a link’s domain', link, '.link-domain .domain', 'Web reference'],
    ['en', 'a link’s title', link, '.link-title', 'Web reference'],
    ['zh-TW', 'an empty note’s placeholder', emptyNote, '.placeholder', '雙擊新增文字'],
  ] as const)('in %s, %s without host or text says the word of the language', (language, _what, item, selector, shown) => {
    const { container } = render(<BoardItem item={item} selected={false} listsEditable={false} />);
    act(() => set_ui_language(language));
    expect(container.querySelector(selector)?.textContent).toBe(shown);
  });
});

describe('the colour class of a note', () => {
  const note = (color: string | undefined): CanvasItem => ({ ...base, type: 'text', content: 'a', ...(color === undefined ? {} : { color }) });

  it.each([
    ['yellow', 'note-yellow'],
    ['pink', 'note-pink'],
    [undefined, 'note-white'],
    // Values a foreign canvas may hold: none of them may reach the class list as written.
    ['white selected', 'note-white'],
    ['x locked', 'note-white'],
    ['Yellow', 'note-white'],
    ['', 'note-white'],
  ])('color %j shows as %s', (color, shown) => {
    const classes = itemClassName(note(color), false).split(' ');
    expect(classes.filter((name) => name.startsWith('note-'))).toEqual([shown]);
    expect(classes).not.toContain('selected');
    expect(classes).not.toContain('locked');
  });
});

describe('a media item whose file arrives after the board showed it', () => {
  // A live canvas shows its items while their files still come down, one after another.
  it.each([
    ['a sound', { ...base, type: 'audio', assetId: 'late.mp3' } as CanvasItem, 'audio'],
    ['a link preview', { ...base, type: 'link', url: 'https://example.com/', assetId: 'late.png', content: '' } as CanvasItem, 'img.link-preview'],
  ])('shows %s once its download ends', (_what, item, selector) => {
    const arrived = new Set<string>();
    const env = { assetUrl: (id: string) => (arrived.has(id) ? `blob:${id}` : undefined), mediaScope: '', openLink: () => undefined };
    const { container } = render(
      <BoardItemContext.Provider value={env}>
        <BoardItem item={item} selected={false} listsEditable={false} />
      </BoardItemContext.Provider>,
    );
    expect(container.querySelector(selector)).toBeNull();
    const id = item.assetId!;
    arrived.add(id);
    act(() => announceAssetArrival(id));
    expect(container.querySelector(selector)?.getAttribute('src')).toBe(`blob:${id}`);
  });
});
