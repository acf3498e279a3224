// A uniform grid over item bounds, rebuilt only when the item list changes, so
// culling touches the items near the view instead of every item each frame.

import { CULL_MARGIN } from '../model/viewport.ts';
import { rectsTouch, type Rect, type Size } from '../model/geometry.ts';
import type { Viewport } from '../model/types.ts';

const CELL = 512;
// An item spanning more cells than this is kept in one list checked on every query.
const MAX_CELLS_PER_ITEM = 64;
// Queries beyond this many cells scan the whole list instead.
const MAX_QUERY_CELLS = 4096;

function cellKey(cx: number, cy: number): number {
  // Cantor-free packing: 2^21 cells each way around the origin is far beyond any canvas.
  return (cx + 0x100000) * 0x200000 + (cy + 0x100000);
}

export class SpatialIndex {
  private readonly cells = new Map<number, number[]>();
  private readonly large: number[] = [];
  private readonly marks: Uint32Array;
  private stamp = 0;

  constructor(private readonly rects: readonly Rect[]) {
    this.marks = new Uint32Array(rects.length);
    rects.forEach((rect, index) => this.insert(rect, index));
  }

  private insert(rect: Rect, index: number): void {
    const values = [rect.x, rect.y, rect.width, rect.height];
    if (!values.every(Number.isFinite)) {
      this.large.push(index);
      return;
    }
    const x0 = Math.floor(rect.x / CELL);
    const y0 = Math.floor(rect.y / CELL);
    const x1 = Math.floor((rect.x + rect.width) / CELL);
    const y1 = Math.floor((rect.y + rect.height) / CELL);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > MAX_CELLS_PER_ITEM || Math.abs(x0) > 0xfffff || Math.abs(y0) > 0xfffff) {
      this.large.push(index);
      return;
    }
    for (let cx = x0; cx <= x1; cx += 1) {
      for (let cy = y0; cy <= y1; cy += 1) {
        const key = cellKey(cx, cy);
        const list = this.cells.get(key);
        if (list === undefined) this.cells.set(key, [index]);
        else list.push(index);
      }
    }
  }

  /** Indices (ascending, so in painting order) of items whose cells meet the rect; may hold a few more. */
  candidates(area: Rect): number[] {
    const x0 = Math.floor(area.x / CELL);
    const y0 = Math.floor(area.y / CELL);
    const x1 = Math.floor((area.x + area.width) / CELL);
    const y1 = Math.floor((area.y + area.height) / CELL);
    const span = (x1 - x0 + 1) * (y1 - y0 + 1);
    if (!Number.isFinite(span) || span > MAX_QUERY_CELLS || span > this.cells.size * 4) {
      return this.rects.map((_rect, index) => index);
    }
    // Each query marks what it found with a new stamp: no set to build, and painting order by one pass or a numeric sort.
    this.stamp += 1;
    const { marks, stamp } = this;
    const found: number[] = [];
    const take = (index: number) => {
      if (marks[index] === stamp) return;
      marks[index] = stamp;
      found.push(index);
    };
    this.large.forEach(take);
    for (let cx = x0; cx <= x1; cx += 1) {
      for (let cy = y0; cy <= y1; cy += 1) {
        const list = this.cells.get(cellKey(cx, cy));
        if (list !== undefined) for (const index of list) take(index);
      }
    }
    if (found.length * 8 < marks.length) return found.sort((a, b) => a - b);
    const ordered: number[] = [];
    for (let index = 0; index < marks.length; index += 1) if (marks[index] === stamp) ordered.push(index);
    return ordered;
  }

  /** Indices of the items that pass `isItemVisible`, in painting order. */
  visible(viewport: Viewport, board: Size): number[] {
    return this.within(viewport, board, CULL_MARGIN);
  }

  /** Indices of the items that touch a world rectangle, in painting order. */
  inArea(area: Rect): number[] {
    return this.candidates(area).filter((index) => rectsTouch(this.rects[index] as Rect, area));
  }

  /** Indices of the items that touch the view widened by `margin` board pixels on each side. */
  within(viewport: Viewport, board: Size, margin: number): number[] {
    const { zoom } = viewport;
    const area = {
      x: (-viewport.x - margin) / zoom,
      y: (-viewport.y - margin) / zoom,
      width: (board.width + 2 * margin) / zoom,
      height: (board.height + 2 * margin) / zoom,
    };
    // With the cull margin this is the very rectangle `isItemVisible` builds, made once rather than per item.
    return this.inArea(area);
  }
}

/**
 * Indices of the items the board mounts: every visible one, plus the selection
 * and the item edited inline wherever they are, in painting order.
 */
export function renderedIndices(
  index: SpatialIndex,
  ids: readonly string[],
  viewport: Viewport,
  board: Size,
  keep: ReadonlySet<string>,
): number[] {
  return withKept(index.visible(viewport, board), ids, keep);
}

/** Adds the kept items (the selection, the edited item) to some indices, in painting order. */
export function withKept(found: number[], ids: readonly string[], keep: ReadonlySet<string>): number[] {
  if (keep.size === 0) return found;
  const extra: number[] = [];
  const seen = new Set(found);
  ids.forEach((id, i) => {
    if (keep.has(id) && !seen.has(i)) extra.push(i);
  });
  if (extra.length === 0) return found;
  return [...found, ...extra].sort((a, b) => a - b);
}

/**
 * Adds to the rendered set the items rendered before that are still within the
 * wider margin, so an item at the edge is not unmounted and mounted again while
 * the view moves to and fro.
 */
export function keepRecent(
  index: SpatialIndex,
  base: number[],
  ids: readonly string[],
  previous: ReadonlySet<string>,
  viewport: Viewport,
  board: Size,
  margin: number,
): number[] {
  if (previous.size === 0) return base;
  const seen = new Set(base);
  const extra = index.within(viewport, board, margin).filter((i) => !seen.has(i) && previous.has(ids[i] as string));
  return extra.length === 0 ? base : [...base, ...extra].sort((a, b) => a - b);
}

/** Whether two index lists hold the same indices in the same order. */
export function sameIndices(a: readonly number[], b: readonly number[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (a[i] !== b[i]) return false;
  return true;
}
