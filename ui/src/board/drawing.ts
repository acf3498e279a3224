// What a press and drag with a drawing tool makes, and when a press has become a drag.

import { arrowFromDrag } from '../model/shapes.ts';
import { MIN_ITEM_SIDE, type Point, type Rect } from '../model/geometry.ts';
import type { DrawnKind } from '../model/canvasFactory.ts';
import type { CanvasItem } from '../model/types.ts';

export type BoardTool = 'select' | 'hand' | 'pen' | DrawnKind;

export const DRAWING_TOOLS: readonly BoardTool[] = ['text', 'rectangle', 'ellipse', 'triangle', 'diamond', 'arrow', 'pen'];

/** Board pixels a press may wander before it counts as a drag. */
export const TAP_THRESHOLD = 3;

export function passedTapThreshold(start: Point, point: Point): boolean {
  return Math.hypot(point.x - start.x, point.y - start.y) >= TAP_THRESHOLD;
}

/** Size of a drawn item that was only clicked. */
export function draftSize(kind: DrawnKind): { width: number; height: number } {
  if (kind === 'text') return { width: 240, height: 64 };
  if (kind === 'arrow') return { width: 160, height: 24 };
  return { width: 160, height: 120 };
}

export interface DraftGeometry extends Rect {
  readonly flipX: boolean;
  readonly flipY: boolean;
}

// Every side grows from the start towards the pointer, so a drag up and left
// keeps the start as the bottom-right corner; Shift makes it a square.
export function drawnRect(start: Point, current: Point, square: boolean): DraftGeometry {
  const flipX = current.x < start.x;
  const flipY = current.y < start.y;
  let width = Math.max(MIN_ITEM_SIDE, Math.abs(current.x - start.x));
  let height = Math.max(MIN_ITEM_SIDE, Math.abs(current.y - start.y));
  if (square) {
    width = Math.max(width, height);
    height = width;
  }
  return {
    x: flipX ? start.x - width : start.x,
    y: flipY ? start.y - height : start.y,
    width,
    height,
    flipX,
    flipY,
  };
}

/** The draft item following a drawing drag. */
export function dragDraft(draft: CanvasItem, start: Point, current: Point, shift: boolean): CanvasItem {
  if (draft.shape === 'arrow') {
    const arrow = arrowFromDrag(start, current, shift);
    return { ...draft, ...arrow };
  }
  const rect = drawnRect(start, current, shift);
  if (draft.type === 'text') return { ...draft, x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  return { ...draft, ...rect };
}

/** Pen samples closer than this many board pixels to the last one are dropped. */
export const PEN_SAMPLE_SPACING = 0.5;

export function shouldAppendPenPoint(last: Point | undefined, point: Point, zoom: number): boolean {
  return last === undefined || Math.hypot(point.x - last.x, point.y - last.y) >= PEN_SAMPLE_SPACING / zoom;
}
