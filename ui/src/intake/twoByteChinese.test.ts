// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { decodeTwoByteChinese, isTwoByteChinese } from './twoByteChinese.ts';

// The engine's own decoder is the reference: the fast path must give its exact text,
// whether it reads the bytes itself or hands them back.
function pairs(count: number, seed: number): number[] {
  const bytes: number[] = [];
  for (let i = 0; i < count; i += 1) {
    seed = (seed * 1103515245 + 12345) >>> 0;
    bytes.push(0x81 + ((seed >>> 8) % 126), 0x40 + ((seed >>> 16) % 191));
    if (i % 7 === 0) bytes.push(...Array.from('<p a="b">', (c) => c.charCodeAt(0)));
  }
  return bytes;
}

describe('decodeTwoByteChinese', () => {
  const cases: [string, number[]][] = [
    ['empty', []],
    ['ascii only', Array.from('<title>plain</title>', (c) => c.charCodeAt(0))],
    ['hanzi with an ascii trail byte', [0x81, 0x40, 0xc4, 0xe3, 0xba, 0xc3, 0x41]],
    ['every lead and trail at random, unmapped pairs too', pairs(4000, 7)],
    ['a four-byte sequence', [0x41, 0x81, 0x30, 0x81, 0x30, 0xc4, 0xe3]],
    ['the euro byte', [0x80, 0x41]],
    ['a byte that leads nothing', [0xc4, 0xe3, 0xff, 0x41]],
    ['a lead byte cut at the end', [0xc4, 0xe3, 0xc4]],
    ['a lead byte before a control byte', [0xc4, 0x0a, 0x41]],
    ['a pair with trail 0x7f', [0xc4, 0x7f, 0x41]],
    // The text is made in slices of 8192 units.
    ['mapped pairs over several slices', Array.from({ length: 20000 }, (_, i) => [0xb0 + (i % 39), 0xa1 + (i % 94)]).flat()],
    ['ascii one unit past a slice', Array.from({ length: 8193 }, (_, i) => 0x61 + (i % 26))],
    ['a slice ending on a pair', [...Array.from({ length: 8191 }, () => 0x20), 0xc4, 0xe3, 0x41]],
  ];
  for (const label of ['gbk', 'gb18030']) {
    it.each(cases)(`${label}: %s`, (_name, list) => {
      const bytes = Uint8Array.from(list);
      const decoder = new TextDecoder(label);
      expect(isTwoByteChinese(decoder)).toBe(true);
      expect(decodeTwoByteChinese(bytes, decoder)).toBe(new TextDecoder(label).decode(bytes));
    });
  }

  it('reads a page of mapped pairs itself, without handing it back', () => {
    const list: number[] = [];
    // Three rounds, so that the text spans several slices.
    for (let round = 0; round < 3; round += 1) {
      for (let lead = 0xb0; lead <= 0xd6; lead += 1) for (let trail = 0xa1; trail <= 0xfe; trail += 1) list.push(lead, trail, 0x20);
    }
    const bytes = Uint8Array.from(list);
    decodeTwoByteChinese(Uint8Array.of(0x41), new TextDecoder('gbk'));
    const decoder = new TextDecoder('gbk');
    const decode = vi.spyOn(decoder, 'decode');
    const text = decodeTwoByteChinese(bytes, decoder);
    expect(decode).not.toHaveBeenCalled();
    expect(text).toBe(new TextDecoder('gbk').decode(bytes));
  });

  it('knows only the GBK decoders', () => {
    expect(['gb2312', 'GBK', 'gb18030', 'x-gbk'].map((label) => isTwoByteChinese(new TextDecoder(label)))).toEqual([true, true, true, true]);
    expect(['utf-8', 'big5', 'shift_jis', 'euc-kr'].map((label) => isTwoByteChinese(new TextDecoder(label)))).toEqual([false, false, false, false]);
  });
});
