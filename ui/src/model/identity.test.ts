// @vitest-environment node
// The editor skips history steps and saves when an operation hands back its
// very input; every no-op must therefore return the same reference.

import { describe, expect, it } from 'vitest';
import { alignItems } from './align.ts';
import { applyGeometry, geometryOf, scaleIntoBounds } from './geometry.ts';
import { groupItems } from './groups.ts';
import { reorderItems } from './reorder.ts';
import { box } from './testing/canvasFixtures.ts';
import { zoomAt } from './viewport.ts';

const items = [
  box('a', 0, 0, 10, 10, { groupId: 'g' }),
  box('b', 0, 20, 10, 10, { groupId: 'g' }),
  box('c', 0, 40, 10, 10),
  box('locked', 50, 50, 10, 10, { locked: true }),
];
const unlocked = items.slice(0, 3);
const viewport = { x: 10, y: 20, zoom: 4 };
const bounds = { x: 0, y: 0, width: 10, height: 50 };

describe('no-op calls return their input', () => {
  it.each<[string, () => unknown, unknown]>([
    ['applyGeometry without ids', () => applyGeometry(items, geometryOf(items.map((i) => ({ ...i, x: 99 })), [])), items],
    ['applyGeometry with equal geometry', () => applyGeometry(items, geometryOf(items.map((i) => ({ ...i })), ['a', 'b', 'c'])), items],
    ['applyGeometry on a locked item', () => applyGeometry(items, geometryOf([{ ...items[3]!, x: 0 }], ['locked'])), items],
    ['groupItems on one group', () => groupItems(items, ['a']), items],
    ['groupItems with a locked item', () => groupItems(items, ['c', 'locked']), items],
    ['ungrouping loose items', () => groupItems(items, ['c'], true), items],
    ['alignItems on aligned units', () => alignItems(items, ['a', 'c'], 'left'), items],
    ['alignItems with a locked unit', () => alignItems(items, ['a', 'locked'], 'right'), items],
    ['distributing evenly spaced units', () => alignItems(items, ['a', 'c'], 'vertical'), items],
    ['reorderItems forward at the top', () => reorderItems(unlocked, ['c'], 'forward'), unlocked],
    ['reorderItems on a locked item only', () => reorderItems(items, ['locked'], 'front'), items],
    ['reorderItems back at the bottom', () => reorderItems(items, ['b'], 'back'), items],
    ['scaleIntoBounds into the same bounds', () => scaleIntoBounds(items[2]!, bounds, { ...bounds }), items[2]],
    ['scaleIntoBounds that lands on the same geometry', () => scaleIntoBounds(items[0]!, bounds, { x: 0, y: 0, width: 10, height: 50 }), items[0]],
    ['zoomAt the current zoom', () => zoomAt(viewport, { x: 300, y: 300 }, 4), viewport],
    ['zoomAt beyond the clamp at the clamp', () => zoomAt(viewport, { x: 300, y: 300 }, 12), viewport],
  ])('%s', (_name, call, input) => {
    expect(call()).toBe(input);
  });

  it('an operation that does change something makes a new array and keeps untouched items', () => {
    const moved = alignItems(items, ['a', 'c'], 'bottom');
    expect(moved).not.toBe(items);
    expect(moved[3]).toBe(items[3]);
  });
});
