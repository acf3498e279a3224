// The entries of the item and canvas context menus, and the selection facts their enabled
// rules (and the selection tool group's) are read from.

import { translate } from '../frame/i18n/translate';
import { createDrawnItem } from '../model/canvasFactory';
import { idSet, type IdList, type Point } from '../model/geometry';
import { expandToGroups, selectionUnits } from '../model/groups';
import type { ReorderMode } from '../model/reorder';
import type { CanvasItem } from '../model/types';
import type { ContextMenuEntry } from './ContextMenu';

export interface SelectionFacts {
  readonly selected: readonly CanvasItem[];
  /** The one selected item, when exactly one is selected. */
  readonly single: CanvasItem | undefined;
  readonly units: number;
  readonly anyLocked: boolean;
  readonly allLocked: boolean;
  readonly anyGrouped: boolean;
  readonly allStoredMedia: boolean;
  readonly allLinks: boolean;
}

const MEDIA_TYPES: ReadonlySet<string> = new Set(['image', 'video', 'audio']);

export function selectionFacts(items: readonly CanvasItem[], selectedIds: IdList): SelectionFacts {
  const wanted = idSet(selectedIds);
  const selected = items.filter((item) => wanted.has(item.id));
  const some = selected.length > 0;
  return {
    selected,
    single: selected.length === 1 ? selected[0] : undefined,
    units: selectionUnits(items, wanted).length,
    anyLocked: selected.some((item) => item.locked === true),
    allLocked: some && selected.every((item) => item.locked === true),
    anyGrouped: selected.some((item) => item.groupId !== undefined),
    allStoredMedia: some && selected.every((item) => MEDIA_TYPES.has(item.type) && item.assetId !== undefined),
    allLinks: some && selected.every((item) => item.type === 'link'),
  };
}

/** Grouping and aligning need two units and no locked item. */
export function canGroup(facts: SelectionFacts): boolean {
  return facts.units >= 2 && !facts.anyLocked;
}

export function canUngroup(facts: SelectionFacts): boolean {
  return facts.anyGrouped && !facts.anyLocked;
}

/**
 * The selection after a context request: an item outside the selection becomes the
 * selection with its group; a request on the empty canvas clears it.
 */
export function selectionForContext(items: readonly CanvasItem[], selectedIds: readonly string[], item: CanvasItem | undefined): string[] {
  if (item === undefined) return [];
  if (selectedIds.includes(item.id)) return [...selectedIds];
  return expandToGroups(items, [item.id]);
}

export interface ItemMenuActions {
  readonly edit: (item: CanvasItem) => void;
  readonly refreshLinkPreview: (links: readonly CanvasItem[]) => void;
  readonly copy: () => void;
  readonly download: () => void;
  readonly duplicate: () => void;
  readonly group: () => void;
  readonly ungroup: () => void;
  readonly openAlignment: () => void;
  readonly setLocked: (locked: boolean) => void;
  readonly reorder: (mode: ReorderMode) => void;
  readonly remove: () => void;
}

/** The layer moves in menu order, with the shortcut each answers to. */
export const REORDER_ENTRIES: readonly { mode: ReorderMode; shortcut: string }[] = [
  { mode: 'front', shortcut: 'Mod+Shift+]' },
  { mode: 'forward', shortcut: 'Mod+]' },
  { mode: 'backward', shortcut: 'Mod+[' },
  { mode: 'back', shortcut: 'Mod+Shift+[' },
];

export function reorderLabel(mode: ReorderMode): string {
  if (mode === 'front') return translate('置于顶层');
  if (mode === 'forward') return translate('上移一层');
  if (mode === 'backward') return translate('下移一层');
  return translate('置于底层');
}

export function itemMenuEntries(items: readonly CanvasItem[], selectedIds: IdList, actions: ItemMenuActions): ContextMenuEntry[] {
  const facts = selectionFacts(items, selectedIds);
  const { single } = facts;
  const entries: ContextMenuEntry[] = [
    { label: translate('编辑'), disabled: single === undefined || single.locked === true, run: () => single && actions.edit(single) },
  ];
  if (facts.allLinks) entries.push({ label: translate('刷新网页预览'), run: () => actions.refreshLinkPreview(facts.selected) });
  entries.push({ label: translate('复制'), run: actions.copy });
  if (facts.allStoredMedia) entries.push({ label: translate('下载'), run: actions.download });
  entries.push(
    { label: translate('创建副本'), run: actions.duplicate },
    { label: translate('编组'), disabled: !canGroup(facts), run: actions.group },
    { label: translate('取消编组'), disabled: !canUngroup(facts), run: actions.ungroup },
    { label: translate('对齐…'), disabled: !canGroup(facts), run: actions.openAlignment },
    facts.allLocked
      ? { label: translate('解锁'), run: () => actions.setLocked(false) }
      : { label: translate('锁定'), run: () => actions.setLocked(true) },
    ...REORDER_ENTRIES.map((entry) => ({ label: reorderLabel(entry.mode), run: () => actions.reorder(entry.mode) })),
    { label: translate('删除'), danger: true, disabled: facts.anyLocked, run: actions.remove },
  );
  return entries;
}

export interface CanvasMenuActions {
  readonly addText: (point: Point) => void;
  readonly addLink: (point: Point) => void;
  /** Adds a drawn item at once, as the board's own drawing does. */
  readonly create: (item: CanvasItem) => void;
  readonly pasteClipboard: () => void;
}

export const MENU_RECTANGLE = { width: 180, height: 120 } as const;
export const MENU_ARROW = { width: 180, height: 24 } as const;

/** The canvas menu for a click at `point` in world units. */
export function canvasMenuEntries(point: Point, actions: CanvasMenuActions): ContextMenuEntry[] {
  return [
    { label: translate('添加文字'), run: () => actions.addText(point) },
    { label: translate('添加矩形'), run: () => actions.create(createDrawnItem('rectangle', { ...point, ...MENU_RECTANGLE })) },
    { label: translate('添加箭头'), run: () => actions.create(createDrawnItem('arrow', { ...point, ...MENU_ARROW })) },
    { label: translate('添加网页'), run: () => actions.addLink(point) },
    { label: translate('粘贴'), run: actions.pasteClipboard },
  ];
}
