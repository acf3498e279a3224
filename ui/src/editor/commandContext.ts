// What the editor shell hands the canvas commands: the controller's edit and
// save, the view state's selection, the message sink, the media counter, and
// the few view facts the commands need. Everything is a function so that the
// commands always read the shell's latest state.

import { user_error_message } from '../frame/i18n/errors.ts';
import type { Point } from '../model/geometry.ts';
import type { PictureRatioLoader } from '../model/mediaItems.ts';
import type { ModelEnv } from '../model/modelEnv.ts';
import type { CanvasItem, Project, Viewport, Workspace } from '../model/types.ts';
import type { EditorHistory } from './editorHistory.ts';
import type { LinkPreviewScheduler } from './linkPreviewScheduler.ts';
import type { LiveCanvasSupport } from './liveCanvas.ts';
import type { MediaActivity } from './mediaActivity.ts';
import type { EditorOperations } from './operations.ts';

export interface ShellMessage {
  readonly message: string;
  readonly error?: boolean;
  readonly detail?: string;
}

export interface ItemEditorRequest {
  /** What the editor shows: a new draft, the item, or a draft kept after a conflict. */
  readonly item: CanvasItem;
  /** The item as it was when editing began. */
  readonly original: CanvasItem;
  readonly projectId: string;
  readonly isNew: boolean;
}

export interface CommandContext {
  readonly workspace: () => Workspace | null;
  readonly change: (update: (current: Workspace) => Workspace) => void;
  readonly flush: () => Promise<void>;
  readonly activeCanvasId: () => string | null;
  readonly selection: () => readonly string[];
  readonly setSelection: (ids: string[]) => void;
  readonly showMessage: (message: ShellMessage) => void;
  readonly media: MediaActivity;
  readonly defaultPoint: () => Point;
  readonly openItemEditor: (request: ItemEditorRequest) => void;
  readonly closeItemEditor: () => void;
  readonly closeImportDialog: () => void;
  /** The browser edition's file chooser; an empty list when nothing was chosen. */
  readonly chooseBrowserFiles: (accept: string) => Promise<File[]>;
  readonly loadPictureRatio: PictureRatioLoader;
  readonly isDesktop: boolean;
  /** True while the desktop shows the local workspace, which the editor never changes. */
  readonly editsBlocked: () => boolean;
  readonly history: EditorHistory;
  readonly previews: LinkPreviewScheduler;
  readonly operations: EditorOperations;
  readonly live: LiveCanvasSupport;
  readonly env: ModelEnv;
}

export function findCanvas(workspace: Workspace | null, projectId: string | null): Project | undefined {
  if (workspace === null || projectId === null) return undefined;
  return workspace.projects.find((project) => project.id === projectId);
}

/**
 * Applies `update` to one canvas through the controller, stamping `updatedAt`.
 * `update` answering the very canvas it got changes nothing. Answers whether
 * the canvas changed.
 */
export function updateCanvas(context: CommandContext, projectId: string, update: (project: Project) => Project): boolean {
  if (context.editsBlocked()) return false;
  let changed = false;
  context.change((workspace) => {
    const index = workspace.projects.findIndex((project) => project.id === projectId);
    if (index < 0) return workspace;
    const before = workspace.projects[index]!;
    const after = update(before);
    if (after === before) return workspace;
    changed = true;
    const projects = workspace.projects.slice();
    projects[index] = { ...after, updatedAt: context.env.nowIso() };
    return { ...workspace, projects };
  });
  return changed;
}

export function errorMessage(error: unknown, fallback?: string): ShellMessage {
  return { ...user_error_message(error, fallback), error: true };
}

export interface BoardMeasure {
  readonly width: number;
  readonly height: number;
}

// The window's size minus the side panel and the top bar, for when the board
// element has not been measured.
const ESTIMATED_CHROME = { width: 230, height: 64 } as const;
const PLACEMENT_OFFSET = { x: 140, y: 100 } as const;
const NO_CANVAS_POINT: Point = Object.freeze({ x: 100, y: 100 });

/** Where new content goes: a little up and left of the board's centre, in world units. */
export function defaultPlacementPoint(viewport: Viewport | undefined, board: BoardMeasure | undefined, windowSize: BoardMeasure): Point {
  if (viewport === undefined) return NO_CANVAS_POINT;
  const width = board?.width ?? windowSize.width - ESTIMATED_CHROME.width;
  const height = board?.height ?? windowSize.height - ESTIMATED_CHROME.height;
  return {
    x: (width / 2 - viewport.x) / viewport.zoom - PLACEMENT_OFFSET.x,
    y: (height / 2 - viewport.y) / viewport.zoom - PLACEMENT_OFFSET.y,
  };
}
