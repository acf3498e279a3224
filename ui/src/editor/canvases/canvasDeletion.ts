// Removing a canvas from the open workspace. The recovery point is stored before anything is
// removed; when it cannot be stored the canvas stays.

import { createProject } from '../../model/canvasFactory';
import type { Project, Workspace } from '../../model/types';
import type { WorkspaceUpdate } from '../../storage/workspaceController';

export const LIVE_CANVAS_REFUSAL = '请在设置的画布管理中处理这张云画布。';
export const CANVAS_DELETED = '画布已删除';

export interface CanvasDeletionDependencies {
  current(): Workspace | null;
  change(update: WorkspaceUpdate): void;
  flush(): Promise<void>;
  checkpoint(workspace: Workspace): Promise<void>;
  newDefaultCanvas?(): Project;
}

/** The workspace without the canvas: a new default canvas when none remains, the first one active when the active one went. */
export function workspaceWithout(workspace: Workspace, canvasId: string, newDefaultCanvas: () => Project): Workspace {
  let projects = workspace.projects.filter((project) => project.id !== canvasId);
  if (projects.length === 0) projects = [newDefaultCanvas()];
  const activeKept = projects.some((project) => project.id === workspace.activeProjectId);
  return { ...workspace, projects, activeProjectId: activeKept ? workspace.activeProjectId : (projects[0] as Project).id };
}

export async function deleteCanvasWithCheckpoint(canvasId: string, dependencies: CanvasDeletionDependencies): Promise<void> {
  await dependencies.flush();
  const before = dependencies.current();
  if (!before) throw new Error('Workspace not loaded');
  if (!before.projects.some((project) => project.id === canvasId)) return;
  await dependencies.checkpoint(before);
  const make = dependencies.newDefaultCanvas ?? (() => createProject());
  dependencies.change((current) => workspaceWithout(current, canvasId, make));
  await dependencies.flush();
}
