// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { rectsOverlap, type Rect } from './geometry.ts';
import { PLACEMENT_GAP, placeClear } from './placement.ts';

const r = (x: number, y: number, width: number, height: number): Rect => ({ x, y, width, height });
const noneCovers = (items: readonly Rect[], taken: readonly Rect[]) => items.every((item) => taken.every((other) => !rectsOverlap(item, other)));

describe('placeClear', () => {
  it('leaves a batch that covers nothing where it is', () => {
    const batch = [r(0, 0, 100, 100)];
    expect(placeClear(batch, [r(100, 0, 50, 50), r(-50, 200, 40, 40)])).toEqual(batch);
  });

  it.each([
    ['the picture placed before', [r(0, 0, 300, 200)]],
    ['a chain of earlier items, each reached after the last move', [r(0, 0, 300, 200), r(330, 100, 200, 200), r(560, 0, 100, 400)]],
    ['a tall item far below the default point but reaching it', [r(50, -500, 100, 600)]],
  ])('moves a link card off %s', (_, taken) => {
    const [card] = placeClear([r(0, 0, 320, 300)], taken);
    expect(noneCovers([card!], taken)).toBe(true);
    expect(card!.y).toBe(0);
    expect(card!.x).toBe(Math.max(...taken.map((t) => t.x + t.width)) + PLACEMENT_GAP);
  });

  it('moves a batch as one piece, so a pasted arrangement keeps its shape, overlaps of its own included', () => {
    const batch = [r(0, 0, 100, 100), r(50, 50, 100, 100)];
    const result = placeClear(batch, [r(120, 120, 10, 10)]);
    expect(result.map((item) => [item.x - result[0]!.x, item.y - result[0]!.y])).toEqual([[0, 0], [50, 50]]);
    expect(noneCovers(result, [r(120, 120, 10, 10)])).toBe(true);
  });

  it('with separate, pushes an item of the batch below the one of the same batch it reached into', () => {
    // A grid of imported files where a tall picture of the first row reaches the second row.
    const batch = [r(0, 0, 150, 500), r(390, 0, 300, 200), r(0, 340, 300, 200)];
    const result = placeClear(batch, [], true);
    expect(result[2]).toEqual(r(0, 500 + PLACEMENT_GAP, 300, 200));
    expect(result.slice(0, 2)).toEqual(batch.slice(0, 2));
    for (const [i, a] of result.entries()) expect(noneCovers([a], result.filter((_, j) => j !== i))).toBe(true);
  });

  it('keeps the items, other fields and their objects when nothing moves', () => {
    const item = { ...r(0, 0, 10, 10), id: 'a', type: 'text' };
    expect(placeClear([item], [])[0]).toBe(item);
    expect(placeClear([item], [r(5, 5, 10, 10)])[0]).toMatchObject({ id: 'a', type: 'text', x: 15 + PLACEMENT_GAP });
  });
});
