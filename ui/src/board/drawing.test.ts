// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createDrawnItem } from '../model/canvasFactory.ts';
import { testEnv } from '../model/testing/canvasFixtures.ts';
import { dragDraft, drawnRect, passedTapThreshold, shouldAppendPenPoint } from './drawing.ts';

describe('drawn rectangle', () => {
  it.each([
    ['down and right', { x: 100, y: 50 }, false, { x: 0, y: 0, width: 100, height: 50, flipX: false, flipY: false }],
    ['up and left flips and keeps the start as the far corner', { x: -100, y: -50 }, false, { x: -100, y: -50, width: 100, height: 50, flipX: true, flipY: true }],
    ['Shift up and left: a square whose bottom-right is the start', { x: -100, y: -30 }, true, { x: -100, y: -100, width: 100, height: 100, flipX: true, flipY: true }],
    ['Shift down and right takes the longer side', { x: 30, y: 80 }, true, { x: 0, y: 0, width: 80, height: 80, flipX: false, flipY: false }],
    ['tiny drags keep 24 towards the pointer', { x: -5, y: 3 }, false, { x: -24, y: 0, width: 24, height: 24, flipX: true, flipY: false }],
    ['a tiny Shift drag is a 24 square', { x: 2, y: 2 }, true, { x: 0, y: 0, width: 24, height: 24, flipX: false, flipY: false }],
  ])('%s', (_name, pointer, square, expected) => {
    expect(drawnRect({ x: 0, y: 0 }, pointer, square)).toEqual(expected);
  });

  it('arrows follow the arrow drag, Shift snapping to 45 degrees instead of a square', () => {
    const arrow = createDrawnItem('arrow', { x: 0, y: 0, width: 160, height: 24 }, false, false, testEnv());
    const dragged = dragDraft(arrow, { x: 0, y: 0 }, { x: 100, y: 10 }, true);
    expect([dragged.x, dragged.y, dragged.width, dragged.height, dragged.arrowAxis]).toEqual([0, -12, Math.hypot(100, 10), 24, 'horizontal']);
  });

  it('a text draft takes the rectangle without shape flips', () => {
    const text = createDrawnItem('text', { x: 0, y: 0, width: 240, height: 64 }, false, false, testEnv());
    const dragged = dragDraft(text, { x: 0, y: 0 }, { x: -50, y: 40 }, false);
    expect(dragged).toMatchObject({ x: -50, y: 0, width: 50, height: 40 });
    expect(dragged.flipX).toBeUndefined();
  });
});

describe('tap threshold and pen spacing', () => {
  it.each([
    [{ x: 2, y: 0 }, false],
    [{ x: 2, y: 2 }, false],
    [{ x: 3, y: 0 }, true],
    [{ x: 0, y: -3 }, true],
    [{ x: 2.2, y: 2.2 }, true],
  ])('a move to %o passes: %s', (point, passed) => {
    expect(passedTapThreshold({ x: 0, y: 0 }, point)).toBe(passed);
  });

  it('keeps pen samples half a screen pixel apart', () => {
    expect(shouldAppendPenPoint(undefined, { x: 0, y: 0 }, 1)).toBe(true);
    expect(shouldAppendPenPoint({ x: 0, y: 0 }, { x: 0.4, y: 0 }, 1)).toBe(false);
    expect(shouldAppendPenPoint({ x: 0, y: 0 }, { x: 0.5, y: 0 }, 1)).toBe(true);
    expect(shouldAppendPenPoint({ x: 0, y: 0 }, { x: 0.3, y: 0 }, 2)).toBe(true);
  });
});
