import { describe, expect, it } from 'vitest';
import { defaultPlacementPoint } from './commandContext.ts';

describe('the default placement point', () => {
  const windowSize = { width: 1430, height: 864 };
  it.each([
    ['no canvas open', undefined, { width: 1000, height: 700 }, { x: 100, y: 100 }],
    ['a measured board at zoom 1', { x: 0, y: 0, zoom: 1 }, { width: 1000, height: 700 }, { x: 360, y: 250 }],
    ['a panned board at zoom 2', { x: 100, y: -50, zoom: 2 }, { width: 1000, height: 700 }, { x: 60, y: 100 }],
    ['an unmeasured board, estimated from the window', { x: 0, y: 0, zoom: 1 }, undefined, { x: 460, y: 300 }],
  ] as const)('%s', (_name, viewport, board, point) => {
    expect(defaultPlacementPoint(viewport, board, windowSize)).toEqual(point);
  });
});
