// Media names and types, and media items made from imported files.

import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import type { Point } from './geometry.ts';
import type { CanvasItem, Project } from './types.ts';

export type MediaKind = 'image' | 'video' | 'audio';

/** One file the media folder stored; width and height only when its picture header was read. */
export interface ImportedAsset {
  readonly id: string;
  readonly name: string;
  readonly mime: string;
  readonly size: number;
  readonly width?: number;
  readonly height?: number;
}

/**
 * Reads the width / height ratio of a stored picture (from its media
 * address). The signal aborts when the answer is no longer wanted.
 */
export type PictureRatioLoader = (assetId: string, signal: AbortSignal) => Promise<number>;

export const MEDIA_TYPES: Readonly<Record<string, string>> = Object.freeze({
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  bmp: 'image/bmp',
  avif: 'image/avif',
  webp: 'image/webp',
  mp4: 'video/mp4',
  m4v: 'video/mp4',
  mov: 'video/quicktime',
  webm: 'video/webm',
  ogv: 'video/ogg',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  opus: 'audio/ogg',
  flac: 'audio/flac',
});

const IMAGE_EXTENSIONS: ReadonlySet<string> = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp']);
const AUDIO_EXTENSIONS: ReadonlySet<string> = new Set(['mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'flac', 'opus']);
const VIDEO_EXTENSIONS: ReadonlySet<string> = new Set(['mp4', 'webm', 'mov', 'm4v', 'ogv']);
const ASSET_ID = /^[A-Za-z0-9_-][A-Za-z0-9._-]{0,179}$/;

export function extensionOf(name: string): string {
  return /\.([A-Za-z0-9]+)$/.exec(name)?.[1]?.toLowerCase() ?? '';
}

// Own keys only: "constructor" or "toString" are no media type.
export function mimeOf(name: string): string | undefined {
  const extension = extensionOf(name);
  return Object.hasOwn(MEDIA_TYPES, extension) ? MEDIA_TYPES[extension] : undefined;
}

export function isAssetId(text: string): boolean {
  return ASSET_ID.test(text) && mimeOf(text) !== undefined;
}

/** The distinct asset ids a canvas refers to, in item order. */
export function assetIdsOf(project: Project): string[] {
  const ids = new Set<string>();
  for (const item of project.items) {
    if (typeof item.assetId === 'string' && item.assetId !== '') ids.add(item.assetId);
  }
  return [...ids];
}

// Audio is decided by the extension alone: browsers report some audio
// containers (ogg, m4a) as video.
export function mediaKindOf(name: string, mime = ''): MediaKind | undefined {
  const dot = name.lastIndexOf('.');
  const extension = (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
  if (mime.startsWith('image/') || IMAGE_EXTENSIONS.has(extension)) return 'image';
  if (AUDIO_EXTENSIONS.has(extension)) return 'audio';
  if (mime.startsWith('video/') || VIDEO_EXTENSIONS.has(extension)) return 'video';
  return undefined;
}

const DEFAULT_RATIO = 1.6;
const FALLBACK_PICTURE_RATIO = 1.5;
const PICTURE_RATIO_TIMEOUT_MS = 3000;
const MAX_MEDIA_WIDTH = 360;
const BASE_MEDIA_WIDTH = 300;
const MAX_MEDIA_HEIGHT = 700;
const AUDIO_HEIGHT = 104;
// Room for the transport bar under the picture.
const VIDEO_CONTROLS_HEIGHT = 29;
const GRID_COLUMNS = 3;
const GRID_STEP_X = 390;
const GRID_STEP_Y = 340;

function usableRatio(ratio: number): number | undefined {
  return Number.isFinite(ratio) && ratio > 0 ? ratio : undefined;
}

// A crafted header can claim a zero side; such a ratio is as good as unknown.
function headerRatio(asset: ImportedAsset): number | undefined {
  if (asset.width === undefined || asset.height === undefined) return undefined;
  return usableRatio(asset.width / asset.height);
}

async function loadedRatio(assetId: string, load: PictureRatioLoader): Promise<number> {
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<undefined>((resolve) => {
    timer = setTimeout(() => {
      abort.abort();
      resolve(undefined);
    }, PICTURE_RATIO_TIMEOUT_MS);
  });
  try {
    // A loader that throws at once counts as a failed load too.
    const loading = Promise.resolve()
      .then(() => load(assetId, abort.signal))
      .catch(() => undefined);
    const ratio = await Promise.race([loading, timeout]);
    return (ratio === undefined ? undefined : usableRatio(ratio)) ?? FALLBACK_PICTURE_RATIO;
  } finally {
    clearTimeout(timer);
  }
}

function titleOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? name : name.slice(0, dot);
}

function mediaSize(kind: MediaKind, ratio: number): { width: number; height: number } {
  const width = Math.min(MAX_MEDIA_WIDTH, BASE_MEDIA_WIDTH * Math.max(0.5, ratio), MAX_MEDIA_HEIGHT * ratio);
  if (kind === 'audio') return { width, height: AUDIO_HEIGHT };
  if (kind === 'video') return { width, height: width / ratio + VIDEO_CONTROLS_HEIGHT };
  return { width, height: width / ratio };
}

/**
 * Items for imported media, three to a row from the origin. One file of no
 * known kind refuses the whole call.
 */
export async function createMediaItems(
  assets: readonly ImportedAsset[],
  origin: Point,
  loadRatio: PictureRatioLoader,
  env: ModelEnv = defaultEnv,
): Promise<CanvasItem[]> {
  const kinds = assets.map((asset) => mediaKindOf(asset.name, asset.mime));
  const unknown = kinds.indexOf(undefined);
  if (unknown >= 0) throw new Error(env.translate('不支持的文件：{v0}', { v0: assets[unknown]!.name }));
  const ratios = await Promise.all(
    assets.map((asset, i) =>
      kinds[i] !== 'image' ? DEFAULT_RATIO : (headerRatio(asset) ?? loadedRatio(asset.id, loadRatio)),
    ),
  );
  return assets.map((asset, i) => {
    const kind = kinds[i]!;
    return {
      id: env.newId(),
      createdAt: env.nowIso(),
      type: kind,
      title: titleOf(asset.name),
      assetId: asset.id,
      assetName: asset.name,
      mime: asset.mime,
      x: origin.x + (i % GRID_COLUMNS) * GRID_STEP_X,
      y: origin.y + Math.floor(i / GRID_COLUMNS) * GRID_STEP_Y,
      ...mediaSize(kind, ratios[i]!),
    };
  });
}
