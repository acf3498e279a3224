// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { reorderItems, type ReorderMode } from './reorder.ts';
import { box, idsOf } from './testing/canvasFixtures.ts';
import type { CanvasItem } from './types.ts';

const far = (id: string, extra: Partial<CanvasItem> = {}): CanvasItem => box(id, 1000 + id.charCodeAt(0) * 20, 1000, 10, 10, extra);

describe('reorderItems', () => {
  it.each([
    ['front keeps the selection in its own order', 'front', ['b', 'd'], ['a', 'c', 'e', 'b', 'd']],
    ['back keeps the selection in its own order', 'back', ['d', 'b'], ['b', 'd', 'a', 'c', 'e']],
    ['forward without overlap passes the next item beyond the block', 'forward', ['b'], ['a', 'c', 'b', 'd', 'e']],
    ['forward gathers a split selection past the item beyond it', 'forward', ['a', 'c'], ['b', 'd', 'a', 'c', 'e']],
    ['backward without overlap passes the previous item', 'backward', ['d'], ['a', 'b', 'd', 'c', 'e']],
  ] as const)('%s', (_name, mode, ids, expected) => {
    const items = ['a', 'b', 'c', 'd', 'e'].map((id) => far(id));
    expect(idsOf(reorderItems(items, ids, mode))).toEqual(expected);
  });

  it('forward passes the nearest covered item, not the neighbour', () => {
    const items = [box('sel', 0, 0, 50, 50), far('n'), box('covered', 40, 40, 50, 50), far('top')];
    expect(idsOf(reorderItems(items, ['sel'], 'forward'))).toEqual(['n', 'covered', 'sel', 'top']);
  });

  it('forward over a group that covers the item passes the whole group', () => {
    const items = [box('sel', 0, 0, 50, 50), box('g1', 10, 10, 20, 20, { groupId: 'g' }), far('between'), box('g2', 900, 900, 5, 5, { groupId: 'g' }), far('top')];
    expect(idsOf(reorderItems(items, ['sel'], 'forward'))).toEqual(['g1', 'between', 'g2', 'sel', 'top']);
  });

  it('backward under a group passes the whole group', () => {
    const items = [far('bottom'), box('g1', 900, 900, 5, 5, { groupId: 'g' }), box('g2', 10, 10, 20, 20, { groupId: 'g' }), box('sel', 0, 0, 50, 50)];
    expect(idsOf(reorderItems(items, ['sel'], 'backward'))).toEqual(['bottom', 'sel', 'g1', 'g2']);
  });

  it('moves a whole group when one member is selected, and leaves locked items in place', () => {
    const items = [box('m1', 0, 0, 10, 10, { groupId: 'g' }), box('lock', 0, 0, 10, 10, { locked: true, groupId: 'g' }), far('x'), box('m2', 0, 0, 10, 10, { groupId: 'g' }), far('y')];
    const result = reorderItems(items, ['m2'], 'front');
    expect(idsOf(result)).toEqual(['lock', 'x', 'y', 'm1', 'm2']);
    expect(idsOf(reorderItems(items, ['lock'], 'back')).slice(0, 2)).toEqual(['m1', 'm2']);
  });

  it.each([
    ['forward on the topmost item', 'forward', ['c']],
    ['backward on the bottom item', 'backward', ['a']],
    ['front on the top block', 'front', ['b', 'c']],
    ['back on the bottom item', 'back', ['a']],
    ['a locked selection', 'front', ['locked']],
    ['no known ids', 'front', ['nobody']],
  ] as const)('returns the same array for %s', (_name, mode, ids) => {
    const items = [far('a'), far('locked', { locked: true }), far('b'), far('c')];
    expect(reorderItems(items, ids, mode as ReorderMode)).toBe(items);
  });
});
