// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { duplicateItems, pastePlacement } from './duplicate.ts';
import { box, FIXED_NOW, idsOf, testEnv } from './testing/canvasFixtures.ts';

const OLD = '2020-01-01T00:00:00.000Z';
const canvas = [
  box('a', 0, 0, 10, 10, { groupId: 'g1', locked: true, createdAt: OLD }),
  box('b', 20, 0, 10, 10, { groupId: 'g1' }),
  box('c', 50, 50, 10, 10, { groupId: 'g2' }),
  box('loose', 100, 100, 10, 10, { content: 'kept' }),
];

describe('duplicateItems', () => {
  it('appends offset, unlocked copies with one new group per source group', () => {
    const { items, ids } = duplicateItems(canvas, ['loose', 'a', 'b', 'c'], testEnv('n'));
    expect(items.slice(0, 4)).toEqual(canvas);
    const copies = items.slice(4);
    expect(ids).toEqual(idsOf(copies));
    expect(copies.map((c) => [c.x, c.y, c.groupId, c.locked, c.createdAt])).toEqual([
      [32, 32, 'n-2', false, FIXED_NOW],
      [52, 32, 'n-2', false, FIXED_NOW],
      [82, 82, 'n-5', false, FIXED_NOW],
      [132, 132, undefined, false, FIXED_NOW],
    ]);
    expect(Object.hasOwn(copies[3]!, 'groupId')).toBe(false);
    expect(copies[3]!.content).toBe('kept');
    expect(new Set([...idsOf(canvas), ...ids]).size).toBe(8);
  });

  it('copies nothing and keeps the array for unknown ids', () => {
    const result = duplicateItems(canvas, ['nobody']);
    expect(result.items).toBe(canvas);
    expect(result.ids).toEqual([]);
  });
});

describe('pastePlacement', () => {
  it('puts the top-left corner of the copies at the target and keeps their layout', () => {
    const copies = pastePlacement(canvas.slice(1, 3), { x: 500, y: -10 }, testEnv('p'));
    expect(copies.map((c) => [c.id, c.x, c.y, c.groupId])).toEqual([
      ['p-1', 500, -10, 'p-2'],
      ['p-3', 530, 40, 'p-4'],
    ]);
  });

  it('pastes nothing for nothing', () => {
    expect(pastePlacement([], { x: 0, y: 0 })).toEqual([]);
  });
});
