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

// The text is made a slice at a time in one small buffer: a fresh buffer as long as the
// page cost the engine several times the table loop itself, and String.fromCharCode makes
// a slice's string a few times quicker than a UTF-16 TextDecoder (the units are never
// surrogates: the table holds one-unit characters only).
const SLICE_UNITS = 8192;
const slice = new Uint16Array(SLICE_UNITS);

function sliceText(count: number): string {
  return String.fromCharCode.apply(null, slice.subarray(0, count) as unknown as number[]);
}

/** The text of GBK bytes as `decoder` (a gbk or gb18030 TextDecoder) reads it. */
export function decodeTwoByteChinese(bytes: Uint8Array, decoder: TextDecoder): string {
  const table = tableFor(decoder);
  const parts: string[] = [];
  // Two bytes are read at once, big-endian: below 0x8000 the first is ASCII and stands
  // alone, else the pair is the table's index as it stands.
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const last = bytes.length - 1;
  let count = 0;
  let i = 0;
  while (i < last) {
    const pair = view.getUint16(i);
    if (pair < 0x8000) {
      slice[count++] = pair >>> 8;
      i += 1;
    } else {
      const unit = table[pair]!;
      if (unit === 0) return decoder.decode(bytes);
      slice[count++] = unit;
      i += 2;
    }
    if (count === SLICE_UNITS) {
      parts.push(sliceText(count));
      count = 0;
    }
  }
  if (i === last) {
    const byte = bytes[last]!;
    // A lead byte at the very end is cut.
    if (byte >= 0x80) return decoder.decode(bytes);
    slice[count++] = byte;
  }
  parts.push(sliceText(count));
  return parts.join('');
}

/** Whether `decoder` reads GBK, the encoding the fast path knows. */
export function isTwoByteChinese(decoder: TextDecoder): boolean {
  return decoder.encoding === 'gbk' || decoder.encoding === 'gb18030';
}
