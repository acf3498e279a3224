// A fast path for pages in GBK (and GB18030, whose decoder is the same): the engines'
// TextDecoder reads them at a few tens of nanoseconds a character, which makes a 2 MiB page
// cost several times its own parse. The table of two-byte characters is taken from that very
// decoder, once, so the fast path gives its exact text; any byte the path does not know
// (four-byte sequences, unmapped or cut pairs, 0x80, 0xFF) hands the page back to it.

const LEAD_FIRST = 0x81;
const LEAD_LAST = 0xfe;
const TRAIL_FIRST = 0x40;
const TRAIL_LAST = 0xfe;
const TRAILS = TRAIL_LAST - TRAIL_FIRST + 1;

const tables = new Map<string, Uint16Array>();

// Every pair decoded in one call, each followed by a newline: a pair that decodes to one
// code unit other than U+FFFD (a pair never decodes to a newline) goes into the table,
// indexed by its two bytes; every other index holds 0.
function pairTable(decoder: TextDecoder): Uint16Array {
  const bytes = new Uint8Array((LEAD_LAST - LEAD_FIRST + 1) * TRAILS * 3);
  let at = 0;
  for (let lead = LEAD_FIRST; lead <= LEAD_LAST; lead += 1) {
    for (let trail = TRAIL_FIRST; trail <= TRAIL_LAST; trail += 1) {
      bytes[at] = lead;
      bytes[at + 1] = trail;
      bytes[at + 2] = 0x0a;
      at += 3;
    }
  }
  const pieces = decoder.decode(bytes).split('\n');
  const table = new Uint16Array(0x10000);
  let index = 0;
  for (let lead = LEAD_FIRST; lead <= LEAD_LAST; lead += 1) {
    for (let trail = TRAIL_FIRST; trail <= TRAIL_LAST; trail += 1) {
      const piece = pieces[index++];
      if (piece !== undefined && piece.length === 1 && piece !== '\ufffd') table[(lead << 8) | trail] = piece.charCodeAt(0);
    }
  }
  return table;
}

function tableFor(decoder: TextDecoder): Uint16Array {
  let table = tables.get(decoder.encoding);
  if (table === undefined) {
    table = pairTable(decoder);
    tables.set(decoder.encoding, table);
  }
  return table;
}

/** The text of GBK bytes as `decoder` (a gbk or gb18030 TextDecoder) reads it. */
export function decodeTwoByteChinese(bytes: Uint8Array, decoder: TextDecoder): string {
  const table = tableFor(decoder);
  const units = new Uint16Array(bytes.length);
  const last = bytes.length - 1;
  let count = 0;
  let i = 0;
  while (i < bytes.length) {
    const byte = bytes[i]!;
    if (byte < 0x80) {
      units[count++] = byte;
      i += 1;
      continue;
    }
    // A lead byte at the very end is cut: index (byte << 8) holds 0.
    const unit = table[(byte << 8) | (i < last ? bytes[i + 1]! : 0)]!;
    if (unit === 0) return decoder.decode(bytes);
    units[count++] = unit;
    i += 2;
  }
  return new TextDecoder('utf-16le').decode(units.subarray(0, count));
}

/** Whether `decoder` reads GBK, the encoding the fast path knows. */
export function isTwoByteChinese(decoder: TextDecoder): boolean {
  return decoder.encoding === 'gbk' || decoder.encoding === 'gb18030';
}
