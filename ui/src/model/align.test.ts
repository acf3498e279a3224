// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { alignItems, type AlignMode } from './align.ts';
import { box } from './testing/canvasFixtures.ts';
import type { CanvasItem } from './types.ts';

const positions = (items: readonly CanvasItem[]): [number, number][] => items.map((i) => [i.x, i.y]);

describe('alignItems', () => {
  // a 0..20 x 0..10, b 30..40 x 40..70: bounds 0..40 x 0..70
  const pair = [box('a', 0, 0, 20, 10), box('b', 30, 40, 10, 30)];
  it.each([
    ['left', [[0, 0], [0, 40]]],
    ['center', [[10, 0], [15, 40]]],
    ['right', [[20, 0], [30, 40]]],
    ['top', [[0, 0], [30, 0]]],
    ['middle', [[0, 30], [30, 20]]],
    ['bottom', [[0, 60], [30, 40]]],
  ] as const)('%s moves each unit against the common bounds', (mode, expected) => {
    expect(positions(alignItems(pair, ['a', 'b'], mode))).toEqual(expected);
  });

  it('moves a group as one block, keeping its shape', () => {
    const items = [box('g1', 10, 0, 10, 10, { groupId: 'g' }), box('g2', 30, 20, 10, 10, { groupId: 'g' }), box('solo', 0, 50, 5, 5)];
    expect(positions(alignItems(items, ['g1', 'solo'], 'right'))).toEqual([[10, 0], [30, 20], [35, 50]]);
  });

  it('distributes with equal gaps along the axis only', () => {
    const items = [box('c', 100, 7, 10, 10), box('a', 0, 3, 10, 10), box('b', 20, 5, 30, 10)];
    // bounds 0..110, widths 50: gap 30; order by left edge a, b, c
    expect(positions(alignItems(items, ['a', 'b', 'c'], 'horizontal'))).toEqual([[100, 7], [0, 3], [40, 5]]);
  });

  it('lays overlapping units out with a negative gap from the first one to the far edge', () => {
    const items = [box('a', 0, 0, 10, 40), box('b', 0, 5, 10, 40), box('c', 0, 20, 10, 40)];
    // bounds 0..60, heights 120: gap -30
    const result = alignItems(items, ['a', 'b', 'c'], 'vertical');
    expect(positions(result)).toEqual([[0, 0], [0, 10], [0, 20]]);
    const last = result[2]!;
    expect(last.y + last.height).toBe(60);
  });

  it.each([
    ['one unit', [box('a', 0, 0, 10, 10, { groupId: 'g' }), box('b', 50, 50, 10, 10, { groupId: 'g' })], ['a'], 'left'],
    ['a locked member', [box('a', 0, 0), box('b', 50, 50, 10, 10, { locked: true })], ['a', 'b'], 'left'],
    ['two units to distribute', [box('a', 0, 0), box('b', 50, 50)], ['a', 'b'], 'horizontal'],
    ['units already aligned', [box('a', 0, 0), box('b', 0, 50)], ['a', 'b'], 'left'],
  ] as const)('changes nothing for %s', (_name, items, ids, mode) => {
    expect(alignItems(items, ids, mode as AlignMode)).toBe(items);
  });
});
