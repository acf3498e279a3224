// Viewport arithmetic: a world point p is shown at board pixel p * zoom + (x, y).

import { itemBounds, rectsTouch, type Point, type Rect, type Size } from './geometry.ts';
import type { Viewport } from './types.ts';

export const ZOOM_RANGE = Object.freeze({ min: 0.1, max: 4 } as const);

/** Board pixels kept rendered beyond each edge, so panning shows no blank border. */
export const CULL_MARGIN = 250;

const FIT_MAX_ZOOM = 1.25;
const FIT_MARGIN_ACROSS = 160;
const FIT_MARGIN_DOWN = 180;
const FIT_MIN_USABLE = 100;
// The toolbar sits at the bottom: fitted content rides a little high.
const FIT_UPWARD_SHIFT = 15;

export function clampZoom(zoom: number): number {
  return Math.min(ZOOM_RANGE.max, Math.max(ZOOM_RANGE.min, zoom));
}

export function screenToWorld(point: Point, viewport: Viewport): Point {
  return { x: (point.x - viewport.x) / viewport.zoom, y: (point.y - viewport.y) / viewport.zoom };
}

/** Zooms so that the world point under the board point stays under it. */
export function zoomAt(viewport: Viewport, point: Point, wanted: number): Viewport {
  const zoom = clampZoom(wanted);
  if (zoom === viewport.zoom) return viewport;
  const world = screenToWorld(point, viewport);
  return { x: point.x - world.x * zoom, y: point.y - world.y * zoom, zoom };
}

export function fitViewport(items: readonly Rect[], boardWidth: number, boardHeight: number): Viewport {
  const bounds = itemBounds(items);
  if (bounds === undefined) return { x: 0, y: 0, zoom: 1 };
  const zoom = clampZoom(
    Math.min(
      FIT_MAX_ZOOM,
      Math.max(FIT_MIN_USABLE, boardWidth - FIT_MARGIN_ACROSS) / bounds.width,
      Math.max(FIT_MIN_USABLE, boardHeight - FIT_MARGIN_DOWN) / bounds.height,
    ),
  );
  return {
    x: (boardWidth - bounds.width * zoom) / 2 - bounds.x * zoom,
    y: (boardHeight - bounds.height * zoom) / 2 - bounds.y * zoom - FIT_UPWARD_SHIFT,
    zoom,
  };
}

export function isItemVisible(item: Rect, viewport: Viewport, board: Size): boolean {
  const { zoom } = viewport;
  return rectsTouch(item, {
    x: (-viewport.x - CULL_MARGIN) / zoom,
    y: (-viewport.y - CULL_MARGIN) / zoom,
    width: (board.width + 2 * CULL_MARGIN) / zoom,
    height: (board.height + 2 * CULL_MARGIN) / zoom,
  });
}
