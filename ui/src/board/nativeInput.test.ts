// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseNativeCanvasInput } from './nativeInput.ts';

describe('native canvas input of the desktop window on a Mac', () => {
  it.each([
    [{ kind: 'pan', dx: 3, dy: -4, x: 10, y: 20 }, { kind: 'pan', dx: 3, dy: -4, x: 10, y: 20 }],
    [{ kind: 'zoom', factor: 1.1, x: 1, y: 2 }, { kind: 'zoom', factor: 1.1, x: 1, y: 2 }],
    [{ kind: 'zoom', factor: 0, x: 1, y: 2 }, undefined],
    [{ kind: 'zoom', factor: -1, x: 1, y: 2 }, undefined],
    [{ kind: 'pan', dx: Number.NaN, dy: 0, x: 1, y: 2 }, undefined],
    [{ kind: 'pan', dx: 1, dy: 0, x: Infinity, y: 2 }, undefined],
    [{ kind: 'pan', dx: '1', dy: 0, x: 1, y: 2 }, undefined],
    [{ kind: 'rotate', x: 1, y: 2 }, undefined],
    [null, undefined],
    ['pan', undefined],
  ])('%o gives %o', (detail, expected) => {
    expect(parseNativeCanvasInput(detail)).toEqual(expected);
  });
});
