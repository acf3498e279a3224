// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { expandToGroups, groupItems, selectionUnits } from './groups.ts';
import { box, idsOf, testEnv } from './testing/canvasFixtures.ts';

const canvas = [
  box('a', 0, 0, 10, 10, { groupId: 'g1' }),
  box('loose', 50, 50),
  box('b', 20, 5, 10, 20, { groupId: 'g1' }),
  box('c', 100, 0, 10, 10, { groupId: 'g2' }),
  box('d', 120, 0, 10, 10, { groupId: 'g2' }),
];

describe('expandToGroups', () => {
  it('adds every member of a touched group, in list order', () => {
    expect(expandToGroups(canvas, ['b', 'loose'])).toEqual(['a', 'loose', 'b']);
    expect(expandToGroups(canvas, new Set(['d']))).toEqual(['c', 'd']);
    expect(expandToGroups(canvas, ['nobody'])).toEqual([]);
  });
});

describe('selectionUnits', () => {
  it('gathers members by group in order of first appearance, with their bounds', () => {
    const units = selectionUnits(canvas, ['loose', 'b', 'c']);
    expect(units.map((u) => [u.groupId, idsOf(u.members), u.bounds])).toEqual([
      ['g1', ['a', 'b'], { x: 0, y: 0, width: 30, height: 25 }],
      [undefined, ['loose'], { x: 50, y: 50, width: 10, height: 10 }],
      ['g2', ['c', 'd'], { x: 100, y: 0, width: 30, height: 10 }],
    ]);
  });
});

describe('groupItems', () => {
  it('merges groups and loose items into one new group', () => {
    const env = testEnv('group');
    const result = groupItems(canvas, ['loose', 'c'], false, env);
    expect(result.map((item) => item.groupId)).toEqual(['g1', 'group-1', 'g1', 'group-1', 'group-1']);
    expect(result[0]).toBe(canvas[0]);
  });

  it('ungroups the whole group of any selected member and leaves others alone', () => {
    const result = groupItems(canvas, ['a'], true);
    expect(result.map((item) => item.groupId)).toEqual([undefined, undefined, undefined, 'g2', 'g2']);
    expect(Object.hasOwn(result[0]!, 'groupId')).toBe(false);
    expect(result[3]).toBe(canvas[3]);
  });

  it.each([
    ['one loose item', canvas, ['loose'], false],
    ['nothing that exists', canvas, ['nobody'], false],
    ['a selection with a locked item', [box('x', 0, 0), box('y', 0, 0, 10, 10, { locked: true })], ['x', 'y'], false],
    ['a group holding a locked member', [box('x', 0, 0), box('y', 0, 0, 10, 10, { groupId: 'g', locked: true }), box('z', 0, 0, 10, 10, { groupId: 'g' })], ['x', 'z'], false],
    ['exactly one existing group', canvas, ['c'], false],
    ['loose items to ungroup', [box('x', 0, 0), box('y', 0, 0)], ['x', 'y'], true],
  ])('changes nothing for %s', (_name, items, ids, ungroup) => {
    expect(groupItems(items, ids, ungroup)).toBe(items);
  });
});
