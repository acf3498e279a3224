// What a canvas name may be, and the workspace edit a rename makes.

import type { Workspace } from '../../model/types';

export const CANVAS_NAME_MAX = 80;

/** The name as stored: trimmed; null for a name that is empty once trimmed. */
export function cleanCanvasName(raw: string): string | null {
  const name = raw.trim().slice(0, CANVAS_NAME_MAX);
  return name === '' ? null : name;
}

/** The workspace with the canvas renamed; null when the name is refused or the canvas is not there. */
export function renameCanvas(workspace: Workspace, canvasId: string, raw: string, nowIso: string): Workspace | null {
  const name = cleanCanvasName(raw);
  if (name === null || !workspace.projects.some((project) => project.id === canvasId)) return null;
  return {
    ...workspace,
    projects: workspace.projects.map((project) => (project.id === canvasId ? { ...project, name, updatedAt: nowIso } : project)),
  };
}
