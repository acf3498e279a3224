import { describe, expect, it } from 'vitest';
import { canvasOrderKey, moveCanvasRow, sortCanvasRows, stepCanvasRow } from './canvasOrder';
import { memoryStorage, row } from './canvasRowFixtures';

const ACCOUNT = 'account_1';
const CLOUD_KEY = canvasOrderKey('cloud', ACCOUNT);
const rows = [row('a'), row('b'), row('c'), row('local:x'), row('local:y')];
const ids = (list: { id: string }[]) => list.map((r) => r.id);

describe('canvas order', () => {
  it('keys each list by account and kind', () => {
    expect(canvasOrderKey('cloud', ACCOUNT)).toBe('plumweft.canvas-order.v1:account_1:cloud');
    expect(canvasOrderKey('cloud', null)).toBe('plumweft.canvas-order.v1:signed-out:cloud');
    expect(canvasOrderKey('local', ACCOUNT)).toBe('plumweft.canvas-order.v1:local:local');
  });

  it('ignores a stale id and puts a new canvas at the end', () => {
    const storage = memoryStorage({ [CLOUD_KEY]: JSON.stringify(['gone', 'c', 'a']) });
    expect(ids(sortCanvasRows([...rows, row('new')], 'cloud', ACCOUNT, () => storage))).toEqual(['c', 'a', 'b', 'new']);
  });

  it.each([
    ['not JSON', '{oops'],
    ['not an array', '{"a":1}'],
  ])('reads %s as an empty order', (_, stored) => {
    const storage = memoryStorage({ [CLOUD_KEY]: stored });
    expect(ids(sortCanvasRows(rows, 'cloud', ACCOUNT, () => storage))).toEqual(['a', 'b', 'c']);
  });

  it('reads storage that throws as an empty order', () => {
    const refusing = () => {
      throw new Error('SecurityError');
    };
    expect(ids(sortCanvasRows(rows, 'cloud', ACCOUNT, refusing))).toEqual(['a', 'b', 'c']);
  });

  it.each([
    ['before', 'c', 'a', 'before', ['c', 'a', 'b']],
    ['after', 'a', 'c', 'after', ['b', 'c', 'a']],
    ['down one place without placement', 'a', 'b', undefined, ['b', 'a', 'c']],
    ['up one place without placement', 'c', 'b', undefined, ['a', 'c', 'b']],
  ] as const)('moves %s', (_, moved, target, placement, expected) => {
    const storage = memoryStorage();
    expect(moveCanvasRow(rows, moved, target, ACCOUNT, placement, () => storage)).toBe(true);
    expect(JSON.parse(storage.values.get(CLOUD_KEY) as string)).toEqual(expected);
    expect(ids(sortCanvasRows(rows, 'cloud', ACCOUNT, () => storage))).toEqual(expected);
  });

  it.each([
    ['a cloud row onto the local list', 'a', 'local:x'],
    ['a row onto itself', 'a', 'a'],
    ['an unknown row', 'zz', 'a'],
    ['onto an unknown target', 'a', 'zz'],
  ])('blocks %s and stores nothing', (_, moved, target) => {
    const storage = memoryStorage();
    expect(moveCanvasRow(rows, moved, target, ACCOUNT, 'before', () => storage)).toBe(false);
    expect(storage.values.size).toBe(0);
  });

  it('answers false when storage refuses the write', () => {
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    expect(moveCanvasRow(rows, 'a', 'b', ACCOUNT, 'after', () => storage)).toBe(false);
  });

  it('steps a row within its own list and stops at the ends', () => {
    const storage = memoryStorage();
    expect(stepCanvasRow(rows, 'local:y', -1, ACCOUNT, () => storage)).toBe(true);
    expect(ids(sortCanvasRows(rows, 'local', ACCOUNT, () => storage))).toEqual(['local:y', 'local:x']);
    expect(stepCanvasRow(rows, 'local:y', -1, ACCOUNT, () => storage)).toBe(false);
    expect(stepCanvasRow(rows, 'c', 1, ACCOUNT, () => storage)).toBe(false);
  });
});
