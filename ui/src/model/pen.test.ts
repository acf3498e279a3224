// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isValidPen, PEN_DEFAULT } from './pen';

describe('isValidPen', () => {
  it.each<[string, unknown, boolean]>([
    ['the default', PEN_DEFAULT, true],
    ['upper-case colour, extremes', { color: '#ABCDEF', opacity: 0, width: 20 }, true],
    ['width 1 and opacity 1', { color: '#000000', opacity: 1, width: 1 }, true],
    ['fractional width', { ...PEN_DEFAULT, width: 2.5 }, false],
    ['three-digit colour', { ...PEN_DEFAULT, color: '#abc' }, false],
    ['colour without #', { ...PEN_DEFAULT, color: '526fe8' }, false],
    ['colour with alpha', { ...PEN_DEFAULT, color: '#526fe8ff' }, false],
    ['width 0', { ...PEN_DEFAULT, width: 0 }, false],
    ['width 21', { ...PEN_DEFAULT, width: 21 }, false],
    ['opacity above 1', { ...PEN_DEFAULT, opacity: 1.01 }, false],
    ['negative opacity', { ...PEN_DEFAULT, opacity: -0.1 }, false],
    ['NaN opacity', { ...PEN_DEFAULT, opacity: Number.NaN }, false],
    ['opacity as text', { ...PEN_DEFAULT, opacity: '1' }, false],
    ['width as text', { ...PEN_DEFAULT, width: '3' }, false],
    ['missing colour', { opacity: 1, width: 3 }, false],
    ['null', null, false],
  ])('%s', (_, pen, valid) => {
    expect(isValidPen(pen)).toBe(valid);
  });
});
