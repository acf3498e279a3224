// Addresses of local media files. Pictures load from the `asset` scheme;
// <video> and <audio> from the host's loopback media server, because the
// media engine does not load custom schemes.

import { hostInfo } from './runtime';

export type AssetPurpose = 'image' | 'media';

function encodePath(path: string): string {
  return encodeURIComponent(path);
}

export function assetUrl(path: string, purpose: AssetPurpose = 'image', base: string | null = hostInfo?.mediaBase ?? null): string {
  if (purpose === 'media' && base) return `${base}/${encodePath(path)}`;
  return `asset://localhost/${encodePath(path)}`;
}

// Addresses of cached cloud media, tied to the workspace generation the page
// holds: after a switch of workspace the host refuses them. The generation and
// the stored name travel as one encoded component ("7%2F<id>").
export function cloudAssetUrl(
  generation: number | bigint,
  localAssetId: string,
  purpose: AssetPurpose = 'image',
  base: string | null = hostInfo?.mediaBase ?? null,
): string {
  const component = encodePath(`${generation.toString(10)}/${localAssetId}`);
  if (purpose === 'media' && base) return `${base}/cloudasset/${component}`;
  return `cloudasset://localhost/${component}`;
}
