// What one item needs of the canvas format: 4 for a pen path, 3 for audio, else 2. Anything
// that is no item record needs nothing beyond 2.

import type { SchemaVersion } from './types.ts';

export function itemFormatVersion(item: unknown): SchemaVersion {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) return 2;
  const fields = item as Record<string, unknown>;
  if (fields.type === 'shape' && fields.shape === 'path') return 4;
  return fields.type === 'audio' ? 3 : 2;
}
