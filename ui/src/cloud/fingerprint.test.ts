// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { readTestdata } from '../model/testing/workspaceCases';
import { canonicalJson } from '../model/canonicalJson';
import { contentFingerprint } from './fingerprint';

interface NumberCase {
  input: string;
  written: string;
  nativeOnly?: boolean;
}

interface DescriptionCase {
  name: string;
  project: Record<string, unknown>;
  canonical: string;
  fingerprint: string;
  serializedBytes: number;
  nativeOnly?: boolean;
}

const table = readTestdata('outbox/fingerprints.json') as {
  numbers: NumberCase[];
  descriptions: DescriptionCase[];
};

describe('the outbox JSON form', () => {
  it('writes the shared numbers as the native outbox does', () => {
    for (const { input, written, nativeOnly } of table.numbers) {
      if (nativeOnly) continue;
      expect(canonicalJson(JSON.parse(input)), input).toBe(written);
    }
  });

  it('gives the shared descriptions their canonical text, fingerprint and size', async () => {
    for (const c of table.descriptions) {
      if (c.nativeOnly) continue;
      const { viewport: _viewport, updatedAt: _updatedAt, ...content } = c.project;
      expect(canonicalJson(content), c.name).toBe(c.canonical);
      expect(await contentFingerprint(c.project), c.name).toBe(c.fingerprint);
      expect(new TextEncoder().encode(canonicalJson(c.project)).length, c.name).toBe(c.serializedBytes);
    }
  });

  it('writes a whole float the way the native side reads its text back', () => {
    // JSON.stringify gives "-9223372036854776000", which no 64-bit integer holds.
    expect(canonicalJson(-(2 ** 63))).toBe('-9.223372036854776e+18');
    expect(canonicalJson(2 ** 64)).toBe('1.8446744073709552e+19');
    expect(canonicalJson([Number.NaN, Number.POSITIVE_INFINITY])).toBe('[null,null]');
  });

  it('sorts keys by code point and mends lone surrogates', () => {
    expect(canonicalJson({ '\uff01': 1, '\u{1d4b3}': 2, b: { d: 1, c: 2 } })).toBe(
      '{"b":{"c":2,"d":1},"\uff01":1,"\u{1d4b3}":2}',
    );
    expect(canonicalJson('a\ud800b\udc00\ud83d\ude00')).toBe('"a\ufffdb\ufffd\u{1f600}"');
  });

  // Plain text and text with surrogates take different ways; both must escape alike.
  it('escapes quotes, backslashes and control characters the same in values and keys, with or without a surrogate', () => {
    const named: Record<string, string> = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
    for (let code = 0; code < 0x80; code += 1) {
      const c = String.fromCharCode(code);
      const escaped = named[c] ?? (code < 0x20 ? `\\u00${code.toString(16).padStart(2, '0')}` : c);
      expect(canonicalJson(`x${c}`), `U+${code}`).toBe(`"x${escaped}"`);
      expect(canonicalJson(`\ud800${c}`), `U+${code} after a lone surrogate`).toBe(`"\ufffd${escaped}"`);
      expect(canonicalJson({ [`k${c}`]: 1, '\udc00': 2 }), `U+${code} in a key`).toBe(`{"k${escaped}":1,"\ufffd":2}`);
    }
    expect(canonicalJson({ b: 1, a: undefined, c: [undefined, 'x'] })).toBe('{"b":1,"c":[null,"x"]}');
  });
});
