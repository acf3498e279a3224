import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import type { CanvasItem } from '../model/types';
import { BoardItem, itemClassName, linkDomain } from './BoardItem';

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

  it.each([
    ['zh-CN', '网页参考'],
    ['zh-TW', '網頁參考'],
    ['en', 'Web reference'],
  ] as const)('a link without host and title shows "%s" as domain and title (%s)', (language, shown) => {
    set_ui_language(language);
    const item: CanvasItem = { ...base, type: 'link', url: 'mailto:someone@example.com', content: '' };
    const { container } = render(<BoardItem item={item} selected={false} listsEditable={false} />);
    expect(container.querySelector('.link-domain .domain')?.textContent).toBe(shown);
    expect(container.querySelector('.link-title')?.textContent).toBe(shown);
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
