// Small valid workspaces for the storage tests, told apart by their canvas name.

import type { CanvasItem, Workspace } from '../../model/types';

export function picture(id: string, assetId: string): CanvasItem {
  return { id, type: 'image', title: id, createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 10, height: 10, assetId };
}

export function workspaceNamed(name: string, items: CanvasItem[] = [], canvases = 1): Workspace {
  const projects = Array.from({ length: canvases }, (_, index) => ({
    id: `c${index + 1}`,
    name: index === 0 ? name : `${name} ${index + 1}`,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    viewport: { x: 0, y: 0, zoom: 1 },
    items: index === 0 ? items : [],
  }));
  return { schemaVersion: 2, activeProjectId: 'c1', projects };
}

export function nameOf(document: unknown): string | undefined {
  return (document as Workspace | undefined)?.projects?.[0]?.name;
}
