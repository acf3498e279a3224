// Paints one canvas item of a selection picture from its fields alone, in its own frame
// (origin at its top-left corner) and clipped to its box.

import { tracePath, pathPoints } from '../model/penPath.ts';
import { colorWithAlpha } from '../model/color.ts';
import { arrowLine, SHAPE_FILL, SHAPE_STROKE, SHAPE_STROKE_WIDTH, shapeOutline, traceShapeOutline } from '../model/shapes.ts';
import type { CanvasItem } from '../model/types.ts';
import {
  cardStyle,
  containedRect,
  HIGHLIGHT_HEIGHT,
  HIGHLIGHT_RISE,
  layoutBody,
  titleFont,
  type CardBody,
  type Glyph,
  type MeasureText,
} from './snapshotLayout.ts';

const HIGHLIGHT_FILL = '#ffec8a';
const ARROW_HEAD_LENGTH = 6;
const ARROW_HEAD_ANGLE = 0.55;
const UNDERLINE_GAP = 1;
const STRIKE_AT = 0.55;

type Context = CanvasRenderingContext2D;

function traceShape(ctx: Context, item: CanvasItem): boolean {
  if (item.shape === 'path') {
    tracePath(ctx, pathPoints(item));
    return true;
  }
  const outline = shapeOutline(item);
  if (outline === undefined) return false;
  traceShapeOutline(ctx, outline);
  return true;
}

function traceArrow(ctx: Context, item: CanvasItem, strokeWidth: number): void {
  const line = arrowLine(item);
  ctx.moveTo(line.x1, line.y1);
  ctx.lineTo(line.x2, line.y2);
  const angle = Math.atan2(line.y2 - line.y1, line.x2 - line.x1);
  const head = ARROW_HEAD_LENGTH * strokeWidth;
  for (const side of [ARROW_HEAD_ANGLE, -ARROW_HEAD_ANGLE]) {
    ctx.moveTo(line.x2, line.y2);
    ctx.lineTo(line.x2 - head * Math.cos(angle + side), line.y2 - head * Math.sin(angle + side));
  }
}

function paintShape(ctx: Context, item: CanvasItem): void {
  const strokeWidth = item.strokeWidth ?? SHAPE_STROKE_WIDTH;
  ctx.beginPath();
  if (item.shape === 'arrow') traceArrow(ctx, item, strokeWidth);
  else {
    if (!traceShape(ctx, item)) return;
    const fill = item.fill ?? SHAPE_FILL;
    if (fill !== 'none') {
      ctx.fillStyle = colorWithAlpha(fill, item.fillOpacity);
      ctx.fill();
    }
  }
  ctx.strokeStyle = colorWithAlpha(item.stroke ?? SHAPE_STROKE, item.strokeOpacity);
  ctx.lineWidth = strokeWidth;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  ctx.stroke();
}

function paintPicture(ctx: Context, item: CanvasItem, picture: HTMLImageElement): void {
  const box = containedRect({ width: picture.naturalWidth, height: picture.naturalHeight }, item);
  ctx.drawImage(picture, box.x, box.y, box.width, box.height);
}

/** Sets a font only when it changes: setting one parses it again. */
export class TextPen {
  private readonly widths = new Map<string, number>();
  private font = '';

  constructor(private readonly ctx: Context) {}

  /** After a restore the context's font is the one before the save. */
  forgetFont(): void {
    this.font = '';
  }

  use(font: string): void {
    if (font === this.font) return;
    this.ctx.font = font;
    this.font = font;
  }

  readonly measure: MeasureText = (font, text) => {
    const key = font + '\u0000' + text;
    let width = this.widths.get(key);
    if (width === undefined) {
      this.use(font);
      width = this.ctx.measureText(text).width;
      this.widths.set(key, width);
    }
    return width;
  };
}

function paintGlyph(ctx: Context, pen: TextPen, glyph: Glyph, size: number, ink: string): void {
  const { run, x, y, width } = glyph;
  if (run.highlight !== undefined && run.highlight !== '') {
    ctx.fillStyle = HIGHLIGHT_FILL;
    ctx.fillRect(x, y - HIGHLIGHT_RISE * size, width, HIGHLIGHT_HEIGHT * size);
  }
  ctx.fillStyle = ink;
  pen.use(glyph.font);
  ctx.fillText(glyph.text, x, y);
  const bar = Math.max(1, size / 16);
  if (run.underline === true) ctx.fillRect(x, y + size + UNDERLINE_GAP, width, bar);
  if (run.strike === true) ctx.fillRect(x, y + STRIKE_AT * size, width, bar);
}

function paintCard(ctx: Context, pen: TextPen, item: CanvasItem, body: CardBody, family: string): void {
  const style = cardStyle(item);
  const p = style.padding;
  ctx.textBaseline = 'top';
  if (!style.plain) {
    ctx.fillStyle = style.fill;
    ctx.fillRect(0, 0, item.width, item.height);
    if (item.title !== '') {
      ctx.fillStyle = style.ink;
      pen.use(titleFont(family));
      ctx.fillText(item.title, p, p, item.width - 2 * p);
    }
  }
  layoutBody(body.runs, body.frame, pen.measure, (glyph) => paintGlyph(ctx, pen, glyph, style.fontSize, style.ink));
}

/** What an item is drawn from beside its fields: its decoded picture, or its card's body. */
export type ItemSource = { readonly picture: HTMLImageElement } | { readonly body: CardBody } | Record<string, never>;

export function paintItem(ctx: Context, pen: TextPen, item: CanvasItem, source: ItemSource, family: string): void {
  ctx.save();
  ctx.translate(item.x, item.y);
  ctx.beginPath();
  ctx.rect(0, 0, item.width, item.height);
  ctx.clip();
  if ('picture' in source) paintPicture(ctx, item, source.picture);
  else if ('body' in source) paintCard(ctx, pen, item, source.body, family);
  else if (item.type === 'shape') paintShape(ctx, item);
  ctx.restore();
  pen.forgetFont();
}
