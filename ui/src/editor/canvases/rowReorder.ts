// Where a dragged canvas row would land: the geometry of the pointer gesture, kept apart
// from the DOM so that its rules can be checked on plain boxes.

import type { CanvasKind } from './cloudController';
import type { Placement } from './canvasOrder';

export const DRAG_START_PX = 6;
export const DRAG_REACH_PX = 36;
export const EDGE_SCROLL_ZONE_PX = 24;
export const EDGE_SCROLL_STEP_PX = 12;

export interface RowBox {
  readonly id: string;
  readonly kind: CanvasKind;
  readonly top: number;
  readonly bottom: number;
}

export interface ListBox {
  readonly left: number;
  readonly right: number;
  readonly top: number;
  readonly bottom: number;
}

export interface DropTarget {
  readonly targetId: string | null;
  readonly placement: Placement;
  readonly blocked: boolean;
}

export function dragStarted(dx: number, dy: number): boolean {
  return Math.hypot(dx, dy) >= DRAG_START_PX;
}

function rowAt(x: number, y: number, rows: readonly RowBox[], list: ListBox): RowBox | undefined {
  if (x < list.left || x > list.right || rows.length === 0) return undefined;
  const under = rows.find((row) => y >= row.top && y < row.bottom);
  if (under) return under;
  const groupTop = Math.min(...rows.map((row) => row.top));
  const groupBottom = Math.max(...rows.map((row) => row.bottom));
  if (y < groupTop - DRAG_REACH_PX || y > groupBottom + DRAG_REACH_PX) return undefined;
  const distance = (row: RowBox) => (y < row.top ? row.top - y : y >= row.bottom ? y - row.bottom : 0);
  return rows.reduce((best, row) => (distance(row) < distance(best) ? row : best));
}

export function dropTarget(x: number, y: number, rows: readonly RowBox[], list: ListBox, movedId: string, movedKind: CanvasKind): DropTarget {
  const target = rowAt(x, y, rows, list);
  const placement: Placement = target && y < (target.top + target.bottom) / 2 ? 'before' : 'after';
  if (!target || target.kind !== movedKind) return { targetId: null, placement, blocked: true };
  if (target.id === movedId) return { targetId: null, placement, blocked: false };
  return { targetId: target.id, placement, blocked: false };
}

/** The scroll step for a pointer near the list's top (-) or bottom (+) edge; 0 elsewhere. */
export function edgeScroll(y: number, list: Pick<ListBox, 'top' | 'bottom'>): number {
  if (y <= list.top + EDGE_SCROLL_ZONE_PX) return -EDGE_SCROLL_STEP_PX;
  if (y >= list.bottom - EDGE_SCROLL_ZONE_PX) return EDGE_SCROLL_STEP_PX;
  return 0;
}
