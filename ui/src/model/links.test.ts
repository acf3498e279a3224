// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { normalizeUrl } from './links.ts';

describe('normalizeUrl', () => {
  it.each([
    ['example.com', 'https://example.com/'],
    ['  http://Example.COM/a?b=1#c  ', 'http://example.com/a?b=1#c'],
    ['https://例子.测试/路径', 'https://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84'],
    ['sub.example.com:8080/x', 'https://sub.example.com:8080/x'],
  ])('%s becomes %s', (text, expected) => expect(normalizeUrl(text)).toBe(expected));

  it.each([
    ['an empty text', '   '],
    ['an inner space', 'example.com/a b'],
    ['an inner tab', 'example.com/\tb'],
    ['a user name', 'https://user@example.com/'],
    ['a password', 'https://:secret@example.com/'],
    ['a host without a dot', 'localhost'],
    ['another scheme', 'ftp://example.com/'],
    ['a script address', 'javascript://example.com/%0aalert(1)'],
    ['no host', 'https://'],
    ['an address over 8192 bytes', `example.com/${'a'.repeat(8192 - 19)}`],
    ['an address that outgrows 8192 bytes once encoded', `example.com/${'é'.repeat(1400)}`],
  ])('rejects %s', (_name, text) => expect(normalizeUrl(text)).toBeUndefined());

  it('accepts an address of exactly 8192 bytes', () => {
    const text = `https://example.com/${'a'.repeat(8192 - 20)}`;
    expect(normalizeUrl(text)).toBe(text);
  });
});
