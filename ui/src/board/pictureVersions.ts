// Which stored version of a picture the board shows: the smallest whose long
// side covers the item's long side on screen, at the zoom the view rests at and
// the screen's pixel ratio; the file itself only above the largest version.
// GIF and WebP may move: shown at zoom 1 or more they keep their file, and
// below it their first frame is scaled like any still picture.

export const VERSION_SIDES = [256, 1024, 2048] as const;
export type VersionSide = (typeof VERSION_SIDES)[number];
export type PictureChoice = VersionSide | 'full';

/** The version the far rendering draws. */
export const FAR_VERSION_SIDE: VersionSide = 256;

function extensionOf(assetId: string): string {
  const dot = assetId.lastIndexOf('.');
  return dot < 0 ? '' : assetId.slice(dot + 1).toLowerCase();
}

export function mayBeAnimated(assetId: string): boolean {
  const extension = extensionOf(assetId);
  return extension === 'gif' || extension === 'webp';
}

export function chooseVersion(size: { readonly width: number; readonly height: number }, zoom: number, pixelRatio: number, assetId: string): PictureChoice {
  if (mayBeAnimated(assetId) && zoom >= 1) return 'full';
  const ratio = Number.isFinite(pixelRatio) && pixelRatio > 0 ? pixelRatio : 1;
  const needed = Math.max(size.width, size.height) * zoom * ratio;
  if (!Number.isFinite(needed)) return 'full';
  for (const side of VERSION_SIDES) if (needed <= side) return side;
  return 'full';
}

/** The address of a version on the host's schemes; the file's own address for anything else. */
export function hostVersionAddress(address: string, choice: PictureChoice): string {
  if (choice === 'full') return address;
  if (!address.startsWith('asset://') && !address.startsWith('cloudasset://')) return address;
  if (address.includes('?')) return address;
  return `${address}?w=${choice}`;
}

/** Whether an address names a version on the host's schemes rather than the file. */
export function isHostVersionAddress(address: string): boolean {
  return /^(cloud)?asset:\/\/[^?]*\?w=\d+$/.test(address);
}
