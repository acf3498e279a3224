// The decisions of the selection picture that need no drawing surface: its size and scale,
// what each item shows as text and in which style, the characters the fonts must cover, and
// where every character of a body goes.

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

// ---- fonts ----

const FALLBACK_FAMILY = 'Roboto, "Alibaba PuHuiTi", sans-serif';
const SAMPLE_HEAD = '苇匣Aa';

export function fontFamilyOf(customProperty: string): string {
  const family = customProperty.trim();
  return family === '' ? FALLBACK_FAMILY : family;
}

// A body can be megabytes long: the sample names each character once, and the scan uses a
// table rather than a set for the common plane.
export function fontSampleText(items: readonly CanvasItem[]): string {
  const seenBasic = new Uint8Array(0x10000);
  const seenOther = new Set<number>();
  const out: string[] = [];
  const add = (text: string | undefined) => {
    if (text === undefined) return;
    for (let i = 0; i < text.length; i += 1) {
      const code = text.codePointAt(i)!;
      if (code > 0xffff) {
        i += 1;
        if (seenOther.has(code)) continue;
        seenOther.add(code);
      } else {
        if (seenBasic[code] === 1) continue;
        seenBasic[code] = 1;
      }
      out.push(String.fromCodePoint(code));
    }
  };
  add(SAMPLE_HEAD);
  for (const item of items) {
    add(item.title);
    add(item.content);
    add(item.url);
    add(item.linkDescription);
    add(item.assetName);
    // Runs that do not spell the content are not shown; those that do add nothing new.
    if (item.type === 'text') for (const run of runsOf(item)) add(run.text);
  }
  return out.join('');
}

export const FONT_VARIANTS: readonly string[] = ['', 'bold ', 'italic ', 'italic bold '];
const SAMPLE_SIZE = 16;

export function fontSampleFaces(family: string): string[] {
  return FONT_VARIANTS.map((variant) => `${variant}${SAMPLE_SIZE}px ${family}`);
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

export const TITLE_HEIGHT = TITLE_STEP;

export function bodyRuns(item: CanvasItem): readonly TextRun[] {
  if (item.type === 'text') return runsOf(item);
  if (item.type === 'link') {
    const parts = [item.url, item.linkDescription, item.content].filter((part): part is string => part !== undefined && part !== '');
    return [{ text: parts.join('\n') }];
  }
  const name = item.assetName !== undefined && item.assetName !== '' ? item.assetName : item.title;
  return [{ text: name }];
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
 * Stops at the first line that starts below the item: the clip would hide it and
 * everything after it.
 */
export function layoutBody(runs: readonly TextRun[], frame: BodyFrame, measure: MeasureText, place: (glyph: Glyph) => void): void {
  const { width, height, padding, fontSize: s, family } = frame;
  const right = width - padding;
  const step = LINE_STEP * s;
  const hiddenFrom = height + HIGHLIGHT_RISE * s;
  let x = padding;
  let y = frame.top;
  if (y >= hiddenFrom) return;
  for (const run of runs) {
    const font = runFont(run, s, family);
    for (const text of run.text) {
      if (text === '\n') {
        x = padding;
        y += step;
        if (y >= hiddenFrom) return;
        continue;
      }
      const advance = measure(font, text);
      if (x + advance > right && x > padding) {
        x = padding;
        y += step;
        if (y >= hiddenFrom) return;
      }
      place({ text, x, y, width: advance, run, font });
      x += advance;
    }
  }
}
