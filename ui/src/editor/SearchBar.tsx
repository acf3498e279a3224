// The bar above the board: the canvas search with its results, and undo and redo.

import { useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { translate } from '../frame/i18n/translate';
import { expandToGroups } from '../model/groups';
import { formatShortcut } from '../model/shortcuts';
import type { CanvasItem, ItemType } from '../model/types';
import './editorControls.css';
import Undo2 from 'lucide-react/icons/undo-2';
import Redo2 from 'lucide-react/icons/redo-2';
import X from 'lucide-react/icons/x';

/**
 * The items a query finds, in canvas order; none (no list to search) while the trimmed query is
 * empty. The query is matched as typed, so "a b" needs its space.
 */
// The lower-cased text a query is matched in, per item object: items are replaced, never
// changed, when edited, so a kept text is never stale, and a canvas of 20,000 items is joined
// and lower-cased once rather than on every key.
const haystacks = new WeakMap<CanvasItem, string>();

function haystackOf(item: CanvasItem): string {
  let text = haystacks.get(item);
  if (text === undefined) {
    text = [item.title, item.content ?? '', item.linkDescription ?? '', item.url ?? ''].join(' ').toLowerCase();
    haystacks.set(item, text);
  }
  return text;
}

export function searchItems(items: readonly CanvasItem[], query: string): CanvasItem[] | undefined {
  if (query.trim() === '') return undefined;
  const needle = query.toLowerCase();
  return items.filter((item) => haystackOf(item).includes(needle));
}

export function typeWord(type: ItemType): string {
  switch (type) {
    case 'image':
      return translate('图片');
    case 'video':
      return translate('视频');
    case 'audio':
      return translate('音频');
    case 'link':
      return translate('网页');
    case 'shape':
      return translate('图形');
    case 'text':
      return translate('文字');
  }
}

export interface SearchBarProps {
  readonly items: readonly CanvasItem[];
  readonly query: string;
  readonly onQueryChange: (query: string) => void;
  /** The picked item and the selection it makes (the item with its group); the shell focuses the view and clears the query. */
  readonly onPick: (item: CanvasItem, selection: string[]) => void;
  readonly canUndo: boolean;
  readonly canRedo: boolean;
  readonly onUndo: () => void;
  readonly onRedo: () => void;
  /** The share button, where sharing is available. */
  readonly share?: ReactNode;
}

// Rows are one line high (titles end in an ellipsis), so only the rows in view and a few on
// either side are rendered. Until the list has been laid out
// (and where nothing is, as in tests without layout) the first rows of a full list are shown.
const ROW_FALLBACK_PX = 30;
const LIST_FALLBACK_PX = 320;
const LIST_PADDING_PX = 4;
const OVERSCAN_ROWS = 8;

export function visibleRows(count: number, scrollTop: number, viewport: number, rowHeight: number): { start: number; end: number } {
  const first = Math.floor(Math.max(0, scrollTop - LIST_PADDING_PX) / rowHeight);
  const start = Math.min(count, Math.max(0, first - OVERSCAN_ROWS));
  const end = Math.min(count, first + Math.ceil(viewport / rowHeight) + OVERSCAN_ROWS);
  return { start, end };
}

function SearchResults({ items, query, onPick }: Pick<SearchBarProps, 'items' | 'query' | 'onPick'>) {
  const results = useMemo(() => searchItems(items, query) ?? [], [items, query]);
  const list = useRef<HTMLUListElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [rowHeight, setRowHeight] = useState(ROW_FALLBACK_PX);
  useLayoutEffect(() => {
    const row = list.current?.querySelector('li:not(.search-spacer)');
    const height = row?.getBoundingClientRect().height ?? 0;
    if (height > 0 && Math.abs(height - rowHeight) > 0.5) setRowHeight(height);
  });
  useLayoutEffect(() => {
    // A new query starts at its first result.
    if (list.current) list.current.scrollTop = 0;
    setScrollTop(0);
  }, [query]);
  if (results.length === 0) {
    return (
      <div className="search-results search-empty" role="status">
        {translate('没有找到匹配的素材')}
      </div>
    );
  }
  const viewport = list.current?.clientHeight || LIST_FALLBACK_PX;
  const { start, end } = visibleRows(results.length, scrollTop, viewport, rowHeight);
  // Spacers stand for the rows not rendered: padding would count in the list's own height.
  const spacer = (rows: number, key: string) =>
    rows > 0 && <li key={key} role="presentation" aria-hidden="true" className="search-spacer" style={{ height: rows * rowHeight }} />;
  return (
    <ul ref={list} className="search-results" aria-label={translate('搜索')} onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
      {spacer(start, 'before')}
      {results.slice(start, end).map((item) => (
        <li key={item.id}>
          <button type="button" title={item.title} onClick={() => onPick(item, expandToGroups(items, [item.id]))}>
            <span className="search-result-type">{typeWord(item.type)}</span>
            <span className="search-result-title">{item.title}</span>
          </button>
        </li>
      ))}
      {spacer(results.length - end, 'after')}
    </ul>
  );
}

export function HistoryButtons({ canUndo, canRedo, onUndo, onRedo }: Pick<SearchBarProps, 'canUndo' | 'canRedo' | 'onUndo' | 'onRedo'>) {
  return (
    <div className="history-buttons">
      <button
        type="button"
        className="icon-button"
        aria-label={translate('撤销')}
        title={`${translate('撤销')} · ${formatShortcut('Mod+Z')}`}
        disabled={!canUndo}
        onClick={onUndo}
      >
        <Undo2 size={16} />
      </button>
      <button
        type="button"
        className="icon-button"
        aria-label={translate('重做')}
        title={`${translate('重做')} · ${formatShortcut('Mod+Shift+Z')}`}
        disabled={!canRedo}
        onClick={onRedo}
      >
        <Redo2 size={16} />
      </button>
    </div>
  );
}

export function SearchBar(props: SearchBarProps) {
  const { query, onQueryChange } = props;
  return (
    <div className="search-bar">
      <div className="search-field">
        <input
          type="search"
          aria-label={translate('搜索')}
          placeholder={translate('搜索当前画布')}
          value={query}
          onChange={(event) => onQueryChange(event.target.value)}
        />
        {query !== '' && (
          <button type="button" className="icon-button search-clear" aria-label={translate('清除搜索')} onClick={() => onQueryChange('')}>
            <X size={14} />
          </button>
        )}
        {query !== '' && <SearchResults items={props.items} query={query} onPick={props.onPick} />}
      </div>
      <HistoryButtons canUndo={props.canUndo} canRedo={props.canRedo} onUndo={props.onUndo} onRedo={props.onRedo} />
      {props.share}
    </div>
  );
}
