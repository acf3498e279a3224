// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { mulberry32 } from '../model/testing/randomWorkspace.ts';
import { isItemVisible } from '../model/viewport.ts';
import { SpatialIndex, renderedIndices } from './spatialIndex.ts';

describe('spatial index', () => {
  it('renders every visible item, seeded over many canvases and viewports', () => {
    const rng = mulberry32(20240611);
    const board = { width: 1000, height: 700 };
    for (let round = 0; round < 40; round += 1) {
      const spread = 200 + rng() * 20000;
      const rects = Array.from({ length: 300 }, () => ({
        x: (rng() - 0.5) * spread,
        y: (rng() - 0.5) * spread,
        width: rng() < 0.05 ? rng() * 50000 : 1 + rng() * 600,
        height: rng() < 0.05 ? rng() * 50000 : 1 + rng() * 600,
      }));
      const index = new SpatialIndex(rects);
      for (let view = 0; view < 10; view += 1) {
        const viewport = { x: (rng() - 0.5) * spread, y: (rng() - 0.5) * spread, zoom: 0.1 + rng() * 3.9 };
        const expected = rects.flatMap((rect, i) => (isItemVisible(rect, viewport, board) ? [i] : []));
        expect(index.visible(viewport, board)).toEqual(expected);
      }
    }
  });

  it('counts items that only touch the culling area, and items with odd geometry never break it', () => {
    // The area at zoom 1 and origin viewport runs from -250 to 1250 across.
    const rects = [
      { x: 1250, y: 0, width: 10, height: 10 },
      { x: 1250.5, y: 0, width: 10, height: 10 },
      { x: Number.NaN, y: 0, width: 10, height: 10 },
      { x: -1e12, y: 0, width: 2e12, height: 10 },
    ];
    expect(new SpatialIndex(rects).visible({ x: 0, y: 0, zoom: 1 }, { width: 1000, height: 700 })).toEqual([0, 3]);
  });

  it('keeps the selection and the inline edit mounted wherever they are, in painting order', () => {
    const rects = [
      { x: 5000, y: 5000, width: 10, height: 10 },
      { x: 0, y: 0, width: 10, height: 10 },
      { x: 9000, y: 0, width: 10, height: 10 },
    ];
    const index = new SpatialIndex(rects);
    const rendered = renderedIndices(index, ['far', 'near', 'edited'], { x: 0, y: 0, zoom: 1 }, { width: 1000, height: 700 }, new Set(['far', 'edited']));
    expect(rendered).toEqual([0, 1, 2]);
  });
});
