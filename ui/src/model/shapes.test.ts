// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { arrowFromDrag, arrowLine, shapeOutline, shapePaint, traceShapeOutline, type OutlinePlacement, type OutlineSink } from './shapes.ts';
import { box } from './testing/canvasFixtures.ts';

describe('arrowFromDrag', () => {
  const start = { x: 100, y: 100 };
  it.each([
    ['a steep short drag is vertical, 24 wide, centred on the line', { x: 105, y: 140 }, false, { x: 90.5, y: 100, width: 24, height: 40, flipX: false, flipY: false, arrowAxis: 'vertical' }],
    ['a short drag both ways is horizontal', { x: 110, y: 110 }, false, { x: 100, y: 93, width: 24, height: 24, flipX: false, flipY: false, arrowAxis: 'horizontal' }],
    ['an up-left drag flips both ways', { x: 40, y: 30 }, false, { x: 40, y: 30, width: 60, height: 70, flipX: true, flipY: true, arrowAxis: 'diagonal' }],
    ['a leftward drag is horizontal and flipped in x', { x: 20, y: 110 }, false, { x: 20, y: 93, width: 80, height: 24, flipX: true, flipY: false, arrowAxis: 'horizontal' }],
    ['snapping to 45 degrees keeps the length', { x: 200, y: 90 }, true, { x: 100, y: 88, width: Math.hypot(100, 10), height: 24, flipX: false, flipY: false, arrowAxis: 'horizontal' }],
    ['a snapped upward drag is exactly vertical', { x: 98, y: 0 }, true, { x: 88, y: 100 - Math.hypot(2, 100), width: 24, height: Math.hypot(2, 100), flipX: false, flipY: true, arrowAxis: 'vertical' }],
  ] as const)('%s', (_name, end, snap, expected) => {
    const arrow = arrowFromDrag(start, end, snap);
    for (const [key, value] of Object.entries(expected)) {
      if (typeof value === 'number') expect(arrow[key as keyof typeof arrow], key).toBeCloseTo(value, 9);
      else expect(arrow[key as keyof typeof arrow], key).toBe(value);
    }
  });

  it('snaps a diagonal drag onto the 45 degree line', () => {
    const arrow = arrowFromDrag({ x: 0, y: 0 }, { x: 100, y: 80 }, true);
    expect(arrow.width).toBeCloseTo(arrow.height, 9);
    expect(arrow.width).toBeCloseTo(Math.hypot(100, 80) * Math.SQRT1_2, 9);
  });
});

describe('arrowLine', () => {
  it.each([
    ['diagonal', { width: 100, height: 80 }, { x1: 12, y1: 12, x2: 88, y2: 68 }],
    ['diagonal flipped both ways', { width: 100, height: 80, flipX: true, flipY: true }, { x1: 88, y1: 68, x2: 12, y2: 12 }],
    ['horizontal by its size', { width: 100, height: 24 }, { x1: 6, y1: 12, x2: 94, y2: 12 }],
    ['vertical by its size, head up', { width: 24, height: 100, flipY: true }, { x1: 12, y1: 94, x2: 12, y2: 6 }],
    ['the stored axis wins over the size', { width: 100, height: 80, arrowAxis: 'horizontal' }, { x1: 12, y1: 40, x2: 88, y2: 40 }],
  ] as const)('%s', (_name, fields, expected) => {
    expect(arrowLine(box('arrow', 0, 0, fields.width, fields.height, { shape: 'arrow', ...fields }))).toEqual(expected);
  });
});

describe('shape geometry', () => {
  it('insets every closed shape by half the stroke and ignores flips', () => {
    const flipped = { flipX: true, flipY: true, strokeWidth: 4 };
    expect(shapeOutline(box('r', 0, 0, 100, 50, { shape: 'rectangle', ...flipped }))).toEqual({ kind: 'rectangle', x: 3, y: 3, width: 94, height: 44, radius: 3 });
    expect(shapeOutline(box('e', 0, 0, 100, 50, { shape: 'ellipse' }))).toEqual({ kind: 'ellipse', cx: 50, cy: 25, rx: 48, ry: 23 });
    expect(shapeOutline(box('t', 0, 0, 100, 50, { shape: 'triangle', ...flipped }))).toEqual({ kind: 'polygon', points: [{ x: 50, y: 3 }, { x: 97, y: 47 }, { x: 3, y: 47 }] });
    expect(shapeOutline(box('d', 0, 0, 100, 50, { shape: 'diamond' }))).toEqual({ kind: 'polygon', points: [{ x: 50, y: 2 }, { x: 98, y: 25 }, { x: 50, y: 48 }, { x: 2, y: 25 }] });
  });

  it('keeps a tiny shape at least 1 unit large', () => {
    expect(shapeOutline(box('r', 0, 0, 3, 3, { shape: 'rectangle', strokeWidth: 20 }))).toMatchObject({ width: 1, height: 1 });
  });

  it('never fills arrows and paths and applies the opacities', () => {
    expect(shapePaint(box('a', 0, 0, 10, 10, { shape: 'arrow', fill: '#ff0000' }))).toEqual({ fill: 'transparent', stroke: '#526fe8ff', strokeWidth: 2 });
    expect(shapePaint(box('r', 0, 0, 10, 10, { fillOpacity: 0.5, stroke: '#000000', strokeOpacity: 0, strokeWidth: 5 }))).toEqual({ fill: '#dce5ff80', stroke: '#00000000', strokeWidth: 5 });
  });
});

describe('traceShapeOutline', () => {
  const recorder = () => {
    const calls: unknown[][] = [];
    const record = (name: string) => (...args: number[]) => void calls.push([name, ...args]);
    const sink: OutlineSink = {
      moveTo: record('moveTo'),
      lineTo: record('lineTo'),
      closePath: record('closePath'),
      rect: record('rect'),
      roundRect: record('roundRect'),
      ellipse: record('ellipse'),
    };
    return { sink, calls };
  };
  const at = { x: 100, y: 200 };
  const cases: [string, Parameters<typeof box>[5], OutlinePlacement, unknown[][]][] = [
    ['a rectangle with rounded corners in the item frame', { shape: 'rectangle' }, {}, [['roundRect', 2, 2, 16, 6, 3]]],
    ['a rectangle moved to the item position, square', { shape: 'rectangle' }, { at, rounded: false }, [['rect', 102, 202, 16, 6]]],
    ['an ellipse moved by the origin', { shape: 'ellipse' }, { at }, [['ellipse', 110, 205, 8, 3, 0, 0, Math.PI * 2]]],
    [
      'a closed polygon with every point moved',
      { shape: 'triangle' },
      { at },
      [['moveTo', 110, 202], ['lineTo', 118, 208], ['lineTo', 102, 208], ['closePath']],
    ],
  ];
  it.each(cases)('traces %s', (_name, fields, placement, expected) => {
    const { sink, calls } = recorder();
    traceShapeOutline(sink, shapeOutline(box('s', 0, 0, 20, 10, fields))!, placement);
    expect(calls).toEqual(expected);
  });

  it('clamps the corner radius to half the shorter side', () => {
    const { sink, calls } = recorder();
    traceShapeOutline(sink, shapeOutline(box('s', 0, 0, 40, 6, { shape: 'rectangle' }))!);
    expect(calls).toEqual([['roundRect', 2, 2, 36, 2, 1]]);
  });
});
