// Snapping a moved selection to the lines of the items around it.

import type { Rect } from '../model/geometry.ts';

export interface SnapGuide {
  /** "x": a vertical line at x = position; "y": a horizontal one. */
  readonly axis: 'x' | 'y';
  readonly position: number;
  readonly from: number;
  readonly to: number;
}

export interface SnapResult {
  readonly dx: number;
  readonly dy: number;
  readonly guides: readonly SnapGuide[];
}

const SNAP_DISTANCE = 6;
const SNAP_REACH = 160;
const GUIDE_OVERHANG = 10;

interface Span {
  readonly start: number;
  readonly size: number;
}

function along(rect: Rect, axis: 'x' | 'y'): Span {
  return axis === 'x' ? { start: rect.x, size: rect.width } : { start: rect.y, size: rect.height };
}

function across(rect: Rect, axis: 'x' | 'y'): Span {
  return along(rect, axis === 'x' ? 'y' : 'x');
}

function linesOf(span: Span): number[] {
  return [span.start, span.start + span.size / 2, span.start + span.size];
}

function gap(a: Span, b: Span): number {
  return Math.max(b.start - (a.start + a.size), a.start - (b.start + b.size), 0);
}

// The first of equal matches wins: a match replaces the best only when it is
// strictly nearer.
function snapAxis(moved: Rect, candidates: readonly Rect[], axis: 'x' | 'y', zoom: number): { delta: number; guide?: SnapGuide } {
  const tolerance = SNAP_DISTANCE / zoom;
  const own = linesOf(along(moved, axis));
  const ownAcross = across(moved, axis);
  let best: { d: number; line: number; candidate: Rect } | undefined;
  for (const candidate of candidates) {
    const candidateAcross = across(candidate, axis);
    if (gap(ownAcross, candidateAcross) > SNAP_REACH / zoom) continue;
    for (const line of linesOf(along(candidate, axis))) {
      for (const mine of own) {
        const d = line - mine;
        if (Math.abs(d) <= tolerance && (best === undefined || Math.abs(d) < Math.abs(best.d))) best = { d, line, candidate };
      }
    }
  }
  if (best === undefined) return { delta: 0 };
  const other = across(best.candidate, axis);
  const overhang = GUIDE_OVERHANG / zoom;
  return {
    delta: best.d,
    guide: {
      axis,
      position: best.line,
      from: Math.min(ownAcross.start, other.start) - overhang,
      to: Math.max(ownAcross.start + ownAcross.size, other.start + other.size) + overhang,
    },
  };
}

/** `rect`: the selection's bounds at the start of the move; `candidates`: the unselected items in canvas order. */
export function snapMove(rect: Rect, candidates: readonly Rect[], dx: number, dy: number, zoom: number): SnapResult {
  const moved = { x: rect.x + dx, y: rect.y + dy, width: rect.width, height: rect.height };
  const x = snapAxis(moved, candidates, 'x', zoom);
  const y = snapAxis(moved, candidates, 'y', zoom);
  const guides = [x.guide, y.guide].filter((guide): guide is SnapGuide => guide !== undefined);
  return { dx: dx + x.delta, dy: dy + y.delta, guides };
}
