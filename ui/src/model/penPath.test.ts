import { describe, expect, it } from 'vitest';
import { createPenPath, MAX_PEN_POINTS, pathPoints, pathToSvg, simplifyPath, tracePath, type PathSink } from './penPath.ts';
import { isValidItem } from './document.ts';
import { FIXED_NOW, testEnv } from './testing/canvasFixtures.ts';
import type { Point } from './geometry.ts';
import type { CanvasItem } from './types.ts';

const pen = { color: '#526fe8', opacity: 0.8, width: 4 };
const p = (x: number, y: number): Point => ({ x, y });

describe('simplifyPath', () => {
  it('drops repeated points and keeps up to two as they are', () => {
    expect(simplifyPath([p(1, 1), p(1, 1), p(1, 1)], 0.6)).toEqual([p(1, 1)]);
    expect(simplifyPath([p(0, 0), p(0, 0), p(5, 5)], 100)).toEqual([p(0, 0), p(5, 5)]);
  });

  it('keeps a point only when it is strictly farther than the tolerance', () => {
    expect(simplifyPath([p(0, 0), p(5, 1), p(10, 0)], 1)).toEqual([p(0, 0), p(10, 0)]);
    expect(simplifyPath([p(0, 0), p(5, 1.01), p(10, 0)], 1)).toEqual([p(0, 0), p(5, 1.01), p(10, 0)]);
  });

  it('measures from the end point when a stroke returns to its start', () => {
    expect(simplifyPath([p(0, 0), p(3, 4), p(0.1, 0), p(0, 0)], 4.9)).toEqual([p(0, 0), p(3, 4), p(0, 0)]);
  });

  it('bounds a long stroke without deep recursion, whatever the tolerance', () => {
    const zigzag = Array.from({ length: 3000 }, (_, i) => p(i, i % 2 === 0 ? 0 : 3));
    for (const tolerance of [0, -1, 0.6]) {
      const result = simplifyPath(zigzag, tolerance);
      expect(result.length).toBeLessThanOrEqual(MAX_PEN_POINTS);
      expect(result[0]).toEqual(zigzag[0]);
      expect(result[result.length - 1]).toEqual(zigzag[zigzag.length - 1]);
    }
  });
});

describe('createPenPath', () => {
  it('makes nothing of an empty stroke', () => {
    expect(createPenPath([], pen, 1)).toBeUndefined();
  });

  it('turns a single click into a dot of one point', () => {
    const item = createPenPath([p(10, 20)], pen, 1, testEnv())!;
    expect(item).toEqual({
      id: 'id-1',
      createdAt: FIXED_NOW,
      type: 'shape',
      shape: 'path',
      title: '画笔',
      x: 7,
      y: 17,
      width: 6,
      height: 6,
      points: [0.5, 0.5],
      fill: 'none',
      stroke: '#526fe8',
      strokeOpacity: 0.8,
      strokeWidth: 4,
    });
    expect(pathToSvg(pathPoints(item))).toBe('M3 3L3 3');
    expect(isValidItem(item)).toBe(true);
  });

  it('stores points relative to the box, rounded to 5 decimals', () => {
    const item = createPenPath([p(0, 0), p(3, 1), p(9, 0)], pen, 1000)!;
    expect(item.points).toEqual([0, 0, 0.33333, 1, 1, 0]);
    expect([item.x, item.y, item.width, item.height]).toEqual([-3, -3, 15, 7]);
  });

  it('puts every y of a straight horizontal stroke at 0.5', () => {
    const item = createPenPath([p(0, 5), p(4, 5), p(4, 5), p(9, 5)], pen, 1)!;
    expect(item.points).toEqual([0, 0.5, 1, 0.5]);
    expect(item.height).toBe(6);
  });

  it.each([
    ['a width over 20', { color: '#112233', opacity: 1, width: 40 }],
    ['a fractional width', { color: '#112233', opacity: 1, width: 2.5 }],
    ['a named colour', { color: 'red', opacity: 1, width: 3 }],
    ['an opacity over 1', { color: '#112233', opacity: 2, width: 3 }],
  ])('draws with the default pen instead of one with %s', (_name, bad) => {
    const item = createPenPath([p(0, 0), p(10, 10)], bad, 1)!;
    expect([item.stroke, item.strokeOpacity, item.strokeWidth]).toEqual(['#526fe8', 1, 3]);
    expect(isValidItem(item)).toBe(true);
  });

  it('simplifies with 0.6 board pixels whatever the zoom', () => {
    const stroke = [p(0, 0), p(5, 0.2), p(10, 0)];
    expect(createPenPath(stroke, pen, 1)!.points).toHaveLength(4);
    expect(createPenPath(stroke, pen, 4)!.points).toHaveLength(6);
  });
});

describe('pathPoints', () => {
  it('maps stored pairs into the box inside a constant pad, mirrored by the flips', () => {
    const item: CanvasItem = { id: 'p', type: 'shape', shape: 'path', title: '', createdAt: FIXED_NOW, x: 0, y: 0, width: 106, height: 56, strokeWidth: 4, points: [0, 0.25, 1, 1] };
    expect(pathPoints(item)).toEqual([p(3, 15.5), p(103, 53)]);
    expect(pathPoints({ ...item, flipX: true, flipY: true })).toEqual([p(103, 40.5), p(3, 3)]);
    const { strokeWidth: _stored, ...defaultStroke } = item;
    expect(pathPoints({ ...defaultStroke, width: 2 })).toEqual([p(2, 15), p(2, 54)]);
  });
});

describe('pathToSvg and tracePath', () => {
  it.each([
    [[], ''],
    [[p(1.234, 5.678)], 'M1.23 5.68L1.23 5.68'],
    [[p(0, 0), p(-1.005, 2.5)], 'M0 0L-1 2.5'],
    [[p(0, 0), p(10, 0), p(10, 10)], 'M0 0Q10 0 10 5L10 10'],
    [[p(0, 0), p(10, 0), p(10, 10), p(0, 10)], 'M0 0Q10 0 10 5Q10 10 5 10L0 10'],
  ])('%j gives %s', (points, expected) => expect(pathToSvg(points)).toBe(expected));

  it('draws the same curve on a drawing context', () => {
    const calls: string[] = [];
    const sink: PathSink = {
      moveTo: (x, y) => calls.push(`M${x},${y}`),
      lineTo: (x, y) => calls.push(`L${x},${y}`),
      quadraticCurveTo: (cx, cy, x, y) => calls.push(`Q${cx},${cy},${x},${y}`),
    };
    tracePath(sink, [p(0, 0), p(10, 0), p(10, 10)]);
    expect(calls).toEqual(['M0,0', 'Q10,0,10,5', 'L10,10']);
  });
});
