// The stored pictures of a selection, decoded once per asset before the picture is drawn.

import type { CanvasItem } from '../model/types.ts';

/** The stored file of a media item. */
export type AssetLoader = (assetId: string) => Promise<Blob>;

export type DecodedPictures = ReadonlyMap<string, HTMLImageElement>;

async function decodePicture(data: Blob): Promise<HTMLImageElement> {
  const url = URL.createObjectURL(data);
  try {
    const picture = new Image();
    picture.src = url;
    // Rejects with the decoder's own error, which ends the whole picture.
    await picture.decode();
    return picture;
  } finally {
    URL.revokeObjectURL(url);
  }
}

export function pictureAssetIds(items: readonly CanvasItem[]): string[] {
  const ids = new Set<string>();
  for (const item of items) if (item.type === 'image' && item.assetId !== undefined && item.assetId !== '') ids.add(item.assetId);
  return [...ids];
}

export async function loadPictures(items: readonly CanvasItem[], loadAsset: AssetLoader): Promise<DecodedPictures> {
  const ids = pictureAssetIds(items);
  const decoded = await Promise.all(ids.map(async (id) => [id, await decodePicture(await loadAsset(id))] as const));
  return new Map(decoded);
}

export function pictureOf(item: CanvasItem, pictures: DecodedPictures): HTMLImageElement | undefined {
  if (item.type !== 'image' || item.assetId === undefined) return undefined;
  return pictures.get(item.assetId);
}
