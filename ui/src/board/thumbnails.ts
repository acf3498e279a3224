// Small pictures for the far rendering: the 256-pixel version of each picture,
// decoded off the main thread (asynchronous image decoding) a few at a time,
// nearest to the view first, and kept as canvases within a byte budget that
// drops the farthest first. A drawn layer asks again when some are ready.

import { imageCacheKey } from './imageCache.ts';
import { pictureAddress } from './pictureAddress.ts';
import { FAR_VERSION_SIDE } from './pictureVersions.ts';

export const THUMBNAIL_BUDGET_BYTES = 128 * 1024 * 1024;
export const MAX_THUMBNAIL_LOADS = 4;
// Ready thumbnails are announced together: each announcement draws the far layers again.
const READY_BATCH_MS = 100;

interface Entry {
  state: 'queued' | 'loading' | 'ready' | 'failed';
  assetId: string;
  file: string;
  distance: number;
  picture?: HTMLCanvasElement;
  bytes: number;
}

const entries = new Map<string, Entry>();
const waiting = new Set<() => void>();
let loading = 0;
let totalBytes = 0;
let pumpScheduled = false;
let announceTimer: ReturnType<typeof setTimeout> | undefined;

/** The queued entry nearest to the view, or none. */
export function nearestQueued<E extends { readonly state: string; readonly distance: number }>(candidates: Iterable<[string, E]>): string | undefined {
  let best: string | undefined;
  let bestDistance = Number.POSITIVE_INFINITY;
  for (const [key, entry] of candidates) {
    if (entry.state === 'queued' && entry.distance < bestDistance) {
      best = key;
      bestDistance = entry.distance;
    }
  }
  return best;
}

/** Keys of the ready entries to drop, farthest first, until `total` fits `budget`; `keep` is never dropped. */
export function farthestOverBudget<E extends { readonly state: string; readonly distance: number; readonly bytes: number }>(
  candidates: Iterable<[string, E]>,
  total: number,
  budget: number,
  keep: string,
): string[] {
  if (total <= budget) return [];
  const ready = [...candidates].filter(([key, entry]) => entry.state === 'ready' && key !== keep).sort((a, b) => b[1].distance - a[1].distance);
  const dropped: string[] = [];
  for (const [key, entry] of ready) {
    if (total <= budget) break;
    dropped.push(key);
    total -= entry.bytes;
  }
  return dropped;
}

function announce(): void {
  if (announceTimer !== undefined) return;
  announceTimer = setTimeout(() => {
    announceTimer = undefined;
    for (const listener of [...waiting]) listener();
  }, READY_BATCH_MS);
}

function shrink(image: HTMLImageElement): HTMLCanvasElement {
  const scale = Math.min(1, FAR_VERSION_SIDE / Math.max(image.naturalWidth, image.naturalHeight, 1));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(image.naturalWidth * scale));
  canvas.height = Math.max(1, Math.round(image.naturalHeight * scale));
  canvas.getContext('2d')?.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas;
}

function finish(key: string, entry: Entry, picture: HTMLCanvasElement | undefined): void {
  loading -= 1;
  if (entries.get(key) !== entry) {
    pump();
    return;
  }
  if (picture === undefined) {
    entry.state = 'failed';
  } else {
    entry.state = 'ready';
    entry.picture = picture;
    entry.bytes = picture.width * picture.height * 4;
    totalBytes += entry.bytes;
    for (const dropped of farthestOverBudget(entries, totalBytes, THUMBNAIL_BUDGET_BYTES, key)) {
      totalBytes -= entries.get(dropped)?.bytes ?? 0;
      entries.delete(dropped);
    }
    announce();
  }
  pump();
}

function load(key: string, entry: Entry, address: string): void {
  entry.state = 'loading';
  loading += 1;
  const image = new Image();
  image.decoding = 'async';
  image.onload = () => {
    image
      .decode()
      .catch(() => undefined)
      .then(() => finish(key, entry, shrink(image)));
  };
  image.onerror = () => finish(key, entry, undefined);
  image.src = address;
}

function pump(): void {
  pumpScheduled = false;
  const skipped: [string, Entry][] = [];
  while (loading < MAX_THUMBNAIL_LOADS) {
    const key = nearestQueued(entries);
    if (key === undefined) break;
    const entry = entries.get(key) as Entry;
    const address = pictureAddress(entry.assetId, entry.file, FAR_VERSION_SIDE);
    if (address === undefined) {
      // Its version is still being made in the page: asked again once some are ready.
      entry.state = 'failed';
      skipped.push([key, entry]);
      continue;
    }
    load(key, entry, address);
  }
  for (const [, entry] of skipped) entry.state = 'queued';
}

function schedulePump(): void {
  if (pumpScheduled) return;
  pumpScheduled = true;
  // After the whole draw has asked: the nearest of everything it asked for goes first.
  queueMicrotask(pump);
}

/** Subscribes to thumbnails becoming ready; returns the unsubscribe. */
export function onThumbnailReady(listener: () => void): () => void {
  waiting.add(listener);
  return () => waiting.delete(listener);
}

/** Asks the loads that wait for versions made in the page to try again. */
export function retryWaitingThumbnails(): void {
  schedulePump();
}

/**
 * The thumbnail when decoded; otherwise queues it (once) with its distance to the view,
 * which each later ask updates, and gives none.
 */
export function thumbnailFor(scope: string, assetId: string, file: string | undefined, distance: number): HTMLCanvasElement | undefined {
  const key = imageCacheKey(scope, assetId);
  const entry = entries.get(key);
  if (entry !== undefined) {
    entry.distance = distance;
    if (entry.state === 'ready') return entry.picture;
    if (entry.state === 'queued' && file !== undefined) entry.file = file;
    return undefined;
  }
  if (file === undefined) return undefined;
  entries.set(key, { state: 'queued', assetId, file, distance, bytes: 0 });
  schedulePump();
  return undefined;
}
