// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { applyGeometry, geometryOf, itemBounds, rectFromPoints, rectsOverlap, rectsTouch, resizeRect, scaleIntoBounds, type Rect } from './geometry.ts';
import { box } from './testing/canvasFixtures.ts';

const unit: Rect = { x: 0, y: 0, width: 10, height: 10 };

describe('rectsTouch and rectsOverlap', () => {
  it.each([
    ['overlapping', { x: 5, y: 5, width: 10, height: 10 }, true, true],
    ['sharing an edge', { x: 10, y: 0, width: 10, height: 10 }, true, false],
    ['sharing a corner', { x: 10, y: 10, width: 5, height: 5 }, true, false],
    ['inside', { x: 2, y: 2, width: 1, height: 1 }, true, true],
    ['apart', { x: 10.5, y: 0, width: 5, height: 5 }, false, false],
    ['apart vertically only', { x: 0, y: -6, width: 10, height: 5 }, false, false],
  ])('%s', (_name, other, touch, overlap) => {
    expect(rectsTouch(unit, other)).toBe(touch);
    expect(rectsTouch(other, unit)).toBe(touch);
    expect(rectsOverlap(unit, other)).toBe(overlap);
    expect(rectsOverlap(other, unit)).toBe(overlap);
  });
});

describe('bounds', () => {
  it('are none for no items and span all others', () => {
    expect(itemBounds([])).toBeUndefined();
    expect(itemBounds([box('a', -5, 10, 10, 5), box('b', 20, -3, 4, 4)])).toEqual({ x: -5, y: -3, width: 29, height: 18 });
  });

  it('of two points do not depend on which one came first', () => {
    expect(rectFromPoints({ x: 30, y: 5 }, { x: 10, y: 25 })).toEqual({ x: 10, y: 5, width: 20, height: 20 });
  });
});

describe('resizeRect', () => {
  const rect: Rect = { x: 100, y: 100, width: 100, height: 50 };
  it.each([
    ['se grows freely', 'se', 20, 10, false, { x: 100, y: 100, width: 120, height: 60 }],
    ['nw moves the top-left corner', 'nw', 20, 10, false, { x: 120, y: 110, width: 80, height: 40 }],
    ['ne shrinks no side below 24', 'ne', -200, 200, false, { x: 100, y: 126, width: 24, height: 24 }],
    ['aspect lock follows the axis that moved relatively more', 'se', 10, 20, true, { x: 100, y: 100, width: 140, height: 70 }],
    ['aspect lock from nw keeps the se corner', 'nw', -50, 0, true, { x: 50, y: 75, width: 150, height: 75 }],
    ['aspect lock stops at 48 x 24 for a 100 x 50 rect', 'se', -90, -45, true, { x: 100, y: 100, width: 48, height: 24 }],
    ['aspect lock from sw stops at the minimum too', 'sw', 500, 0, true, { x: 152, y: 100, width: 48, height: 24 }],
  ] as const)('%s', (_name, handle, dx, dy, keep, expected) => {
    const result = resizeRect(rect, handle, dx, dy, keep);
    expect(result).toEqual(expected);
    if (keep) expect(result.width / result.height).toBeCloseTo(2);
  });
});

describe('scaleIntoBounds', () => {
  it('maps an item proportionally from one bounds into another', () => {
    const from = { x: 0, y: 0, width: 100, height: 100 };
    const to = { x: 50, y: 10, width: 200, height: 50 };
    const item = box('a', 50, 20, 10, 40, { content: 'kept' });
    expect(scaleIntoBounds(item, from, to)).toEqual({ ...item, x: 150, y: 20, width: 20, height: 20 });
  });
});

describe('applyGeometry', () => {
  it('takes only the geometry of the named, unlocked items from the source', () => {
    const items = [box('a', 0, 0, 10, 10, { title: 'edited meanwhile' }), box('b', 0, 0, 10, 10, { locked: true }), box('c', 0, 0)];
    const source = [box('a', 5, 6, 7, 8, { title: 'old' }), box('b', 9, 9), box('c', 1, 1)];
    const result = applyGeometry(items, geometryOf(source, ['a', 'b', 'missing']));
    expect(result[0]).toEqual({ ...items[0], x: 5, y: 6, width: 7, height: 8 });
    expect(result[1]).toBe(items[1]);
    expect(result[2]).toBe(items[2]);
  });
});
