// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { clampZoom, fitViewport, isItemVisible, screenToWorld, zoomAt } from './viewport.ts';
import { box } from './testing/canvasFixtures.ts';

describe('clampZoom', () => {
  it.each([
    [0.01, 0.1],
    [0.1, 0.1],
    [2, 2],
    [4, 4],
    [32, 4],
    [-Infinity, 0.1],
  ])('%s gives %s', (zoom, expected) => expect(clampZoom(zoom)).toBe(expected));
});

describe('zoomAt', () => {
  it.each([
    [{ x: 80, y: 80, zoom: 1 }, { x: 300, y: 200 }, 2],
    [{ x: -40, y: 15, zoom: 0.5 }, { x: 10, y: 700 }, 0.3],
    [{ x: 0, y: 0, zoom: 3 }, { x: 500, y: 500 }, 100],
  ])('keeps the world point under the board point (%#)', (viewport, point, wanted) => {
    const before = screenToWorld(point, viewport);
    const next = zoomAt(viewport, point, wanted);
    expect(next.zoom).toBe(clampZoom(wanted));
    const after = screenToWorld(point, next);
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });
});

describe('fitViewport', () => {
  it('shows nothing at the origin when there is nothing', () => {
    expect(fitViewport([], 1000, 700)).toEqual({ x: 0, y: 0, zoom: 1 });
  });

  it('fits a long item across the usable width', () => {
    const view = fitViewport([box('a', 0, 0, 2000, 10)], 1000, 700);
    expect(view.zoom).toBeCloseTo(0.42);
    expect(view.x).toBeCloseTo((1000 - 2000 * 0.42) / 2);
    expect(view.y).toBeCloseTo((700 - 10 * 0.42) / 2 - 15);
  });

  it('never enlarges past 1.25 and centres the content, a little high', () => {
    const view = fitViewport([box('a', 100, 200, 40, 20)], 1000, 700);
    expect(view).toEqual({ x: (1000 - 50) / 2 - 125, y: (700 - 25) / 2 - 250 - 15, zoom: 1.25 });
  });

  it('keeps at least 100 usable pixels on a tiny board and at least zoom 0.1', () => {
    expect(fitViewport([box('a', 0, 0, 500, 500)], 120, 150).zoom).toBeCloseTo(0.2);
    expect(fitViewport([box('a', 0, 0, 100000, 10)], 1000, 700).zoom).toBe(0.1);
  });
});

describe('isItemVisible', () => {
  const board = { width: 800, height: 600 };
  it.each([
    ['on the board', box('a', 100, 100), { x: 0, y: 0, zoom: 1 }, true],
    ['in the margin left of the board', box('a', -255, 0), { x: 0, y: 0, zoom: 1 }, true],
    ['touching the margin edge', box('a', -260, 0), { x: 0, y: 0, zoom: 1 }, true],
    ['beyond the margin', box('a', -261, 0), { x: 0, y: 0, zoom: 1 }, false],
    ['beyond the margin below', box('a', 0, 851), { x: 0, y: 0, zoom: 1 }, false],
    ['panned into view', box('a', 2000, 0), { x: -1900, y: 0, zoom: 1 }, true],
    ['the margin is in board pixels', box('a', -135, 0), { x: 0, y: 0, zoom: 2 }, true],
    ['zoomed out of reach', box('a', -136, 0), { x: 0, y: 0, zoom: 2 }, false],
  ])('%s', (_name, item, viewport, visible) => {
    expect(isItemVisible(item, viewport, board)).toBe(visible);
  });
});
