// The content fingerprint of a canvas description, over the canonical JSON form
// the native outbox hashes.

import { canonicalJson } from '../model/canonicalJson';

// SHA-256 of the canonical text of a canvas description without its
// top-level viewport and updatedAt, as 64 lower-case hexadecimal digits.
export async function contentFingerprint(project: Record<string, unknown>): Promise<string> {
  const { viewport: _viewport, updatedAt: _updatedAt, ...content } = project;
  const bytes = new TextEncoder().encode(canonicalJson(content));
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}
