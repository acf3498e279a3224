// The picture flavour of a copied selection: the items drawn from their fields alone onto a
// 2D surface, independent of the board's DOM, and encoded as PNG.

import { itemBounds } from '../model/geometry.ts';
import type { CanvasItem } from '../model/types.ts';
import { readAssetFile } from '../storage/storageFacade.ts';
import { fontFamilyOf, SnapshotFonts } from './snapshotFonts.ts';
import { cardBody, isCard, pictureScale, snapshotSize, type CardBody } from './snapshotLayout.ts';
import { paintItem, TextPen, type ItemSource } from './snapshotPainter.ts';
import { loadPictures, pictureOf, type AssetLoader, type DecodedPictures } from './snapshotPictures.ts';

export type { AssetLoader } from './snapshotPictures.ts';

export const CANVAS_UNAVAILABLE = 'Canvas unavailable';
export const IMAGE_ENCODING_FAILED = 'Image encoding failed';

export function snapshotFontFamily(): string {
  return fontFamilyOf(getComputedStyle(document.documentElement).getPropertyValue('--font-ui'));
}

function loadFace(face: string, text: string): Promise<unknown> {
  return typeof document.fonts?.load === 'function' ? document.fonts.load(face, text) : Promise.resolve();
}

function pictureScales(items: readonly CanvasItem[], pictures: DecodedPictures): number[] {
  const scales: number[] = [];
  for (const item of items) {
    const picture = pictureOf(item, pictures);
    if (picture !== undefined) scales.push(pictureScale({ width: picture.naturalWidth, height: picture.naturalHeight }, item));
  }
  return scales;
}

function sourceOf(item: CanvasItem, pictures: DecodedPictures, bodies: ReadonlyMap<CanvasItem, CardBody>): ItemSource {
  const picture = pictureOf(item, pictures);
  if (picture !== undefined) return { picture };
  const body = bodies.get(item);
  return body === undefined ? {} : { body };
}

function encodePng(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => (blob === null ? reject(new Error(IMAGE_ENCODING_FAILED)) : resolve(blob)), 'image/png');
  });
}

/** Draws `items` (the first painted first) into one PNG; pictures come through `loadAsset`. */
export async function renderSelectionPng(items: readonly CanvasItem[], loadAsset: AssetLoader = readAssetFile): Promise<Blob> {
  // The surface measures the texts while the fonts load, before its size is known.
  const canvas = document.createElement('canvas');
  const ctx = canvas.getContext('2d');
  if (ctx === null) throw new Error(CANVAS_UNAVAILABLE);
  const pen = new TextPen(ctx);
  const family = snapshotFontFamily();
  // Built once: a body's runs can take a pass over megabytes of text.
  const bodies = new Map<CanvasItem, CardBody>();
  for (const item of items) if (isCard(item)) bodies.set(item, cardBody(item, family));
  await new SnapshotFonts(family, loadFace).loadFor(items, bodies.values(), pen.measure);
  const bounds = itemBounds(items) ?? { x: 0, y: 0, width: 0, height: 0 };
  const pictures = await loadPictures(items, loadAsset);
  const size = snapshotSize(bounds, pictureScales(items, pictures));
  // A new size resets the context's state, its font included; measured widths stay true.
  canvas.width = size.width;
  canvas.height = size.height;
  pen.forgetFont();
  ctx.scale(size.scale, size.scale);
  ctx.translate(-bounds.x, -bounds.y);
  for (const item of items) paintItem(ctx, pen, item, sourceOf(item, pictures, bodies), family);
  return encodePng(canvas);
}
