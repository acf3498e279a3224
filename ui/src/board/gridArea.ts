// The canvas colour and its dot grid are painted inside the world layer, on an area
// around the view that stays put while a pan stays within it. A pan then moves them
// with the items instead of painting the board again on every frame, and the board's
// own layer under the world paints nothing (in the desktop window, without a GPU,
// each full-window layer costs about 10 ms of compositing per frame).

import type { Rect, Size } from '../model/geometry.ts';
import type { Viewport } from '../model/types.ts';

const GRID_BASE = 24;
const GRID_MIN = 10;
const DOT_RADIUS = 0.8;
/** Below this zoom the grid stays on the board itself. */
export const GRID_IN_WORLD_MIN_ZOOM = 0.5;

export interface GridArea extends Rect {
  /** The zoom it is laid out for. */
  readonly zoom: number;
  /** World units between dots. */
  readonly step: number;
  /** World units of a dot's radius. */
  readonly dot: number;
}

/** Screen pixels between grid dots at a zoom. */
export function gridSpacing(zoom: number): number {
  return Math.max(GRID_MIN, GRID_BASE * zoom);
}

/** The view plus one view on every side, its corner on a dot so the dots stay where the world puts them. */
export function gridArea(viewport: Viewport, board: Size): GridArea {
  const { zoom } = viewport;
  const step = gridSpacing(zoom) / zoom;
  const width = Math.max(1, board.width) / zoom;
  const height = Math.max(1, board.height) / zoom;
  const x = Math.floor((-viewport.x / zoom - width) / step) * step;
  const y = Math.floor((-viewport.y / zoom - height) / step) * step;
  return { x, y, width: 3 * width + step, height: 3 * height + step, zoom, step, dot: DOT_RADIUS / zoom };
}

/**
 * Keeps the last area while it holds the view: through a pan, and through a zoom until it
 * rests (`zoomRested`), the dots scaling with the world meanwhile as the far layers do, so
 * a zoom step does not paint the whole world layer again. Any other view takes a new one.
 */
export function nextGridArea(last: GridArea | undefined, viewport: Viewport, board: Size, zoomRested: boolean): GridArea {
  if (last !== undefined && (last.zoom === viewport.zoom || !zoomRested)) {
    const left = -viewport.x / viewport.zoom;
    const top = -viewport.y / viewport.zoom;
    const right = left + board.width / viewport.zoom;
    const bottom = top + board.height / viewport.zoom;
    if (left >= last.x && top >= last.y && right <= last.x + last.width && bottom <= last.y + last.height) return last;
  }
  return gridArea(viewport, board);
}
