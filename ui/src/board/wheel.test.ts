// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { WheelDeviceGuess, wheelEffect, type WheelInput } from './wheel.ts';

const wheel = (fields: Partial<WheelInput>): WheelInput => ({
  deltaX: 0,
  deltaY: 0,
  deltaMode: 0,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  timeStamp: 0,
  ...fields,
});

describe('wheel effects', () => {
  it.each([
    ['a 100 px mouse notch zooms out', wheel({ deltaY: 100 }), 'mouse', { kind: 'zoom', factor: Math.exp(-0.16) }],
    ['a trackpad pinch of -10 zooms in', wheel({ deltaY: -10, ctrlKey: true }), 'trackpad', { kind: 'zoom', factor: Math.exp(0.1) }],
    ['Ctrl with a mouse zooms at mouse speed', wheel({ deltaY: 100, ctrlKey: true }), 'mouse', { kind: 'zoom', factor: Math.exp(-0.16) }],
    ['a line-mode notch counts 16 px per line', wheel({ deltaY: 3, deltaMode: 1 }), 'mouse', { kind: 'zoom', factor: Math.exp(-3 * 16 * 0.0016) }],
    ['a page counts 800 px', wheel({ deltaY: 1, deltaMode: 2 }), 'mouse', { kind: 'zoom', factor: Math.exp(-800 * 0.0016) }],
    ['Shift + line-mode wheel pans by the raw line count', wheel({ deltaY: 3, deltaMode: 1, shiftKey: true }), 'mouse', { kind: 'pan', dx: 3, dy: 0 }],
    ['Shift + wheel falls back to the horizontal count', wheel({ deltaX: 5, shiftKey: true }), 'mouse', { kind: 'pan', dx: 5, dy: 0 }],
    ['Shift with Meta is no sideways scroll', wheel({ deltaY: 100, shiftKey: true, metaKey: true }), 'mouse', { kind: 'zoom', factor: Math.exp(-0.16) }],
    ['a trackpad pans by its pixels', wheel({ deltaX: 4, deltaY: -7 }), 'trackpad', { kind: 'pan', dx: 4, dy: -7 }],
  ] as const)('%s', (_name, input, device, effect) => {
    const got = wheelEffect(input, device);
    expect(got.kind).toBe(effect.kind);
    if (got.kind === 'zoom' && effect.kind === 'zoom') expect(got.factor).toBeCloseTo(effect.factor, 12);
    else expect(got).toEqual(effect);
  });
});

describe('device guess', () => {
  it.each([
    [wheel({ deltaY: 100 }), 'mouse'],
    [wheel({ deltaY: 120 }), 'mouse'],
    [wheel({ deltaY: 3, deltaMode: 1 }), 'mouse'],
    [wheel({ deltaY: 4 }), 'trackpad'],
    [wheel({ deltaY: 52.5 }), 'trackpad'],
    [wheel({ deltaY: 100, deltaX: 1 }), 'trackpad'],
    [wheel({ deltaY: -50 }), 'mouse'],
  ] as const)('guesses %o as %s', (input, device) => {
    expect(new WheelDeviceGuess().guess(input)).toBe(device);
  });

  it('keeps the guess within 300 ms and forgets it after, or when time goes back', () => {
    const guess = new WheelDeviceGuess();
    expect(guess.guess(wheel({ deltaY: 100, timeStamp: 1000 }))).toBe('mouse');
    expect(guess.guess(wheel({ deltaY: 2, timeStamp: 1300 }))).toBe('mouse');
    expect(guess.guess(wheel({ deltaY: 2, timeStamp: 1601 }))).toBe('trackpad');
    expect(guess.guess(wheel({ deltaY: 100, timeStamp: 1700 }))).toBe('trackpad');
    expect(guess.guess(wheel({ deltaY: 100, timeStamp: 1500 }))).toBe('mouse');
  });
});
