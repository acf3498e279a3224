// The decisions of the selection picture that need no drawing surface: its size and scale,
// what each item shows as text and in which style, and where every character of a body goes.

import { textMetrics } from '../board/TextDisplay.tsx';
import { colorWithAlpha } from '../model/color.ts';
import type { Rect, Size } from '../model/geometry.ts';
import { runsOf } from '../model/richText.ts';
import type { CanvasItem, TextRun } from '../model/types.ts';

/** The browsers' limit on a side, and a total that every engine can still allocate. */
export const MAX_SIDE = 8192;
export const MAX_PIXELS = 16_000_000;

export interface SnapshotSize {
  readonly scale: number;
  readonly width: number;
  readonly height: number;
}

/** The scale at which a picture of natural size `picture` fills an item of size `item`. */
export function pictureScale(picture: Size, item: Size): number {
  return Math.min(picture.width / item.width, picture.height / item.height);
}

// Pictures keep their own sharpness (never less than one pixel a unit) until a cap is reached.
export function snapshotSize(bounds: Size, pictureScales: readonly number[]): SnapshotSize {
  const sharpest = Math.max(1, ...pictureScales.filter((scale) => Number.isFinite(scale)));
  const scale = Math.min(
    sharpest,
    MAX_SIDE / bounds.width,
    MAX_SIDE / bounds.height,
    Math.sqrt(MAX_PIXELS / (bounds.width * bounds.height)),
  );
  return {
    scale,
    width: Math.max(1, Math.ceil(bounds.width * scale)),
    height: Math.max(1, Math.ceil(bounds.height * scale)),
  };
}

/** Where a picture of natural size `picture` goes inside an item: contained and centred. */
export function containedRect(picture: Size, item: Size): Rect {
  const k = Math.min(item.width / picture.width, item.height / picture.height);
  const width = picture.width * k;
  const height = picture.height * k;
  return { x: (item.width - width) / 2, y: (item.height - height) / 2, width, height };
}

// ---- item style and body ----

const CARD_PADDING = 16;
const TITLE_FONT = 15;
const TITLE_STEP = 30;
const OTHER_FONT = 14;
const CARD_FILL = '#ffffff';
const INK = '#25282d';

export interface CardStyle {
  /** No card, no title: a plain text. */
  readonly plain: boolean;
  readonly padding: number;
  readonly fontSize: number;
  readonly ink: string;
  readonly fill: string;
}

export function cardStyle(item: CanvasItem): CardStyle {
  const text = item.type === 'text';
  const plain = text && item.textStyle === 'plain';
  return {
    plain,
    padding: plain ? 0 : CARD_PADDING,
    fontSize: text ? textMetrics(plain, item.fontSize).fontSize : OTHER_FONT,
    ink: colorWithAlpha(item.textColor ?? INK, item.textOpacity),
    fill: colorWithAlpha(item.fill ?? CARD_FILL, item.fillOpacity),
  };
}

export function titleFont(family: string): string {
  return `bold ${TITLE_FONT}px ${family}`;
}

export function bodyRuns(item: CanvasItem): readonly TextRun[] {
  if (item.type === 'text') return runsOf(item);
  if (item.type === 'link') {
    const parts = [item.url, item.linkDescription, item.content].filter((part): part is string => part !== undefined && part !== '');
    return [{ text: parts.join('\n') }];
  }
  const name = item.assetName !== undefined && item.assetName !== '' ? item.assetName : item.title;
  return [{ text: name }];
}

export interface CardBody {
  readonly runs: readonly TextRun[];
  readonly frame: BodyFrame;
}

/** A card's body and the frame it is laid out in, below the title on cards. */
export function cardBody(item: CanvasItem, family: string): CardBody {
  const style = cardStyle(item);
  const p = style.padding;
  return {
    runs: bodyRuns(item),
    frame: { width: item.width, height: item.height, padding: p, top: style.plain ? p : p + TITLE_STEP, fontSize: style.fontSize, family },
  };
}

/** The first `units` code units of the runs' text (a pair is never cut), and whether that is all of it. */
export function runsPrefix(runs: readonly TextRun[], units: number): { runs: TextRun[]; complete: boolean } {
  const head: TextRun[] = [];
  let left = units;
  for (const run of runs) {
    if (run.text.length <= left) {
      head.push(run);
      left -= run.text.length;
      continue;
    }
    let cut = left;
    const last = run.text.charCodeAt(cut - 1);
    if (cut > 0 && last >= 0xd800 && last <= 0xdbff) cut -= 1;
    if (cut > 0) head.push({ ...run, text: run.text.slice(0, cut) });
    return { runs: head, complete: false };
  }
  return { runs: head, complete: true };
}

/** Whether an item is drawn as a card with a text (not a shape, not a stored picture). */
export function isCard(item: CanvasItem): boolean {
  return item.type !== 'shape' && !(item.type === 'image' && item.assetId !== undefined && item.assetId !== '');
}

export function runFont(run: TextRun, size: number, family: string): string {
  return `${run.italic === true ? 'italic ' : ''}${run.bold === true ? 'bold ' : ''}${size}px ${family}`;
}

// ---- body layout ----

const LINE_STEP = 1.5;
/** A highlight box reaches this far above its line's top: the top of anything a line draws. */
export const HIGHLIGHT_RISE = 0.15;
export const HIGHLIGHT_HEIGHT = 1.35;

export interface Glyph {
  readonly text: string;
  readonly x: number;
  /** The top of the glyph's line. */
  readonly y: number;
  readonly width: number;
  readonly run: TextRun;
  readonly font: string;
}

export interface BodyFrame {
  readonly width: number;
  readonly height: number;
  readonly padding: number;
  readonly top: number;
  readonly fontSize: number;
  readonly family: string;
}

export type MeasureText = (font: string, text: string) => number;

/**
 * Places the characters of `runs` one code point at a time and hands each to `place`.
 * Stops at the first line that starts below the item, as the clip would hide it and
 * everything after it: answers whether it stopped there rather than at the end.
 */
export function layoutBody(runs: readonly TextRun[], frame: BodyFrame, measure: MeasureText, place: (glyph: Glyph) => void): boolean {
  const { width, height, padding, fontSize: s, family } = frame;
  const right = width - padding;
  const step = LINE_STEP * s;
  const hiddenFrom = height + HIGHLIGHT_RISE * s;
  let x = padding;
  let y = frame.top;
  if (y >= hiddenFrom) return true;
  for (const run of runs) {
    const font = runFont(run, s, family);
    for (const text of run.text) {
      if (text === '\n') {
        x = padding;
        y += step;
        if (y >= hiddenFrom) return true;
        continue;
      }
      const advance = measure(font, text);
      if (x + advance > right && x > padding) {
        x = padding;
        y += step;
        if (y >= hiddenFrom) return true;
      }
      place({ text, x, y, width: advance, run, font });
      x += advance;
    }
  }
  return false;
}
