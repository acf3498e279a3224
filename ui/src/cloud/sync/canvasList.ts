// The account's server canvases, page by page.

import { check_cloud_id, check_cloud_revision } from '../operation';
import type { ServerCanvasRow } from './watch';
import { as_record } from '../../model/record';

export const CANVAS_PAGE_LIMIT = 100;
export const CANVAS_LIST_LIMIT = 10000;


function check_page(page: unknown): { canvases: ServerCanvasRow[]; nextCursor: unknown } {
  const record = as_record(page);
  const canvases = record.canvases;
  if (!Array.isArray(canvases) || canvases.length > CANVAS_PAGE_LIMIT) throw new Error('Invalid canvas list');
  for (const row of canvases) {
    const entry = as_record(row);
    check_cloud_id(entry.canvasId, 'canvas');
    check_cloud_revision(entry.revision);
  }
  return { canvases: canvases as ServerCanvasRow[], nextCursor: record.nextCursor };
}

// A service that keeps answering pages must not make the client collect without end.
export async function list_canvases(get: (path: string) => Promise<unknown>): Promise<ServerCanvasRow[]> {
  const rows: ServerCanvasRow[] = [];
  let cursor: string | null = null;
  for (;;) {
    const path: string =
      cursor === null
        ? `/canvases?limit=${CANVAS_PAGE_LIMIT}`
        : `/canvases?limit=${CANVAS_PAGE_LIMIT}&cursor=${encodeURIComponent(cursor)}`;
    const page = check_page(await get(path));
    if (rows.length > CANVAS_LIST_LIMIT) throw new Error('Invalid canvas list');
    rows.push(...page.canvases);
    if (page.nextCursor === null) return rows;
    if (page.nextCursor === cursor) throw new Error('Pagination did not advance');
    cursor = check_cloud_id(page.nextCursor, 'cursor');
  }
}
