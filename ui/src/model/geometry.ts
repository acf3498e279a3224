// Plain world-unit geometry of items: bounds, rectangle tests, resizing.

import type { CanvasItem } from './types.ts';

export interface Point {
  readonly x: number;
  readonly y: number;
}

export interface Size {
  readonly width: number;
  readonly height: number;
}

export interface Rect extends Point, Size {}

export type ResizeHandle = 'nw' | 'ne' | 'sw' | 'se';

/** Smallest side a resize, a drawn shape or an arrow may have. */
export const MIN_ITEM_SIDE = 24;

/** Ids of a selection, as the editor holds them (an array or a set). */
export type IdList = Iterable<string>;

export function idSet(ids: IdList): ReadonlySet<string> {
  return ids instanceof Set ? (ids as ReadonlySet<string>) : new Set(ids);
}

export function itemBounds(items: readonly Rect[]): Rect | undefined {
  if (items.length === 0) return undefined;
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  for (const item of items) {
    left = Math.min(left, item.x);
    top = Math.min(top, item.y);
    right = Math.max(right, item.x + item.width);
    bottom = Math.max(bottom, item.y + item.height);
  }
  return { x: left, y: top, width: right - left, height: bottom - top };
}

export function rectFromPoints(a: Point, b: Point): Rect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
  };
}

/** Overlap or a shared edge or corner: what a marquee or the viewport catches. */
export function rectsTouch(a: Rect, b: Rect): boolean {
  return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height && b.y <= a.y + a.height;
}

/** Interiors overlap; items that only share an edge do not. */
export function rectsOverlap(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function sameGeometry(a: Rect, b: Rect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function withGeometry<T extends Rect>(item: T, rect: Rect): T {
  if (sameGeometry(item, rect)) return item;
  return { ...item, x: rect.x, y: rect.y, width: rect.width, height: rect.height };
}

/** The rects of the named items, by id: what a gesture ends with. */
export function geometryOf(items: readonly (Rect & { readonly id: string })[], ids: IdList): Map<string, Rect> {
  const wanted = idSet(ids);
  const geometry = new Map<string, Rect>();
  for (const item of items) if (wanted.has(item.id)) geometry.set(item.id, item);
  return geometry;
}

// Ends a gesture: only the geometry of the gesture's items comes from the
// gesture, so edits that arrived meanwhile in other fields survive.
export function applyGeometry(items: readonly CanvasItem[], geometry: ReadonlyMap<string, Rect>): readonly CanvasItem[] {
  if (geometry.size === 0) return items;
  let next: CanvasItem[] | null = null;
  for (let index = 0; index < items.length; index++) {
    const item = items[index] as CanvasItem;
    const from = geometry.get(item.id);
    if (from === undefined || item.locked === true) continue;
    const moved = withGeometry(item, from);
    if (moved === item) continue;
    next ??= items.slice();
    next[index] = moved;
  }
  return next ?? items;
}

// The corner opposite the handle stays put. With keepAspect the axis that
// moved relatively more decides the scale, and neither side drops below the
// minimum.
export function resizeRect(rect: Rect, handle: ResizeHandle, dx: number, dy: number, keepAspect: boolean): Rect {
  const west = handle.includes('w');
  const north = handle.includes('n');
  const w = rect.width;
  const h = rect.height;
  let width = Math.max(MIN_ITEM_SIDE, w + (west ? -dx : dx));
  let height = Math.max(MIN_ITEM_SIDE, h + (north ? -dy : dy));
  if (keepAspect) {
    const follow = Math.abs(dx / w) >= Math.abs(dy / h) ? width / w : height / h;
    const k = Math.max(MIN_ITEM_SIDE / w, MIN_ITEM_SIDE / h, follow);
    width = w * k;
    height = h * k;
  }
  return {
    x: west ? rect.x + w - width : rect.x,
    y: north ? rect.y + h - height : rect.y,
    width,
    height,
  };
}

/** Maps an item from one selection bounds into another, proportionally. */
export function scaleIntoBounds<T extends Rect>(item: T, from: Rect, to: Rect): T {
  if (sameGeometry(from, to)) return item;
  const sx = to.width / from.width;
  const sy = to.height / from.height;
  return withGeometry(item, {
    x: to.x + (item.x - from.x) * sx,
    y: to.y + (item.y - from.y) * sy,
    width: item.width * sx,
    height: item.height * sy,
  });
}
