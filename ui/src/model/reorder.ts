// Stacking order: the list order is the painting order, last on top.

import { rectsOverlap, type IdList } from './geometry.ts';
import { expandToGroups } from './groups.ts';
import type { CanvasItem } from './types.ts';

export type ReorderMode = 'front' | 'back' | 'forward' | 'backward';

interface Placed {
  readonly item: CanvasItem;
  readonly index: number;
}

// One step forward passes the nearest item the selection actually covers,
// so the step is visible; without one it passes the block's neighbour. A
// grouped target is passed as a whole group.
function stepTarget(candidates: readonly Placed[], moving: readonly Placed[], forward: boolean): Placed {
  const lo = moving[0]!.index;
  const hi = moving[moving.length - 1]!.index;
  const target =
    candidates.find((c) => moving.some((m) => rectsOverlap(c.item, m.item))) ??
    candidates.find((c) => (forward ? c.index > hi : c.index < lo)) ??
    candidates[candidates.length - 1]!;
  const group = target.item.groupId;
  if (group === undefined) return target;
  // Backward candidates run nearest first, so pick by index, not by position.
  return candidates
    .filter((c) => c.item.groupId === group)
    .reduce((best, c) => ((forward ? c.index > best.index : c.index < best.index) ? c : best));
}

function sameOrder(a: readonly CanvasItem[], b: readonly CanvasItem[]): boolean {
  return a.length === b.length && a.every((item, index) => item === b[index]);
}

export function reorderItems(items: readonly CanvasItem[], ids: IdList, mode: ReorderMode): readonly CanvasItem[] {
  const expanded = new Set(expandToGroups(items, ids));
  const placed = items.map((item, index) => ({ item, index }));
  // Locked items keep their place in the order even when selected.
  const moving = placed.filter((p) => expanded.has(p.item.id) && p.item.locked !== true);
  if (moving.length === 0) return items;
  const movingSet = new Set(moving);
  const others = placed.filter((p) => !movingSet.has(p));
  const movingItems = moving.map((p) => p.item);
  const otherItems = others.map((p) => p.item);

  let next: CanvasItem[];
  if (mode === 'front') {
    next = [...otherItems, ...movingItems];
  } else if (mode === 'back') {
    next = [...movingItems, ...otherItems];
  } else {
    const forward = mode === 'forward';
    const lo = moving[0]!.index;
    const hi = moving[moving.length - 1]!.index;
    const candidates = forward
      ? others.filter((p) => p.index > lo)
      : others.filter((p) => p.index < hi).reverse();
    if (candidates.length === 0) return items;
    const target = others.indexOf(stepTarget(candidates, moving, forward));
    const at = forward ? target + 1 : target;
    next = [...otherItems.slice(0, at), ...movingItems, ...otherItems.slice(at)];
  }
  return sameOrder(next, items) ? items : next;
}
