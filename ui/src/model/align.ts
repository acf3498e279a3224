// Align and distribute whole selection units: a group moves as one block and
// keeps its shape.

import { itemBounds, type IdList, type Rect } from './geometry.ts';
import { selectionUnits, type SelectionUnit } from './groups.ts';
import type { CanvasItem } from './types.ts';

export type AlignMode = 'left' | 'center' | 'right' | 'top' | 'middle' | 'bottom' | 'horizontal' | 'vertical';

interface Offset {
  readonly dx: number;
  readonly dy: number;
}

function alignOffset(unit: Rect, all: Rect, mode: AlignMode): Offset {
  switch (mode) {
    case 'left':
      return { dx: all.x - unit.x, dy: 0 };
    case 'center':
      return { dx: all.x + (all.width - unit.width) / 2 - unit.x, dy: 0 };
    case 'right':
      return { dx: all.x + all.width - unit.width - unit.x, dy: 0 };
    case 'top':
      return { dx: 0, dy: all.y - unit.y };
    case 'middle':
      return { dx: 0, dy: all.y + (all.height - unit.height) / 2 - unit.y };
    default:
      return { dx: 0, dy: all.y + all.height - unit.height - unit.y };
  }
}

// Units laid end to end from the leading edge with one equal gap, which is
// negative when they overlap; the last one ends at the far edge.
function distributeOffsets(units: readonly SelectionUnit[], all: Rect, across: boolean): Map<SelectionUnit, Offset> {
  const start = (r: Rect): number => (across ? r.x : r.y);
  const extent = (r: Rect): number => (across ? r.width : r.height);
  const sorted = [...units].sort((a, b) => start(a.bounds) - start(b.bounds));
  const used = sorted.reduce((sum, unit) => sum + extent(unit.bounds), 0);
  const gap = (extent(all) - used) / (sorted.length - 1);
  const offsets = new Map<SelectionUnit, Offset>();
  let cursor = start(all);
  for (const unit of sorted) {
    const shift = cursor - start(unit.bounds);
    offsets.set(unit, across ? { dx: shift, dy: 0 } : { dx: 0, dy: shift });
    cursor += extent(unit.bounds) + gap;
  }
  return offsets;
}

export function alignItems(items: readonly CanvasItem[], ids: IdList, mode: AlignMode): readonly CanvasItem[] {
  const units = selectionUnits(items, ids);
  if (units.length < 2) return items;
  if (units.some((unit) => unit.members.some((item) => item.locked === true))) return items;
  const distribute = mode === 'horizontal' || mode === 'vertical';
  if (distribute && units.length < 3) return items;
  const all = itemBounds(units.map((unit) => unit.bounds)) as Rect;
  const offsets = distribute
    ? distributeOffsets(units, all, mode === 'horizontal')
    : new Map(units.map((unit) => [unit, alignOffset(unit.bounds, all, mode)] as const));

  const byItem = new Map<CanvasItem, Offset>();
  for (const [unit, offset] of offsets) {
    if (offset.dx === 0 && offset.dy === 0) continue;
    for (const member of unit.members) byItem.set(member, offset);
  }
  if (byItem.size === 0) return items;
  return items.map((item) => {
    const offset = byItem.get(item);
    return offset === undefined ? item : { ...item, x: item.x + offset.dx, y: item.y + offset.dy };
  });
}
