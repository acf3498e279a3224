// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { snapMove } from './snap.ts';

const rect = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe('snapMove', () => {
  it('snaps a left edge 5 screen pixels from a centre line and overhangs both items by 10 screen pixels', () => {
    const zoom = 2;
    const other = rect(0, 0, 100, 50); // centre line x = 50
    const moving = rect(200, 20, 40, 40);
    const result = snapMove(moving, [other], -147.5, 0, zoom); // left edge at 52.5: 5 px at zoom 2
    expect(result.dx).toBe(-150);
    expect(result.dy).toBe(0);
    expect(result.guides).toEqual([{ axis: 'x', position: 50, from: 0 - 5, to: 60 + 5 }]);
  });

  it.each([
    ['just inside the 6-pixel distance', 105.9, 0, -5.9],
    ['just outside it', 106.1, 0, 0],
  ])('%s', (_name, startX, dx, snappedBy) => {
    const result = snapMove(rect(startX, 0, 10, 10), [rect(0, 0, 100, 10)], dx, 0, 1);
    expect(result.dx).toBeCloseTo(dx + snappedBy, 10);
  });

  it('keeps the first of equally near matches, in canvas order', () => {
    const first = rect(100, 0, 10, 10);
    const second = rect(104, 0, 10, 10);
    const moving = rect(102, 100, 1000, 10); // only its left edge is near either
    expect(snapMove(moving, [first, second], 0, 0, 1).dx).toBe(-2);
    expect(snapMove(moving, [second, first], 0, 0, 1).dx).toBe(2);
  });

  it('prefers a strictly nearer later match', () => {
    const result = snapMove(rect(102, 0, 10, 10), [rect(100, 30, 10, 10), rect(101, 60, 10, 10)], 0, 0, 1);
    expect(result.dx).toBe(-1);
    expect(result.guides[0]?.position).toBe(101);
  });

  it('skips items farther than 160 screen pixels across the axis', () => {
    const far = rect(0, 0, 100, 10);
    expect(snapMove(rect(2, 171, 10, 10), [far], 0, 0, 1).guides).toEqual([]);
    expect(snapMove(rect(2, 170, 10, 10), [far], 0, 0, 1).dx).toBe(-2);
    // The reach is in screen pixels: at zoom 0.5 it is 320 world units.
    expect(snapMove(rect(2, 330, 10, 10), [far], 0, 0, 0.5).dx).toBe(-2);
  });

  it('snaps both axes at once with one guide each', () => {
    const result = snapMove(rect(0, 0, 10, 10), [rect(50, 50, 10, 10)], 42, 41, 1);
    expect([result.dx, result.dy]).toEqual([40, 40]);
    expect(result.guides.map((guide) => guide.axis)).toEqual(['x', 'y']);
  });
});
