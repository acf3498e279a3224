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
