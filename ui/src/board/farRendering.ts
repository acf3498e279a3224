// The far rendering: when the view is zoomed far out or holds more items than
// DOM boxes can follow, items are drawn on 2D canvas layers instead. Hits are
// found from the geometry, in painting order, as the DOM form would find them.

import { itemBounds, type Point, type Rect, type Size } from '../model/geometry.ts';
import { pathPoints, pathToSvg } from '../model/penPath.ts';
import { arrowLine, SHAPE_STROKE_WIDTH, shapeOutline, shapePaint, traceShapeOutline } from '../model/shapes.ts';
import type { CanvasItem, Viewport } from '../model/types.ts';

// Tuned with bench/board: the DOM form holds 60 fps up to about these.
export const FAR_ZOOM_ENTER = 0.3;
export const FAR_ZOOM_LEAVE = 0.4;
export const FAR_COUNT_ENTER = 1200;
export const FAR_COUNT_LEAVE = 900;

// A continuous zoom paints every DOM item again at each step: with more items in view than
// this it is shown in the far rendering until it rests. The desktop window paints in software.
export const ZOOM_FAR_COUNT_DESKTOP = 150;
export const ZOOM_FAR_COUNT_BROWSER = 300;

export type RenderingMode = 'dom' | 'far';

let forced: RenderingMode | undefined;

/** Pins the mode for tests that compare both forms on one canvas; undefined decides by zoom and count. */
export function forceRenderingMode(mode: RenderingMode | undefined): void {
  forced = mode;
}

/**
 * The next mode, with hysteresis so a zoom or a count near a threshold does not flip it back
 * and forth. `zoomBudget`, given while a continuous zoom goes on, is the count above which the
 * zoom is drawn far; the far rendering then stays until the zoom rests.
 */
export function nextRenderingMode(current: RenderingMode, zoom: number, count: number, zoomBudget?: number): RenderingMode {
  if (forced !== undefined) return forced;
  const zooming = zoomBudget !== undefined;
  if (current === 'dom') return zoom < FAR_ZOOM_ENTER || count > FAR_COUNT_ENTER || (zooming && count > zoomBudget) ? 'far' : 'dom';
  return zoom > FAR_ZOOM_LEAVE && count < FAR_COUNT_LEAVE && !zooming ? 'dom' : 'far';
}

/** Whether the next mode depends on how many items are visible: the far rendering stays when zoomed out past the leaving zoom, or while a zoom goes on. */
export function needsVisibleCount(current: RenderingMode, zoom: number, zooming = false): boolean {
  if (forced !== undefined) return forced === 'dom';
  return current === 'dom' || (zoom > FAR_ZOOM_LEAVE && !zooming);
}

/** Items that keep their DOM form in the far rendering. */
export function keepsDomForm(item: CanvasItem, editedId: string | undefined): boolean {
  return item.type === 'video' || item.type === 'audio' || item.id === editedId;
}

export type Layer =
  | { readonly kind: 'canvas'; readonly items: readonly CanvasItem[]; readonly moving?: boolean }
  | { readonly kind: 'dom'; readonly item: CanvasItem };

/** Splits the painting order into canvas layers around the items that stay DOM elements. */
export function splitLayers(items: readonly CanvasItem[], editedId: string | undefined): Layer[] {
  const layers: Layer[] = [];
  let run: CanvasItem[] = [];
  for (const item of items) {
    if (!keepsDomForm(item, editedId)) {
      run.push(item);
      continue;
    }
    if (run.length > 0) layers.push({ kind: 'canvas', items: run });
    run = [];
    layers.push({ kind: 'dom', item });
  }
  if (run.length > 0) layers.push({ kind: 'canvas', items: run });
  return layers;
}

/**
 * The layers during a move: a canvas layer whose items all move is shifted as it was drawn (the
 * whole selection of a select-all needs no drawing to start moving); one that holds both is
 * split, its moved items drawn just above the rest of it. Items that keep their DOM form are
 * shifted as elements.
 */
export function withMovedLayers(layers: readonly Layer[], moved: ReadonlySet<string> | undefined): readonly Layer[] {
  if (moved === undefined || moved.size === 0) return layers;
  return layers.flatMap((layer): Layer[] => {
    if (layer.kind === 'dom') return [layer];
    const taken = layer.items.filter((item) => moved.has(item.id));
    if (taken.length === 0) return [layer];
    if (taken.length === layer.items.length) return [{ ...layer, moving: true }];
    return [{ kind: 'canvas', items: layer.items.filter((item) => !moved.has(item.id)) }, { kind: 'canvas', items: taken, moving: true }];
  });
}

/** World width of a path's invisible hit outline: 12 screen pixels, and never under 12 units. */
export function hitStrokeWidth(zoom: number): number {
  return Math.max(12, 12 / zoom);
}

/** Answers whether a local point lies on the stroke of the SVG path data with the given width. */
export type StrokeTest = (pathData: string, point: Point, width: number) => boolean;

function inside(item: Rect, point: Point): boolean {
  return point.x >= item.x && point.x < item.x + item.width && point.y >= item.y && point.y < item.y + item.height;
}

/** The topmost item under a world point: a path only on its hit stroke, any other item on its box. */
export function hitTest(items: readonly CanvasItem[], point: Point, zoom: number, onStroke: StrokeTest): CanvasItem | undefined {
  for (let i = items.length - 1; i >= 0; i -= 1) {
    const item = items[i] as CanvasItem;
    if (item.type === 'shape' && item.shape === 'path') {
      // The smoothed curve stays within the bounds of its points; its stroke reaches half its width beyond.
      const width = hitStrokeWidth(zoom);
      const points = pathPoints(item);
      const local = { x: point.x - item.x, y: point.y - item.y };
      const bounds = itemBounds(points.map((p) => ({ x: p.x, y: p.y, width: 0, height: 0 })));
      if (bounds === undefined) continue;
      const reach = { x: bounds.x - width / 2, y: bounds.y - width / 2, width: bounds.width + width, height: bounds.height + width };
      if (!(local.x >= reach.x && local.x <= reach.x + reach.width && local.y >= reach.y && local.y <= reach.y + reach.height)) continue;
      if (onStroke(pathToSvg(points), local, width)) return item;
      continue;
    }
    if (inside(item, point)) return item;
  }
  return undefined;
}

let strokeContext: CanvasRenderingContext2D | null | undefined;

/** The browser's own stroke test, on the same path data the DOM form draws. */
export const browserStrokeTest: StrokeTest = (pathData, point, width) => {
  if (strokeContext === undefined) strokeContext = typeof document === 'undefined' ? null : document.createElement('canvas').getContext('2d');
  if (strokeContext === null || typeof Path2D === 'undefined') return false;
  strokeContext.lineWidth = width;
  strokeContext.lineCap = 'round';
  strokeContext.lineJoin = 'round';
  return strokeContext.isPointInStroke(new Path2D(pathData), point.x, point.y);
};

// ---- drawing ----

export interface FarTheme {
  readonly surface: string;
  readonly media: string;
  readonly accent: string;
  readonly text: string;
  readonly notes: Readonly<Record<string, string>>;
}

/** A decoded picture small enough to draw often, or none until it is ready. */
export type ThumbnailSource = (item: CanvasItem) => CanvasImageSource | undefined;

const CARD_RADIUS = 7;
const IMAGE_RADIUS = 3;

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, width: number, height: number, radius: number): void {
  const r = Math.max(0, Math.min(radius, width / 2, height / 2));
  ctx.beginPath();
  ctx.roundRect(x, y, width, height, r);
}

function cardFill(item: CanvasItem, theme: FarTheme): string {
  if (item.type === 'text' && item.fill !== undefined) return item.fill;
  if (item.type === 'text') return theme.notes[item.color ?? 'white'] ?? theme.surface;
  return theme.surface;
}

function drawShape(ctx: CanvasRenderingContext2D, item: CanvasItem): void {
  const paint = shapePaint(item);
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.lineWidth = paint.strokeWidth;
  ctx.strokeStyle = paint.stroke;
  ctx.fillStyle = paint.fill;
  if (item.shape === 'path') {
    ctx.stroke(new Path2D(pathToSvg(pathPoints(item))));
    return;
  }
  if (item.shape === 'arrow') {
    const line = arrowLine(item);
    ctx.save();
    ctx.globalAlpha *= item.strokeOpacity ?? 1;
    ctx.strokeStyle = item.stroke ?? paint.stroke;
    ctx.beginPath();
    ctx.moveTo(line.x1, line.y1);
    ctx.lineTo(line.x2, line.y2);
    ctx.stroke();
    const angle = Math.atan2(line.y2 - line.y1, line.x2 - line.x1);
    const head = paint.strokeWidth * 5;
    ctx.beginPath();
    ctx.moveTo(line.x2 - head * Math.cos(angle - 0.6), line.y2 - head * Math.sin(angle - 0.6));
    ctx.lineTo(line.x2, line.y2);
    ctx.lineTo(line.x2 - head * Math.cos(angle + 0.6), line.y2 - head * Math.sin(angle + 0.6));
    ctx.stroke();
    ctx.restore();
    return;
  }
  const outline = shapeOutline(item);
  if (outline === undefined) return;
  ctx.beginPath();
  traceShapeOutline(ctx, outline);
  ctx.fill();
  ctx.stroke();
}

// Setting a style parses the colour text again: skip it when it is the one already set.
class Painter {
  private fill = '';
  private stroke = '';
  private width = -1;

  constructor(readonly ctx: CanvasRenderingContext2D) {}

  fillStyle(color: string): void {
    if (color === this.fill) return;
    this.fill = color;
    this.ctx.fillStyle = color;
  }

  strokeStyle(color: string, width: number): void {
    if (color !== this.stroke) {
      this.stroke = color;
      this.ctx.strokeStyle = color;
    }
    if (width !== this.width) {
      this.width = width;
      this.ctx.lineWidth = width;
    }
  }

  /** After a save and restore the context's styles are unknown again. */
  forget(): void {
    this.fill = '';
    this.stroke = '';
    this.width = -1;
  }
}

// Below this many screen pixels a corner radius or a picture's clip cannot be seen.
const DETAIL_PIXELS = 24;

// A stroke thinner than this many screen pixels only tints the edge of a small shape.
const HAIRLINE = 0.5;

function drawSmallShape(p: Painter, item: CanvasItem, zoom: number): boolean {
  const { ctx } = p;
  const outline = shapeOutline(item);
  if (outline === undefined) return false;
  const paint = shapePaint(item);
  ctx.beginPath();
  traceShapeOutline(ctx, outline, { at: item, rounded: false });
  p.fillStyle(paint.fill);
  ctx.fill();
  if (paint.strokeWidth * zoom >= HAIRLINE) {
    p.strokeStyle(paint.stroke, paint.strokeWidth);
    ctx.stroke();
  }
  return true;
}

function drawSmall(p: Painter, item: CanvasItem, theme: FarTheme, thumbnail: ThumbnailSource, zoom: number): boolean {
  const { ctx } = p;
  const plain = item.type === 'text' && item.textStyle === 'plain';
  if (item.type === 'shape') return drawSmallShape(p, item, zoom);
  if (plain) {
    const size = item.fontSize ?? 24;
    p.fillStyle(item.textColor ?? theme.text);
    ctx.globalAlpha = 0.35;
    ctx.fillRect(item.x, item.y + size * 0.3, item.width, Math.min(item.height, size * 0.8));
    ctx.globalAlpha = 1;
    return true;
  }
  const picture = item.type === 'image' ? thumbnail(item) : undefined;
  if (picture !== undefined) {
    ctx.drawImage(picture, item.x, item.y, item.width, item.height);
    return true;
  }
  p.fillStyle(item.type === 'image' ? theme.media : cardFill(item, theme));
  ctx.fillRect(item.x, item.y, item.width, item.height);
  return true;
}

// The outline of a selected item, as the detailed drawing gives it, without its own save and restore:
// a selection of all the items of a large canvas draws thousands.
function drawSmallOutline(p: Painter, item: CanvasItem, theme: FarTheme, zoom: number): void {
  const gap = item.type === 'shape' || (item.type === 'text' && item.textStyle === 'plain') ? 0 : 2 / zoom;
  p.strokeStyle(theme.accent, 1.5 / zoom);
  p.ctx.strokeRect(item.x - gap, item.y - gap, item.width + 2 * gap, item.height + 2 * gap);
}

function drawItem(p: Painter, item: CanvasItem, theme: FarTheme, thumbnail: ThumbnailSource, selected: boolean, zoom: number): void {
  const { ctx } = p;
  const small = Math.max(item.width, item.height) * zoom < DETAIL_PIXELS;
  if (small && drawSmall(p, item, theme, thumbnail, zoom)) {
    if (selected) drawSmallOutline(p, item, theme, zoom);
    return;
  }
  drawDetailed(ctx, item, theme, thumbnail, selected, zoom);
  p.forget();
}

function drawDetailed(ctx: CanvasRenderingContext2D, item: CanvasItem, theme: FarTheme, thumbnail: ThumbnailSource, selected: boolean, zoom: number): void {
  ctx.save();
  ctx.translate(item.x, item.y);
  const plain = item.type === 'text' && item.textStyle === 'plain';
  if (item.type === 'shape') drawShape(ctx, item);
  else if (plain) {
    // A far plain text is a bar of its colour where its first line sits.
    ctx.fillStyle = item.textColor ?? theme.text;
    ctx.globalAlpha *= 0.35;
    ctx.fillRect(0, (item.fontSize ?? 24) * 0.3, item.width, Math.min(item.height, (item.fontSize ?? 24) * 0.8));
  } else {
    const radius = item.type === 'image' ? IMAGE_RADIUS : CARD_RADIUS;
    roundedRect(ctx, 0, 0, item.width, item.height, radius);
    const picture = item.type === 'image' ? thumbnail(item) : undefined;
    ctx.fillStyle = item.type === 'image' ? theme.media : cardFill(item, theme);
    ctx.fill();
    if (picture !== undefined) {
      ctx.save();
      ctx.clip();
      ctx.drawImage(picture, 0, 0, item.width, item.height);
      ctx.restore();
    }
  }
  if (selected) {
    ctx.lineWidth = 1.5 / zoom;
    ctx.strokeStyle = theme.accent;
    const gap = plain || item.type === 'shape' ? 0 : 2 / zoom;
    ctx.strokeRect(-gap, -gap, item.width + 2 * gap, item.height + 2 * gap);
  }
  ctx.restore();
}

// How far an item's drawing may reach beyond its box: the selection outline (its 2-pixel gap
// and 1.5-pixel line) in screen pixels, and for a shape its stroke, which an arrow's head,
// 5 strokes long and turned off the line, takes furthest.
const SELECTION_REACH_PIXELS = 4;
const SHAPE_REACH_STROKES = 6;

export interface LayerFrame {
  /** World rectangle the canvas covers. */
  readonly area: Rect;
  /** Backing pixels per world unit. */
  readonly scale: number;
  /** The zoom it is drawn for. */
  readonly zoom: number;
}

// A drawn layer's backing store stays within these, whatever the window and pixel ratio.
export const LAYER_MAX_SIDE = 4096;
export const LAYER_MAX_PIXELS = 1 << 23;

/**
 * Board pixels drawn beyond the view on each side: one view each way, so a pan
 * moves the drawn layers for a whole view before they are drawn again, shrunk
 * evenly until the backing store fits the caps.
 */
export function layerMargin(board: Size, pixelRatio: number): { x: number; y: number } {
  const width = Math.max(1, board.width) * pixelRatio;
  const height = Math.max(1, board.height) * pixelRatio;
  // A share f of the view on each side makes the store (1 + 2f) times the view each way.
  const byPixels = (Math.sqrt(LAYER_MAX_PIXELS / (width * height)) - 1) / 2;
  const bySide = Math.min((LAYER_MAX_SIDE / width - 1) / 2, (LAYER_MAX_SIDE / height - 1) / 2);
  const share = Math.max(0, Math.min(1, byPixels, bySide));
  return { x: Math.floor(board.width * share), y: Math.floor(board.height * share) };
}

/** The world area a layer covers for a viewport: the view plus a margin, so pans need no redraw. */
export function layerFrame(viewport: Viewport, board: Size, margin: { x: number; y: number }, pixelRatio: number): LayerFrame {
  const { zoom } = viewport;
  return {
    area: {
      x: (-viewport.x - margin.x) / zoom,
      y: (-viewport.y - margin.y) / zoom,
      width: (board.width + 2 * margin.x) / zoom,
      height: (board.height + 2 * margin.y) / zoom,
    },
    scale: zoom * pixelRatio,
    zoom,
  };
}

/** Whether the drawn area holds the whole view. */
export function frameCovers(frame: LayerFrame, viewport: Viewport, board: Size): boolean {
  const { area } = frame;
  const left = -viewport.x / viewport.zoom;
  const top = -viewport.y / viewport.zoom;
  const right = left + board.width / viewport.zoom;
  const bottom = top + board.height / viewport.zoom;
  return left >= area.x && top >= area.y && right <= area.x + area.width && bottom <= area.y + area.height;
}

/**
 * The frame the far layers are drawn in next. A pan keeps the last one while it
 * holds the view, so the layers only move with the world transform; a zoom keeps
 * it too, scaled with the world, until the zoom rests (`zoomRested`). A view that
 * leaves it (a pan past the margin, a zoom out, a larger board) takes a new one.
 */
export function nextLayerFrame(
  last: LayerFrame | undefined,
  viewport: Viewport,
  board: Size,
  pixelRatio: number,
  zoomRested: boolean,
): LayerFrame {
  if (last !== undefined && frameCovers(last, viewport, board) && last.scale === last.zoom * pixelRatio) {
    if (last.zoom === viewport.zoom || !zoomRested) return last;
  }
  return layerFrame(viewport, board, layerMargin(board, pixelRatio), pixelRatio);
}

// Far below a backing pixel: a drawing moved by this much less or more than its frame is still exact.
const MOVED_DRAWING_PIXELS = 1e-3;

/**
 * Whether a layer drawn with `drawnItems` in `drawnFrame` already shows `items` in `frame`: the
 * frame is the drawn one moved, and every item is the drawn one moved with it, as a drop of a
 * move gives them, unchanged otherwise. Such a layer only takes its new place, undrawn.
 */
export function showsMovedDrawing(drawnFrame: LayerFrame, drawnItems: readonly CanvasItem[], frame: LayerFrame, items: readonly CanvasItem[]): boolean {
  const from = drawnFrame.area;
  const to = frame.area;
  if (frame.scale !== drawnFrame.scale || frame.zoom !== drawnFrame.zoom || to.width !== from.width || to.height !== from.height) return false;
  const dx = to.x - from.x;
  const dy = to.y - from.y;
  if ((dx === 0 && dy === 0) || items.length !== drawnItems.length) return false;
  const tolerance = MOVED_DRAWING_PIXELS / frame.scale;
  for (let i = 0; i < items.length; i += 1) {
    const item = items[i] as CanvasItem;
    const drawn = drawnItems[i] as CanvasItem;
    if (Math.abs(item.x - drawn.x - dx) > tolerance || Math.abs(item.y - drawn.y - dy) > tolerance) return false;
    if (!sameBesidesPlace(item, drawn)) return false;
  }
  return true;
}

function sameBesidesPlace(a: CanvasItem, b: CanvasItem): boolean {
  const keys = Object.keys(a) as (keyof CanvasItem)[];
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) if (key !== 'x' && key !== 'y' && a[key] !== b[key]) return false;
  return true;
}

export function drawLayer(
  ctx: CanvasRenderingContext2D,
  frame: LayerFrame,
  items: readonly CanvasItem[],
  selected: ReadonlySet<string>,
  theme: FarTheme,
  thumbnail: ThumbnailSource,
  zoom: number,
): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  ctx.setTransform(frame.scale, 0, 0, frame.scale, -frame.area.x * frame.scale, -frame.area.y * frame.scale);
  const painter = new Painter(ctx);
  const { area } = frame;
  // A layer holds every kept item (a selection of a whole canvas), but its canvas shows only its
  // area: drawing, and asking thumbnails for, the items beyond it would only be clipped away.
  const outline = SELECTION_REACH_PIXELS / zoom;
  for (const item of items) {
    const reach = outline + (item.type === 'shape' ? SHAPE_REACH_STROKES * (item.strokeWidth ?? SHAPE_STROKE_WIDTH) : 0);
    if (item.x - reach > area.x + area.width || item.x + item.width + reach < area.x) continue;
    if (item.y - reach > area.y + area.height || item.y + item.height + reach < area.y) continue;
    drawItem(painter, item, theme, thumbnail, selected.has(item.id), zoom);
  }
}
