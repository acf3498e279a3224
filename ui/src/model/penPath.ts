// Pen strokes as path items: the captured points are simplified, and stored
// relative to the item box so that resizing the item scales the drawing.

import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import type { Point } from './geometry.ts';
import { isValidPen, PEN_DEFAULT, type PenSettings } from './pen.ts';
import type { CanvasItem } from './types.ts';

export const MAX_PEN_POINTS = 2000;

/** What tracePath needs of a 2D drawing context. */
export interface PathSink {
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  quadraticCurveTo(cpx: number, cpy: number, x: number, y: number): void;
}

// A tolerance of 0.6 board pixels, whatever the zoom.
const SCREEN_TOLERANCE = 0.6;
const MIN_ZOOM_FOR_TOLERANCE = 0.01;
const CAP_START_TOLERANCE = 0.5;
const DEFAULT_STROKE_WIDTH = 2;

function withoutRepeats(points: readonly Point[]): Point[] {
  return points.filter((p, i) => i === 0 || p.x !== points[i - 1]!.x || p.y !== points[i - 1]!.y);
}

// Douglas–Peucker with an explicit stack and a keep-mask: a long stroke must
// not exhaust the call stack.
function douglasPeucker(points: readonly Point[], tolerance: number): Point[] {
  const last = points.length - 1;
  const keep = new Uint8Array(points.length);
  keep[0] = 1;
  keep[last] = 1;
  const stack: number[] = [0, last];
  while (stack.length > 0) {
    const to = stack.pop()!;
    const from = stack.pop()!;
    const a = points[from]!;
    const b = points[to]!;
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const length = Math.hypot(dx, dy);
    let farthest = -1;
    let distance = -1;
    for (let i = from + 1; i < to; i++) {
      const q = points[i]!;
      // Both ends at one place: the distance to that place.
      const d = length === 0 ? Math.hypot(q.x - a.x, q.y - a.y) : Math.abs(dx * (a.y - q.y) - dy * (a.x - q.x)) / length;
      if (d > distance) {
        distance = d;
        farthest = i;
      }
    }
    if (farthest >= 0 && distance > tolerance) {
      keep[farthest] = 1;
      stack.push(from, farthest, farthest, to);
    }
  }
  return points.filter((_, i) => keep[i] === 1);
}

export function simplifyPath(points: readonly Point[], tolerance: number): Point[] {
  const unique = withoutRepeats(points);
  if (unique.length <= 2) return unique;
  let result = douglasPeucker(unique, tolerance);
  // A zero, negative or NaN start would never grow and the loop would not end.
  let wider = tolerance > 0 ? tolerance * 2 : CAP_START_TOLERANCE;
  while (result.length > MAX_PEN_POINTS) {
    result = douglasPeucker(unique, wider);
    wider *= 2;
  }
  return result;
}

function relative(value: number, min: number, extent: number): number {
  return extent === 0 ? 0.5 : Math.round(((value - min) / extent) * 100000) / 100000;
}

export function createPenPath(
  points: readonly Point[],
  stroke: PenSettings,
  zoom: number,
  env: ModelEnv = defaultEnv,
): CanvasItem | undefined {
  if (points.length === 0) return undefined;
  // A pen outside the document's limits would make a path every save refuses.
  const pen = isValidPen(stroke) ? stroke : PEN_DEFAULT;
  const simplified = simplifyPath(points, SCREEN_TOLERANCE / Math.max(zoom, MIN_ZOOM_FOR_TOLERANCE));
  const xs = simplified.map((p) => p.x);
  const ys = simplified.map((p) => p.y);
  const minX = Math.min(...xs);
  const minY = Math.min(...ys);
  const w = Math.max(...xs) - minX;
  const h = Math.max(...ys) - minY;
  const pad = pen.width / 2 + 1;
  return {
    id: env.newId(),
    createdAt: env.nowIso(),
    type: 'shape',
    shape: 'path',
    title: env.translate('画笔'),
    x: minX - pad,
    y: minY - pad,
    width: w + 2 * pad,
    height: h + 2 * pad,
    points: simplified.flatMap((p) => [relative(p.x, minX, w), relative(p.y, minY, h)]),
    fill: 'none',
    stroke: pen.color,
    strokeOpacity: pen.opacity,
    strokeWidth: pen.width,
  };
}

/** The stored points in item-local units; the pad around the drawing stays constant. */
export function pathPoints(item: CanvasItem): Point[] {
  const pad = (item.strokeWidth ?? DEFAULT_STROKE_WIDTH) / 2 + 1;
  const innerWidth = Math.max(0, item.width - 2 * pad);
  const innerHeight = Math.max(0, item.height - 2 * pad);
  const stored = item.points ?? [];
  const result: Point[] = [];
  for (let i = 0; i + 1 < stored.length; i += 2) {
    const px = item.flipX === true ? 1 - stored[i]! : stored[i]!;
    const py = item.flipY === true ? 1 - stored[i + 1]! : stored[i + 1]!;
    result.push({ x: pad + px * innerWidth, y: pad + py * innerHeight });
  }
  return result;
}

function num(value: number): string {
  return String(Math.round(value * 100) / 100);
}

function pair(p: Point): string {
  return `${num(p.x)} ${num(p.y)}`;
}

function midpoint(a: Point, b: Point): Point {
  return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
}

// Quadratic smoothing: each inner point is a control point, and the curve
// passes through the midpoints between neighbours.
function walkCurve(points: readonly Point[], sink: PathSink): void {
  const first = points[0];
  if (first === undefined) return;
  sink.moveTo(first.x, first.y);
  if (points.length === 1) {
    sink.lineTo(first.x, first.y);
    return;
  }
  for (let i = 1; i < points.length - 1; i++) {
    const control = points[i]!;
    const end = midpoint(control, points[i + 1]!);
    sink.quadraticCurveTo(control.x, control.y, end.x, end.y);
  }
  const last = points[points.length - 1]!;
  sink.lineTo(last.x, last.y);
}

export function pathToSvg(points: readonly Point[]): string {
  let data = '';
  walkCurve(points, {
    moveTo: (x, y) => (data += `M${pair({ x, y })}`),
    lineTo: (x, y) => (data += `L${pair({ x, y })}`),
    quadraticCurveTo: (cx, cy, x, y) => (data += `Q${pair({ x: cx, y: cy })} ${pair({ x, y })}`),
  });
  return data;
}

export function tracePath(context: PathSink, points: readonly Point[]): void {
  walkCurve(points, context);
}
