// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { colorWithAlpha, contrastOf } from './color.ts';

describe('colorWithAlpha', () => {
  it.each([
    ['#dce5ff', 0.5, '#dce5ff80'],
    ['#DCE5FF', 1, '#DCE5FFff'],
    ['#000000', 0, '#00000000'],
    ['#123456', 1.7, '#123456ff'],
    ['#123456', -1, '#12345600'],
    ['#123456', 0.02, '#12345605'],
    ['none', 0.5, 'transparent'],
    ['white', 0.5, 'white'],
  ])('%s at %s gives %s', (color, opacity, expected) => expect(colorWithAlpha(color, opacity)).toBe(expected));

  it('is opaque by default', () => expect(colorWithAlpha('#abcdef')).toBe('#abcdefff'));
});

describe('contrastOf', () => {
  it.each([
    ['#ffffff', 1, 'light'],
    ['#000000', 1, 'dark'],
    ['#dce5ff', 1, 'light'],
    ['#ff0000', 1, 'light'],
    ['#0000ff', 1, 'dark'],
    // luminance of #767676 is about 0.181, of #757575 about 0.178
    ['#767676', 1, 'light'],
    ['#757575', 1, 'dark'],
    ['#ffffff', 0.5, 'light'],
    ['#ffffff', 0.49, undefined],
    ['#fff', 1, undefined],
    ['none', 1, undefined],
  ] as const)('%s at %s is %s', (color, opacity, expected) => expect(contrastOf(color, opacity)).toBe(expected));
});
