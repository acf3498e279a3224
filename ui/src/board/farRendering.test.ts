// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { box } from '../model/testing/canvasFixtures.ts';
import type { CanvasItem } from '../model/types.ts';
import { hitStrokeWidth, hitTest, nextRenderingMode, splitLayers, type StrokeTest } from './farRendering.ts';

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
