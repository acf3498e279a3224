// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hasDroppableData } from './drop.ts';

describe('hasDroppableData', () => {
  it.each([
    [['Files'], true],
    [['text/plain'], true],
    [['TEXT/URI-LIST'], true],
    [['text/x-moz-url'], true],
    [['application/x-moz-nativeimage', 'text/html'], true],
    [['application/json'], false],
    [[], false],
  ])('%j: %s', (types, expected) => {
    expect(hasDroppableData({ types })).toBe(expected);
  });

  it('accepts nothing without a data transfer', () => {
    expect(hasDroppableData(null)).toBe(false);
  });
});
