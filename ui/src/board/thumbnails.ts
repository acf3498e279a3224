// Small pictures for the far rendering: each image is decoded once into a
// canvas of at most 96 pixels a side, and a drawn layer asks for it again when
// it is ready.

import { imageCacheKey } from './imageCache.ts';

const THUMBNAIL_SIDE = 96;
const CAPACITY = 2000;

type Entry = HTMLCanvasElement | 'loading' | 'failed';

const thumbnails = new Map<string, Entry>();
const waiting = new Set<() => void>();

function remember(key: string, entry: Entry): void {
  thumbnails.delete(key);
  thumbnails.set(key, entry);
  while (thumbnails.size > CAPACITY) {
    const oldest = thumbnails.keys().next().value as string;
    thumbnails.delete(oldest);
  }
}

function shrink(image: HTMLImageElement): HTMLCanvasElement {
  const scale = Math.min(1, THUMBNAIL_SIDE / Math.max(image.naturalWidth, image.naturalHeight, 1));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
  canvas.getContext('2d')?.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas;
}

/** Subscribes to thumbnails becoming ready; returns the unsubscribe. */
export function onThumbnailReady(listener: () => void): () => void {
  waiting.add(listener);
  return () => waiting.delete(listener);
}

/** The thumbnail when decoded; otherwise starts loading it (once) and gives none. */
export function thumbnailFor(scope: string, assetId: string, address: string | undefined): HTMLCanvasElement | undefined {
  const key = imageCacheKey(scope, assetId);
  const entry = thumbnails.get(key);
  if (entry instanceof HTMLCanvasElement) return entry;
  if (entry !== undefined || address === undefined) return undefined;
  remember(key, 'loading');
  const image = new Image();
  image.decoding = 'async';
  image.onload = () => {
    remember(key, shrink(image));
    for (const listener of [...waiting]) listener();
  };
  image.onerror = () => remember(key, 'failed');
  image.src = address;
  return undefined;
}
