// Web addresses that may become link items.

import { fitsBytes, LIMITS } from './textLimits.ts';

/** The parser's normalised absolute http(s) address, or none. */
export function normalizeUrl(text: string): string | undefined {
  const trimmed = text.trim();
  if (trimmed === '' || /\s/.test(trimmed)) return undefined;
  const candidate = trimmed.includes('://') ? trimmed : `https://${trimmed}`;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return undefined;
  if (!url.hostname.includes('.')) return undefined;
  if (url.username !== '' || url.password !== '') return undefined;
  return fitsBytes(url.href, LIMITS.url) ? url.href : undefined;
}
