// Arrow and shape geometry in item-local units, shared by the board and the
// snapshot renderer so both draw the same outline.

import { colorWithAlpha } from './color.ts';
import { MIN_ITEM_SIDE, type Point, type Rect } from './geometry.ts';
import type { ArrowAxis, CanvasItem } from './types.ts';

export const SHAPE_FILL = '#dce5ff';
export const SHAPE_STROKE = '#526fe8';
export const SHAPE_STROKE_WIDTH = 2;
const RECT_CORNER_RADIUS = 3;
// Half the arrow's minimum side: a thin arrow's box is centred on its line.
const HALF_SIDE = MIN_ITEM_SIDE / 2;
const ARROW_MAX_INSET = 12;

export interface ArrowDrag extends Rect {
  readonly flipX: boolean;
  readonly flipY: boolean;
  readonly arrowAxis: ArrowAxis;
}

export interface Line {
  readonly x1: number;
  readonly y1: number;
  readonly x2: number;
  readonly y2: number;
}

export function arrowAxisOf(width: number, height: number): ArrowAxis {
  if (width <= MIN_ITEM_SIDE) return 'vertical';
  if (height <= MIN_ITEM_SIDE) return 'horizontal';
  return 'diagonal';
}

// Exact unit vectors, so a snapped straight arrow has no stray 1e-16 across
// its axis that would flip it.
const EIGHT_WAYS: readonly Point[] = [
  { x: 1, y: 0 },
  { x: Math.SQRT1_2, y: Math.SQRT1_2 },
  { x: 0, y: 1 },
  { x: -Math.SQRT1_2, y: Math.SQRT1_2 },
  { x: -1, y: 0 },
  { x: -Math.SQRT1_2, y: -Math.SQRT1_2 },
  { x: 0, y: -1 },
  { x: Math.SQRT1_2, y: -Math.SQRT1_2 },
];

function snapTo45(dx: number, dy: number): Point {
  const length = Math.hypot(dx, dy);
  if (length === 0) return { x: 0, y: 0 };
  const step = Math.round(Math.atan2(dy, dx) / (Math.PI / 4));
  const way = EIGHT_WAYS[((step % 8) + 8) % 8]!;
  return { x: way.x * length, y: way.y * length };
}

export function arrowFromDrag(start: Point, end: Point, snap45: boolean): ArrowDrag {
  const raw = { x: end.x - start.x, y: end.y - start.y };
  const { x: dx, y: dy } = snap45 ? snapTo45(raw.x, raw.y) : raw;
  const horizontal = Math.abs(dy) < MIN_ITEM_SIDE;
  // A short drag in both directions counts as horizontal.
  const vertical = !horizontal && Math.abs(dx) < MIN_ITEM_SIDE;
  return {
    x: vertical ? start.x + dx / 2 - HALF_SIDE : Math.min(start.x, start.x + dx),
    y: horizontal ? start.y + dy / 2 - HALF_SIDE : Math.min(start.y, start.y + dy),
    width: Math.max(MIN_ITEM_SIDE, Math.abs(dx)),
    height: Math.max(MIN_ITEM_SIDE, Math.abs(dy)),
    flipX: dx < 0,
    flipY: dy < 0,
    arrowAxis: vertical ? 'vertical' : horizontal ? 'horizontal' : 'diagonal',
  };
}

/** The arrow's line; the head is at (x2, y2). */
export function arrowLine(item: CanvasItem): Line {
  const { width, height } = item;
  const inset = Math.min(ARROW_MAX_INSET, width / 4, height / 4);
  const axis = item.arrowAxis ?? arrowAxisOf(width, height);
  const vertical = axis === 'vertical';
  const horizontal = axis === 'horizontal';
  const flipX = item.flipX === true;
  const flipY = item.flipY === true;
  return {
    x1: vertical ? width / 2 : flipX ? width - inset : inset,
    x2: vertical ? width / 2 : flipX ? inset : width - inset,
    y1: horizontal ? height / 2 : flipY ? height - inset : inset,
    y2: horizontal ? height / 2 : flipY ? inset : height - inset,
  };
}

export type ShapeOutline =
  | { readonly kind: 'rectangle'; readonly x: number; readonly y: number; readonly width: number; readonly height: number; readonly radius: number }
  | { readonly kind: 'ellipse'; readonly cx: number; readonly cy: number; readonly rx: number; readonly ry: number }
  | { readonly kind: 'polygon'; readonly points: readonly Point[] };

/** Keeps the stroke inside the item box. */
export function shapeInset(strokeWidth: number | undefined): number {
  return (strokeWidth ?? SHAPE_STROKE_WIDTH) / 2 + 1;
}

// Closed shapes ignore flips; arrows and paths have their own geometry
// (arrowLine, pathPoints).
export function shapeOutline(item: CanvasItem): ShapeOutline | undefined {
  const { width, height } = item;
  const s = shapeInset(item.strokeWidth);
  switch (item.shape) {
    case 'rectangle':
      return {
        kind: 'rectangle',
        x: s,
        y: s,
        width: Math.max(1, width - 2 * s),
        height: Math.max(1, height - 2 * s),
        radius: RECT_CORNER_RADIUS,
      };
    case 'ellipse':
      return { kind: 'ellipse', cx: width / 2, cy: height / 2, rx: Math.max(1, width / 2 - s), ry: Math.max(1, height / 2 - s) };
    case 'triangle':
      return { kind: 'polygon', points: [{ x: width / 2, y: s }, { x: width - s, y: height - s }, { x: s, y: height - s }] };
    case 'diamond':
      return {
        kind: 'polygon',
        points: [{ x: width / 2, y: s }, { x: width - s, y: height / 2 }, { x: width / 2, y: height - s }, { x: s, y: height / 2 }],
      };
    default:
      return undefined;
  }
}

/** What traceShapeOutline needs of a 2D drawing context. */
export interface OutlineSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  closePath(): void;
  rect(x: number, y: number, width: number, height: number): void;
  roundRect(x: number, y: number, width: number, height: number, radius: number): void;
  ellipse(x: number, y: number, radiusX: number, radiusY: number, rotation: number, startAngle: number, endAngle: number): void;
}

export interface OutlinePlacement {
  /** Where the item's top-left corner is in the context's frame. */
  readonly at?: Point;
  /** Square corners where the radius is too small on screen to see. */
  readonly rounded?: boolean;
}

/** Adds the outline to the context's current path (it begins no new path). */
export function traceShapeOutline(ctx: OutlineSink, outline: ShapeOutline, { at = { x: 0, y: 0 }, rounded = true }: OutlinePlacement = {}): void {
  switch (outline.kind) {
    case 'rectangle': {
      const { width, height } = outline;
      if (!rounded) {
        ctx.rect(at.x + outline.x, at.y + outline.y, width, height);
        return;
      }
      const radius = Math.max(0, Math.min(outline.radius, width / 2, height / 2));
      ctx.roundRect(at.x + outline.x, at.y + outline.y, width, height, radius);
      return;
    }
    case 'ellipse':
      ctx.ellipse(at.x + outline.cx, at.y + outline.cy, outline.rx, outline.ry, 0, 0, Math.PI * 2);
      return;
    case 'polygon':
      outline.points.forEach((p, i) => (i === 0 ? ctx.moveTo(at.x + p.x, at.y + p.y) : ctx.lineTo(at.x + p.x, at.y + p.y)));
      ctx.closePath();
  }
}

export interface ShapePaint {
  readonly fill: string;
  readonly stroke: string;
  readonly strokeWidth: number;
}

/** CSS colours of a shape; arrows and pen paths are never filled. */
export function shapePaint(item: CanvasItem): ShapePaint {
  const open = item.shape === 'arrow' || item.shape === 'path';
  return {
    fill: open ? 'transparent' : colorWithAlpha(item.fill ?? SHAPE_FILL, item.fillOpacity ?? 1),
    stroke: colorWithAlpha(item.stroke ?? SHAPE_STROKE, item.strokeOpacity ?? 1),
    strokeWidth: item.strokeWidth ?? SHAPE_STROKE_WIDTH,
  };
}
