// Byte limits of document texts. The native core counts UTF-8 bytes, the
// browser counts UTF-16 units; these helpers translate between the two and
// never cut a character in half.

export const LIMITS = Object.freeze({
  content: 2_097_152,
  url: 8192,
  title: 2000,
  projectName: 600,
  metadata: 8192,
} as const);

export interface TextRunLike {
  readonly text: string;
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

// UTF-8 size of the character starting at `i` and how many units it spans.
// A lone surrogate is written as U+FFFD (3 bytes), as TextEncoder does.
function charAt(text: string, i: number): { bytes: number; units: number } {
  const unit = text.charCodeAt(i);
  if (unit < 0x80) return { bytes: 1, units: 1 };
  if (unit < 0x800) return { bytes: 2, units: 1 };
  if (isHighSurrogate(unit) && i + 1 < text.length && isLowSurrogate(text.charCodeAt(i + 1))) {
    return { bytes: 4, units: 2 };
  }
  return { bytes: 3, units: 1 };
}

// Counted unit by unit without a record per character: it also measures whole canvas texts
// of megabytes, where each character's record cost more than encoding the text.
export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) continue;
    if (unit < 0x800) {
      bytes += 1;
    } else if (isHighSurrogate(unit) && i + 1 < text.length && isLowSurrogate(text.charCodeAt(i + 1))) {
      bytes += 2;
      i += 1;
    } else {
      bytes += 2;
    }
  }
  return bytes;
}

// Units of the longest prefix of whole characters within `max` bytes.
function prefixUnits(text: string, max: number): number {
  let bytes = 0;
  let i = 0;
  while (i < text.length) {
    const c = charAt(text, i);
    if (bytes + c.bytes > max) break;
    bytes += c.bytes;
    i += c.units;
  }
  return i;
}

// The cheap bound first: no UTF-16 unit needs more than 3 UTF-8 bytes, and
// this runs over every text of every item on each save.
export function fitsBytes(text: string, max: number): boolean {
  return text.length * 3 <= max || prefixUnits(text, max) === text.length;
}

export function truncateToBytes(text: string, max: number): string {
  if (fitsBytes(text, max)) return text;
  return text.slice(0, prefixUnits(text, Math.max(0, max)));
}

// For limits counted in UTF-16 units (titles, clipped previews): a cut that
// split a surrogate pair would leave a lone surrogate in the saved text.
export function truncateToUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = Math.max(0, Math.floor(max));
  if (end > 0 && isHighSurrogate(text.charCodeAt(end - 1)) && isLowSurrogate(text.charCodeAt(end))) {
    end -= 1;
  }
  return text.slice(0, end);
}

// Walks the runs with a byte budget; the first run that does not fit is cut
// (dropped when nothing of it is left) and ends the walk. The same array comes
// back when every run fits.
export function truncateRuns<R extends TextRunLike>(runs: readonly R[], max: number): readonly R[] {
  let budget = max;
  const kept: R[] = [];
  for (const run of runs) {
    const bytes = utf8Length(run.text);
    if (bytes <= budget) {
      kept.push(run);
      budget -= bytes;
      continue;
    }
    const cut = truncateToBytes(run.text, budget);
    if (cut.length > 0) kept.push({ ...run, text: cut });
    return kept;
  }
  return runs;
}
