// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fitsBytes, LIMITS, truncateRuns, truncateToBytes, truncateToUnits, utf8Length } from './textLimits.ts';

const encoder = new TextEncoder();

describe('byte limits', () => {
  it('are the frozen limits of the document', () => {
    expect(LIMITS).toEqual({ content: 2_097_152, url: 8192, title: 2000, projectName: 600, metadata: 8192 });
    expect(Object.isFrozen(LIMITS)).toBe(true);
  });

  it('count UTF-8 bytes as the encoder does, lone surrogates as U+FFFD', () => {
    for (const text of ['', 'abc', 'é', '中文', '😀', 'a😀b', '\ud800', 'x\udc00y', '\ud83d\ud83d\ude00', 'a\ud800', '\u007f\u0080\u07ff\u0800\uffff']) {
      expect(utf8Length(text), JSON.stringify(text)).toBe(encoder.encode(text).length);
    }
  });

  it('fitsBytes takes the cheap bound and the exact count', () => {
    const cases: [string, number, boolean][] = [
      ['abc', 3, true],
      ['abcd', 3, false],
      ['中', 3, true],
      ['中', 2, false],
      ['😀', 4, true], // 2 units x 3 = 6 > 4, but 4 bytes fit
      ['😀', 3, false],
      ['a'.repeat(10), 10, true], // beyond the cheap bound, within the exact one
      ['', 0, true],
    ];
    for (const [text, max, fits] of cases) expect(fitsBytes(text, max), `${text} in ${max}`).toBe(fits);
  });
});

describe('truncateToBytes', () => {
  it('keeps the longest prefix of whole characters', () => {
    const cases: [string, number, string][] = [
      ['abc', 5, 'abc'],
      ['abcdef', 4, 'abcd'],
      ['a中b', 3, 'a'],
      ['a中b', 4, 'a中'],
      ['ab😀', 5, 'ab'],
      ['ab😀', 6, 'ab😀'],
      ['😀', 0, ''],
      ['x\ud800y', 2, 'x'],
    ];
    for (const [text, max, cut] of cases) expect(truncateToBytes(text, max), `${text} to ${max}`).toBe(cut);
  });

  it('drops a whole 4-byte character at the 2 MiB content limit', () => {
    const text = `${'a'.repeat(LIMITS.content - 3)}😀`; // 2 MiB + 1 byte
    const cut = truncateToBytes(text, LIMITS.content);
    expect(cut).toBe('a'.repeat(LIMITS.content - 3));
    expect(encoder.encode(cut).length).toBeLessThanOrEqual(LIMITS.content);
  });

  it('returns the text itself when it fits', () => {
    const text = '中'.repeat(200);
    expect(truncateToBytes(text, 600)).toBe(text);
  });
});

describe('truncateToUnits', () => {
  it('never splits a surrogate pair', () => {
    const cases: [string, number, string][] = [
      ['abc', 5, 'abc'],
      ['abc', 2, 'ab'],
      ['a😀', 2, 'a'],
      ['a😀', 3, 'a😀'],
      ['😀😀', 3, '😀'],
      ['😀', 1, ''],
      ['abc', 0, ''],
      ['\udc00\ud800', 1, '\udc00'], // already lone: nothing to keep together
    ];
    for (const [text, max, cut] of cases) expect(truncateToUnits(text, max), `${text} to ${max}`).toBe(cut);
  });

  it('leaves no lone surrogate at any cut point', () => {
    const text = 'a😀中😀😀b';
    for (let max = 0; max <= text.length; max++) {
      const cut = truncateToUnits(text, max);
      expect(cut.length).toBeLessThanOrEqual(max);
      expect(/\p{Cs}/u.test(cut), `cut at ${max}`).toBe(false);
      expect(text.startsWith(cut)).toBe(true);
    }
  });
});

describe('truncateRuns', () => {
  it('cuts the first run over budget, drops what is left of it and stops there', () => {
    const runs = [{ text: 'abc', bold: true }, { text: 'defg', italic: true }, { text: 'h' }];
    expect(truncateRuns(runs, 5)).toEqual([{ text: 'abc', bold: true }, { text: 'de', italic: true }]);
    expect(truncateRuns(runs, 3)).toEqual([{ text: 'abc', bold: true }]);
    expect(truncateRuns(runs, 0)).toEqual([]);
    expect(truncateRuns([{ text: 'a😀' }, { text: 'b' }], 4)).toEqual([{ text: 'a' }]);
  });

  it('keeps empty runs that fit and returns the same array when nothing is cut', () => {
    const runs = [{ text: 'ab' }, { text: '' }, { text: 'c' }];
    expect(truncateRuns(runs, 3)).toBe(runs);
    expect(truncateRuns(runs, 2)).toEqual([{ text: 'ab' }, { text: '' }]);
    expect(runs[2]).toEqual({ text: 'c' });
  });
});
