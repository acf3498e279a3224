// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { box } from '../model/testing/canvasFixtures.ts';
import type { CanvasItem } from '../model/types.ts';
import {
  drawLayer,
  frameCovers,
  hitStrokeWidth,
  hitTest,
  LAYER_MAX_PIXELS,
  LAYER_MAX_SIDE,
  layerMargin,
  needsVisibleCount,
  nextLayerFrame,
  nextRenderingMode,
  showsMovedDrawing,
  splitLayers,
  withMovedLayers,
  type FarTheme,
  type StrokeTest,
} from './farRendering.ts';

// A stroke test on the path's end points only: enough to tell a hit on the stroke from one in the box.
const nearPoints: StrokeTest = (data, point, width) => {
  const numbers = (data.match(/-?\d+(\.\d+)?/g) ?? []).map(Number);
  for (let i = 0; i + 1 < numbers.length; i += 2) {
    if (Math.hypot((numbers[i] as number) - point.x, (numbers[i + 1] as number) - point.y) <= width / 2) return true;
  }
  return false;
};

describe('far rendering mode', () => {
  it.each([
    ['dom', 0.5, 100, 'dom'],
    ['dom', 0.29, 100, 'far'],
    ['dom', 1, 1201, 'far'],
    ['far', 0.35, 100, 'far'], // between the thresholds it stays
    ['far', 0.41, 100, 'dom'],
    ['far', 1, 1000, 'far'],
    ['far', 1, 899, 'dom'],
  ] as const)('%s at zoom %d with %d items becomes %s', (current, zoom, count, next) => {
    expect(nextRenderingMode(current, zoom, count)).toBe(next);
  });

  it.each([
    ['dom', 301, 300, 'far'], // a continuous zoom over the budget is drawn far
    ['dom', 300, 300, 'dom'],
    ['far', 10, 300, 'far'], // and stays far until it rests, however few are in view
    ['far', 10, undefined, 'dom'],
  ] as const)('%s at zoom 1 with %d items and a zoom budget of %s becomes %s', (current, count, budget, next) => {
    expect(nextRenderingMode(current, 1, count, budget)).toBe(next);
    // The count is needed whenever it can change the answer.
    expect(needsVisibleCount(current, 1, budget !== undefined)).toBe(current === 'dom' || budget === undefined);
  });
});

describe('layers', () => {
  it('split around videos, audio and the edited item so painting order holds', () => {
    const items: CanvasItem[] = [
      box('a', 0, 0),
      box('v', 0, 0, 10, 10, { type: 'video' }),
      box('b', 0, 0),
      box('c', 0, 0),
      box('t', 0, 0, 10, 10, { type: 'text', textStyle: 'plain' }),
      box('s', 0, 0, 10, 10, { type: 'audio' }),
    ];
    const layers = splitLayers(items, 't').map((layer) => (layer.kind === 'dom' ? layer.item.id : layer.items.map((item) => item.id)));
    expect(layers).toEqual([['a'], 'v', ['b', 'c'], 't', 's']);
  });

  // Every drawn item stays in exactly one layer, in painting order, during a move.
  it.each([
    ['nothing moves', [], [['a', 'b'], 'v', ['c', 'd']]],
    ['a whole layer moves as it was drawn', ['c', 'd'], [['a', 'b'], 'v', ['c', 'd', 'moving']]],
    ['a layer part of which moves is split, the moved part just above the rest', ['a', 'v', 'd'], [['b'], ['a', 'moving'], 'v', ['c'], ['d', 'moving']]],
  ] as const)('during a move: %s', (_case, moved, expected) => {
    const items = [box('a', 0, 0), box('b', 0, 0), box('v', 0, 0, 10, 10, { type: 'video' }), box('c', 0, 0), box('d', 0, 0)];
    const drawn = splitLayers(items, undefined);
    const layers = withMovedLayers(drawn, moved.length === 0 ? undefined : new Set(moved));
    const shown = layers.map((layer) => (layer.kind === 'dom' ? layer.item.id : [...layer.items.map((item) => item.id), ...(layer.moving === true ? ['moving'] : [])]));
    expect(shown).toEqual(expected);
  });
});

describe('hit test', () => {
  const path = box('p', 100, 100, 100, 100, { shape: 'path', points: [0, 0, 1, 1], strokeWidth: 2 });
  // The path's pad is 2: its points sit at (2, 2) and (98, 98) inside the box.

  it('takes the topmost item whose box holds the point', () => {
    const items = [box('under', 0, 0, 100, 100), box('over', 50, 50, 100, 100)];
    expect(hitTest(items, { x: 60, y: 60 }, 1, nearPoints)?.id).toBe('over');
    expect(hitTest(items, { x: 10, y: 10 }, 1, nearPoints)?.id).toBe('under');
    expect(hitTest(items, { x: 200, y: 10 }, 1, nearPoints)).toBeUndefined();
    expect(hitTest(items, { x: 150, y: 150 }, 1, nearPoints)).toBeUndefined(); // right and bottom edges are outside
  });

  it('hits a path only on its stroke, letting presses beside it through to what lies under', () => {
    const items = [box('under', 0, 0, 300, 300), path];
    expect(hitTest(items, { x: 102, y: 102 }, 1, nearPoints)?.id).toBe('p');
    expect(hitTest(items, { x: 150, y: 110 }, 1, nearPoints)?.id).toBe('under');
  });

  it('widens the hit stroke to 12 screen pixels when zoomed out', () => {
    expect(hitStrokeWidth(1)).toBe(12);
    expect(hitStrokeWidth(4)).toBe(12);
    expect(hitStrokeWidth(0.1)).toBeCloseTo(120, 10);
    expect(hitTest([path], { x: 102 + 50, y: 102 }, 0.1, nearPoints)?.id).toBe('p');
    expect(hitTest([path], { x: 102 + 50, y: 102 }, 1, nearPoints)).toBeUndefined();
  });
});

describe('the drawn area of the far layers', () => {
  it.each([
    // board, pixel ratio, margin wanted
    [{ width: 1000, height: 700 }, 1, { x: 1000, y: 700 }], // one view each way fits
    [{ width: 1920, height: 1080 }, 1, undefined], // shrunk to fit
    [{ width: 1200, height: 900 }, 2, undefined], // shrunk to fit at twice the pixels
    [{ width: 3000, height: 2000 }, 2, { x: 0, y: 0 }], // the view alone is past the caps
  ])('for a %o board at ratio %d stays within the caps', (board, ratio, wanted) => {
    const margin = layerMargin(board, ratio);
    if (wanted !== undefined) expect(margin).toEqual(wanted);
    else {
      expect(margin.x).toBeGreaterThan(0);
      expect(margin.x).toBeLessThan(board.width);
    }
    const width = (board.width + 2 * margin.x) * ratio;
    const height = (board.height + 2 * margin.y) * ratio;
    if (margin.x > 0) {
      expect(Math.max(width, height)).toBeLessThanOrEqual(LAYER_MAX_SIDE);
      expect(width * height).toBeLessThanOrEqual(LAYER_MAX_PIXELS);
    }
  });

  const board = { width: 1000, height: 700 };
  const start = { x: 0, y: 0, zoom: 0.2 };
  const first = nextLayerFrame(undefined, start, board, 1, false);

  it('covers the view and one view beyond it on every side', () => {
    expect(first.area).toEqual({ x: -5000, y: -3500, width: 15000, height: 10500 });
    expect(first.scale).toBe(0.2);
    expect(frameCovers(first, start, board)).toBe(true);
  });

  it.each([
    ['a pan within the margin', { x: -990, y: 690, zoom: 0.2 }, false, true],
    ['a pan past the margin', { x: -1001, y: 0, zoom: 0.2 }, false, false],
    ['a zoom in that has not rested', { x: 0, y: 0, zoom: 0.3 }, false, true],
    ['a zoom in that rested', { x: 0, y: 0, zoom: 0.3 }, true, false],
    ['a zoom out the area still holds', { x: 0, y: 0, zoom: 0.15 }, false, true],
    ['a zoom out past the area', { x: 0, y: 0, zoom: 0.05 }, false, false],
    ['a rest at the zoom it was drawn for', start, true, true],
  ] as const)('%s keeps the drawn frame: %s', (_name, viewport, rested, kept) => {
    expect(nextLayerFrame(first, viewport, board, 1, rested) === first).toBe(kept);
  });

  it('takes a new frame for a larger board or another pixel ratio', () => {
    expect(nextLayerFrame(first, start, { width: 3200, height: 700 }, 1, false)).not.toBe(first);
    expect(nextLayerFrame(first, start, board, 2, false)).not.toBe(first);
  });
});

describe('drawing a layer', () => {
  const theme: FarTheme = { surface: '#fff', media: '#eee', accent: '#0a0', text: '#222', notes: {} };

  // A 2D context that keeps the items it was asked to draw: each detailed item is drawn from its own origin.
  function recordingContext() {
    const origins: string[] = [];
    const context = new Proxy({ canvas: { width: 100, height: 100 } } as Record<string | symbol, unknown>, {
      get: (target, key) =>
        key in target ? target[key] : key === 'translate' ? (x: number, y: number) => origins.push(`${x},${y}`) : () => undefined,
      set: () => true,
    });
    return { context: context as unknown as CanvasRenderingContext2D, origins };
  }

  it('draws the items its area shows, and those whose outline or stroke reaches into it, but asks no thumbnail beyond it', () => {
    const frame = { area: { x: 0, y: 0, width: 100, height: 100 }, scale: 1, zoom: 1 };
    const items = [
      box('inside', 10, 10, 30, 30, { type: 'image', assetId: 'a.png' }),
      box('outline reaches in', 103, 10, 30, 30, { type: 'image', assetId: 'b.png' }),
      box('beyond', 300, 300, 30, 30, { type: 'image', assetId: 'c.png' }),
      box('arrow head reaches in', 10, 114, 30, 30, { shape: 'arrow', strokeWidth: 2 }),
      box('arrow beyond', 10, 130, 30, 30, { shape: 'arrow', strokeWidth: 2 }),
    ];
    const { context, origins } = recordingContext();
    const asked: string[] = [];
    drawLayer(context, frame, items, new Set(['outline reaches in']), theme, (item) => void asked.push(item.id), 1);
    expect(origins).toEqual(['10,10', '103,10', '10,114']);
    expect(asked).toEqual(['inside', 'outline reaches in']);
  });
});

describe('a drawing moved with its items', () => {
  const drawnFrame = { area: { x: 0, y: 0, width: 1000, height: 700 }, scale: 0.2, zoom: 0.2 };
  const drawn = [box('a', 10, 20), box('b', 300, 40, 10, 10, { title: 'b' })];
  const moved = (dx: number, dy: number, items = drawn) => items.map((item) => ({ ...item, x: item.x + dx, y: item.y + dy }));
  const frameAt = (dx: number, dy: number, extra: Partial<typeof drawnFrame> = {}) => ({ ...drawnFrame, area: { ...drawnFrame.area, x: dx, y: dy }, ...extra });

  it.each([
    ['every item moved with the frame', frameAt(0.1 + 0.2, -40), moved(0.3, -40), true],
    ['an item moved by another delta', frameAt(30, 0), [...moved(30, 0).slice(0, 1), ...moved(31, 0).slice(1)], false],
    ['an item that stayed', frameAt(30, 0), [...moved(30, 0).slice(0, 1), drawn[1]], false],
    ['an item also edited', frameAt(30, 0), moved(30, 0).map((item) => (item.id === 'b' ? { ...item, title: 'new' } : item)), false],
    ['an item that gained a field', frameAt(30, 0), moved(30, 0).map((item) => (item.id === 'b' ? { ...item, locked: true } : item)), false],
    ['one item fewer', frameAt(30, 0), moved(30, 0).slice(1), false],
    ['a frame of another scale', frameAt(30, 0, { scale: 0.4 }), moved(30, 0), false],
    ['a frame that did not move', frameAt(0, 0), drawn, false],
  ] as const)('%s: shown as drawn is %s', (_case, frame, items, shown) => {
    expect(showsMovedDrawing(drawnFrame, drawn, frame, items as CanvasItem[])).toBe(shown);
  });
});
