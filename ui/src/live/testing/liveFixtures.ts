// Small live canvases for the live tests.

import type { CanvasItem, Project } from '../../model/types';

export const LIVE_CANVAS = 'c0000000-0000-4000-8000-000000000001';
const T = '2026-01-01T00:00:00.000Z';

export function card(id: string, fields: Partial<CanvasItem> = {}): CanvasItem {
  return { id, type: 'shape', shape: 'rectangle', title: '', createdAt: T, x: 0, y: 0, width: 10, height: 10, ...fields };
}

export function canvas(items: CanvasItem[], fields: Partial<Project> = {}): Project {
  return { id: LIVE_CANVAS, name: 'Board', createdAt: T, updatedAt: T, viewport: { x: 0, y: 0, zoom: 1 }, items, ...fields };
}
