// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { gridArea, gridSpacing, nextGridArea } from './gridArea.ts';

const board = { width: 1000, height: 700 };

function viewCorners(viewport: { x: number; y: number; zoom: number }) {
  const left = -viewport.x / viewport.zoom;
  const top = -viewport.y / viewport.zoom;
  return { left, top, right: left + board.width / viewport.zoom, bottom: top + board.height / viewport.zoom };
}

describe('gridArea', () => {
  it.each([
    { x: 0, y: 0, zoom: 1 },
    { x: -4013.5, y: 2999.25, zoom: 1 },
    { x: 123.4, y: -77.7, zoom: 0.63 },
    { x: -50, y: 40, zoom: 3.2 },
  ])('covers the view with a dot on its corner at %o', (viewport) => {
    const area = gridArea(viewport, board);
    const view = viewCorners(viewport);
    expect(area.x).toBeLessThanOrEqual(view.left - board.width / viewport.zoom + 1e-9);
    expect(area.y).toBeLessThanOrEqual(view.top - board.height / viewport.zoom + 1e-9);
    expect(area.x + area.width).toBeGreaterThanOrEqual(view.right + board.width / viewport.zoom - 1e-9);
    expect(area.y + area.height).toBeGreaterThanOrEqual(view.bottom + board.height / viewport.zoom - 1e-9);
    // The dots fall where the board put them: every grid spacing on the screen from the world's origin.
    expect(area.step * viewport.zoom).toBeCloseTo(gridSpacing(viewport.zoom), 9);
    expect(Math.abs(area.x / area.step - Math.round(area.x / area.step))).toBeLessThan(1e-9);
    expect(Math.abs(area.y / area.step - Math.round(area.y / area.step))).toBeLessThan(1e-9);
    expect(area.dot * viewport.zoom).toBeCloseTo(0.8, 9);
  });
});

describe('nextGridArea', () => {
  const start = { x: -4000, y: -3000, zoom: 1 };
  const first = gridArea(start, board);

  it.each([
    { name: 'a pan within the margin keeps it', viewport: { x: -4900, y: -2400, zoom: 1 }, rested: true, kept: true },
    { name: 'a pan past the margin replaces it', viewport: { x: -5100, y: -3000, zoom: 1 }, rested: true, kept: false },
    { name: 'a zoom going on keeps it', viewport: { x: -4100, y: -3080, zoom: 1.1 }, rested: false, kept: true },
    { name: 'a zoom at rest replaces it', viewport: { x: -4100, y: -3080, zoom: 1.1 }, rested: true, kept: false },
    { name: 'a zoom going on that leaves it replaces it', viewport: { x: -1000, y: -800, zoom: 0.25 }, rested: false, kept: false },
  ])('$name', ({ viewport, rested, kept }) => {
    const next = nextGridArea(first, viewport, board, rested);
    expect(next === first).toBe(kept);
    const view = viewCorners(viewport);
    expect(next.x <= view.left && next.y <= view.top && next.x + next.width >= view.right && next.y + next.height >= view.bottom).toBe(true);
  });

  it('takes a new one for a larger board', () => {
    expect(nextGridArea(first, start, { width: 3500, height: 700 }, true)).not.toBe(first);
  });
});
