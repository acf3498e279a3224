// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { set_ui_language } from '../frame/i18n/language';
import { box } from '../model/testing/canvasFixtures';
import type { CanvasItem } from '../model/types';
import { SearchBar, searchItems } from './SearchBar';

beforeEach(() => {
  set_ui_language('zh-CN');
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
});
afterEach(cleanup);

const ITEMS: CanvasItem[] = [
  box('pets', 0, 0, 10, 10, { type: 'image', title: 'cats and dogs' }),
  box('note', 0, 0, 10, 10, { type: 'text', title: 'Note', content: 'Remember the CAT food' }),
  box('web', 0, 0, 10, 10, { type: 'link', title: 'Shop', linkDescription: 'toys', url: 'https://example.org/catalogue' }),
  box('plain', 0, 0, 10, 10, { title: 'Square' }),
  box('g1', 0, 0, 10, 10, { type: 'video', title: 'Kitten clip', groupId: 'G' }),
  box('g2', 0, 0, 10, 10, { type: 'audio', title: 'Purr', groupId: 'G' }),
];

const ids = (items: readonly CanvasItem[] | undefined) => items?.map((item) => item.id);

describe('searchItems', () => {
  it.each([
    ['Cat finds title, content and address, in canvas order', 'Cat', ['pets', 'note', 'web']],
    ['the link description', 'TOYS', ['web']],
    ['across the joined fields, a missing note counting as empty', 'shop  toys', ['web']],
    ['the query as typed, with its spaces', ' dogs', ['pets']],
    ['a leading space that no field has', ' square', []],
    ['nothing matches', 'zebra', []],
  ])('%s', (_name, query, expected) => {
    expect(ids(searchItems(ITEMS, query))).toEqual(expected);
  });

  it.each([[''], ['   ']])('no search for %j', (query) => {
    expect(searchItems(ITEMS, query)).toBeUndefined();
  });
});

function Harness({ onPick, items = ITEMS }: { onPick: (item: CanvasItem, selection: string[]) => void; items?: readonly CanvasItem[] }) {
  const [query, setQuery] = useState('');
  return (
    <SearchBar
      items={items}
      query={query}
      onQueryChange={setQuery}
      onPick={(item, selection) => {
        onPick(item, selection);
        setQuery('');
      }}
      canUndo
      canRedo={false}
      onUndo={() => {}}
      onRedo={() => {}}
    />
  );
}

describe('SearchBar', () => {
  const field = () => screen.getByRole('searchbox', { name: '搜索' }) as HTMLInputElement;

  it('lists results by type word and title; a pick selects the item with its group', () => {
    const onPick = vi.fn();
    render(<Harness onPick={onPick} />);
    expect(field().placeholder).toBe('搜索当前画布');
    fireEvent.change(field(), { target: { value: 'Cat' } });
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual(['图片cats and dogs', '文字Note', '网页Shop']);
    fireEvent.change(field(), { target: { value: 'kitten' } });
    fireEvent.click(screen.getByText('Kitten clip'));
    expect(onPick).toHaveBeenCalledWith(ITEMS[4], ['g1', 'g2']);
    expect(field().value).toBe('');
    expect(screen.queryByRole('listitem')).toBeNull();
  });

  it('renders the rows in view of a long list, and any row once scrolled to', () => {
    const many = Array.from({ length: 20000 }, (_, i) => box(`n${i}`, i, 0, 10, 10, { type: 'text', title: `item ${i}` }));
    const onPick = vi.fn();
    render(<Harness onPick={onPick} items={many} />);
    fireEvent.change(field(), { target: { value: 'i' } });
    const shown = () => screen.getAllByRole('listitem').map((row) => row.textContent);
    expect(shown()[0]).toBe('文字item 0');
    expect(shown().length).toBeLessThan(60);
    const list = screen.getByRole('list', { name: '搜索' });
    // Rows of the fallback height, 30 px, below the list's 4 px padding.
    list.scrollTop = 4 + 500 * 30;
    fireEvent.scroll(list);
    expect(shown()).toContain('文字item 500');
    expect(shown().length).toBeLessThan(60);
    fireEvent.click(screen.getByText('item 500'));
    expect(onPick).toHaveBeenCalledWith(many[500], ['n500']);

    // A new query starts again at its first result.
    fireEvent.change(field(), { target: { value: 'item 1' } });
    expect(shown()[0]).toBe('文字item 1');
  });

  it('a query of only spaces shows the list with its empty text', () => {
    render(<Harness onPick={() => {}} />);
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(screen.getByRole('status').textContent).toBe('没有找到匹配的素材');
  });

  it('the clear button empties the query and hides the list', () => {
    render(<Harness onPick={() => {}} />);
    fireEvent.change(field(), { target: { value: 'cat' } });
    fireEvent.click(screen.getByRole('button', { name: '清除搜索' }));
    expect(field().value).toBe('');
    expect(screen.queryByRole('listitem')).toBeNull();
  });

  it('undo and redo are enabled by the history and titled with their shortcuts', () => {
    render(<Harness onPick={() => {}} />);
    const undo = screen.getByRole('button', { name: '撤销' }) as HTMLButtonElement;
    const redo = screen.getByRole('button', { name: '重做' }) as HTMLButtonElement;
    expect([undo.disabled, undo.title, redo.disabled, redo.title]).toEqual([false, '撤销 · Ctrl + Z', true, '重做 · Ctrl + Shift + Z']);
  });
});
