// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chooseVersion, hostVersionAddress, isHostVersionAddress, type PictureChoice } from './pictureVersions.ts';
import { farthestOverBudget, nearestQueued } from './thumbnails.ts';

describe('chooseVersion', () => {
  // Item size (world units), zoom, pixel ratio, asset → version.
  const cases: [string, number, number, number, number, string, PictureChoice][] = [
    ['a photograph far out', 400, 300, 0.1, 1, 'p.jpg', 256],
    ['exactly 256 on screen', 256, 100, 1, 1, 'p.jpg', 256],
    ['just over 256', 257, 100, 1, 1, 'p.jpg', 1024],
    ['400 wide at zoom 1', 400, 300, 1, 1, 'p.jpg', 1024],
    ['400 wide at zoom 1 on a 2x screen', 400, 300, 1, 2, 'p.jpg', 1024],
    ['600 wide at zoom 1 on a 2x screen', 600, 450, 1, 2, 'p.jpg', 2048],
    ['the long side counts, tall', 300, 900, 1, 1, 'p.jpg', 1024],
    ['1024 on a 1.5x screen', 700, 400, 1.5, 1.5, 'p.jpg', 2048],
    ['2048 exactly', 1024, 768, 2, 1, 'p.jpg', 2048],
    ['above 2048: the file', 1200, 900, 2, 1, 'p.jpg', 'full'],
    ['zoomed far in', 400, 300, 8, 1, 'p.png', 'full'],
    ['a GIF at zoom 1 keeps its motion', 100, 100, 1, 1, 'a.gif', 'full'],
    ['a WebP zoomed in keeps its motion', 100, 100, 3, 1, 'a.WEBP', 'full'],
    ['a GIF below zoom 1: its first frame, scaled', 800, 600, 0.5, 1, 'a.gif', 1024],
    ['a WebP far out', 800, 600, 0.2, 2, 'a.webp', 1024],
    ['no pixel ratio reported', 300, 200, 1, 0, 'p.jpg', 1024],
  ];
  it.each(cases)('%s', (_what, width, height, zoom, ratio, asset, expected) => {
    expect(chooseVersion({ width, height }, zoom, ratio, asset)).toBe(expected);
  });
});

describe('hostVersionAddress', () => {
  it.each([
    ['asset://localhost/%2Fm%2Fa.jpg', 256, 'asset://localhost/%2Fm%2Fa.jpg?w=256'],
    ['cloudasset://localhost/7%2Fa.jpg', 1024, 'cloudasset://localhost/7%2Fa.jpg?w=1024'],
    ['asset://localhost/%2Fm%2Fa.jpg', 'full', 'asset://localhost/%2Fm%2Fa.jpg'],
    ['blob:http://x/1', 256, 'blob:http://x/1'],
  ] as const)('%s at %s', (address, choice, expected) => {
    const made = hostVersionAddress(address, choice);
    expect(made).toBe(expected);
    expect(isHostVersionAddress(made)).toBe(made !== address);
  });
});

describe('thumbnail order and budget', () => {
  const entries = (rows: [string, string, number, number][]) => rows.map(([key, state, distance, bytes]) => [key, { state, distance, bytes }] as [string, { state: string; distance: number; bytes: number }]);

  it('loads the queued picture nearest to the view first', () => {
    expect(nearestQueued(entries([['far', 'queued', 900, 0], ['loading', 'loading', 1, 0], ['near', 'queued', 10, 0]]))).toBe('near');
    expect(nearestQueued(entries([['done', 'ready', 1, 0]]))).toBeUndefined();
  });

  it('drops the farthest ready thumbnails until the budget holds, never the one just made', () => {
    const rows = entries([['a', 'ready', 100, 40], ['b', 'ready', 900, 40], ['c', 'ready', 500, 40], ['new', 'ready', 5000, 40], ['q', 'queued', 9999, 0]]);
    expect(farthestOverBudget(rows, 160, 100, 'new')).toEqual(['b', 'c']);
    expect(farthestOverBudget(rows, 100, 100, 'new')).toEqual([]);
  });
});
