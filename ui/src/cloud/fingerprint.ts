// The content fingerprint of a canvas description, over the canonical JSON form
// the native outbox hashes.

import { canonicalJson } from '../model/canonicalJson';
import { sha256_hex } from './sha256';

// SHA-256 of the canonical text of a canvas description without its
// top-level viewport and updatedAt, as 64 lower-case hexadecimal digits.
export async function contentFingerprint(project: Record<string, unknown>): Promise<string> {
  const { viewport: _viewport, updatedAt: _updatedAt, ...content } = project;
  return sha256_hex(new TextEncoder().encode(canonicalJson(content)));
}
