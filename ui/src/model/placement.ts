// Where new content lands when the user named no point: at the default point, but never on
// top of what was just placed, so a second paste or import does not hide the first.

import { rectsOverlap, type Rect } from './geometry.ts';

/** Space left between a new item and the item it was moved off. */
export const PLACEMENT_GAP = 24;

function moved<T extends Rect>(item: T, dx: number, dy: number): T {
  return dx === 0 && dy === 0 ? item : { ...item, x: item.x + dx, y: item.y + dy };
}

// Items of one fresh batch (a grid of imported files) that reach into an earlier one of the
// batch go down below it; the others stay where the batch's own layout put them.
function separated<T extends Rect>(batch: readonly T[]): T[] {
  const placed: T[] = [];
  for (const item of batch) {
    let current = item;
    for (;;) {
      const below = placed.filter((other) => rectsOverlap(current, other));
      if (below.length === 0) break;
      const bottom = Math.max(...below.map((other) => other.y + other.height));
      current = moved(current, 0, bottom + PLACEMENT_GAP - current.y);
    }
    placed.push(current);
  }
  return placed;
}

/**
 * The batch moved right, as one piece, until none of its items covers any of `taken`;
 * with `separate`, items of the batch that cover one another are first moved apart.
 */
export function placeClear<T extends Rect>(batch: readonly T[], taken: readonly Rect[], separate = false): T[] {
  let items = separate ? separated(batch) : [...batch];
  for (;;) {
    let dx = 0;
    for (const item of items) {
      for (const other of taken) {
        if (rectsOverlap(item, other)) dx = Math.max(dx, other.x + other.width + PLACEMENT_GAP - item.x);
      }
    }
    if (dx <= 0) return items;
    items = items.map((item) => moved(item, dx, 0));
  }
}
