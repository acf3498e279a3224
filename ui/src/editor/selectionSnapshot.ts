// The picture flavour of a copied selection: the items drawn from their fields alone onto a
// 2D surface, independent of the board's DOM, and encoded as PNG.

import { itemBounds } from '../model/geometry.ts';
import type { CanvasItem } from '../model/types.ts';
import { readAssetFile } from '../storage/storageFacade.ts';
import { fontFamilyOf, fontSampleFaces, fontSampleText, pictureScale, snapshotSize } from './snapshotLayout.ts';
import { paintItem, TextPen } from './snapshotPainter.ts';
import { loadPictures, pictureOf, type AssetLoader, type DecodedPictures } from './snapshotPictures.ts';

export type { AssetLoader } from './snapshotPictures.ts';

export const CANVAS_UNAVAILABLE = 'Canvas unavailable';
export const IMAGE_ENCODING_FAILED = 'Image encoding failed';

export function snapshotFontFamily(): string {
  return fontFamilyOf(getComputedStyle(document.documentElement).getPropertyValue('--font-ui'));
}

// Requested before drawing so that the glyphs are there when the text is painted; a face that
// fails to load leaves the browser's fallback, which is still a picture.
async function loadFonts(family: string, sample: string): Promise<void> {
  if (typeof document.fonts?.load !== 'function') return;
  await Promise.all(fontSampleFaces(family).map((face) => document.fonts.load(face, sample).catch(() => undefined)));
}

function pictureScales(items: readonly CanvasItem[], pictures: DecodedPictures): number[] {
  const scales: number[] = [];
  for (const item of items) {
    const picture = pictureOf(item, pictures);
    if (picture !== undefined) scales.push(pictureScale({ width: picture.naturalWidth, height: picture.naturalHeight }, item));
  }
  return scales;
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob === null ? reject(new Error(IMAGE_ENCODING_FAILED)) : resolve(blob)), 'image/png');
  });
}

/** Draws `items` (the first painted first) into one PNG; pictures come through `loadAsset`. */
export async function renderSelectionPng(items: readonly CanvasItem[], loadAsset: AssetLoader = readAssetFile): Promise<Blob> {
  const family = snapshotFontFamily();
  await loadFonts(family, fontSampleText(items));
  const bounds = itemBounds(items) ?? { x: 0, y: 0, width: 0, height: 0 };
  const pictures = await loadPictures(items, loadAsset);
  const size = snapshotSize(bounds, pictureScales(items, pictures));
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  const ctx = canvas.getContext('2d');
  if (ctx === null) throw new Error(CANVAS_UNAVAILABLE);
  ctx.scale(size.scale, size.scale);
  ctx.translate(-bounds.x, -bounds.y);
  const pen = new TextPen(ctx);
  for (const item of items) paintItem(ctx, pen, item, pictureOf(item, pictures), family);
  return encodePng(canvas);
}
