// A small in-memory shell for driving the canvas commands: a workspace whose
// `change` behaves like the controller's (synchronous, one update at a time),
// a recording message sink and selection, and pinned ids and times.

import type { Point } from '../model/geometry.ts';
import type { ImportedAsset } from '../model/mediaItems.ts';
import type { ModelEnv } from '../model/modelEnv.ts';
import type { CanvasItem, Project, Workspace } from '../model/types.ts';
import { translate } from '../frame/i18n/translate.ts';
import type { ItemEditorRequest, ShellMessage } from './commandContext.ts';
import { createEditorCommands } from './editorCommands.ts';
import { NO_LIVE_CANVAS, type LiveCanvasSupport } from './liveCanvas.ts';
import { editorOperations, type EditorOperations } from './operations.ts';

export const NOW = '2026-03-01T10:00:00.000Z';

export function item(id: string, extra: Partial<CanvasItem> = {}): CanvasItem {
  return { id, type: 'text', title: id, createdAt: NOW, x: 0, y: 0, width: 100, height: 80, content: '', ...extra };
}

export function project(id: string, items: CanvasItem[] = []): Project {
  return { id, name: id, createdAt: NOW, updatedAt: NOW, viewport: { x: 0, y: 0, zoom: 1 }, items };
}

export function asset(id: string, name = `${id}.png`): ImportedAsset {
  return { id, name, mime: 'image/png', size: 10, width: 300, height: 200 };
}

export interface HarnessOptions {
  readonly projects?: Project[];
  readonly operations?: Partial<EditorOperations>;
  readonly live?: LiveCanvasSupport;
  readonly isDesktop?: boolean;
  readonly point?: Point;
  readonly flush?: () => Promise<void>;
  readonly chooseBrowserFiles?: (accept: string) => Promise<File[]>;
  readonly previewsPaused?: () => boolean;
}

export function createHarness(options: HarnessOptions = {}) {
  const projects = options.projects ?? [project('a'), project('b')];
  let workspace: Workspace | null = { schemaVersion: 2, activeProjectId: projects[0]!.id, projects };
  let counter = 0;
  let clock = 0;
  const env: ModelEnv = {
    newId: () => `new-${++counter}`,
    nowIso: () => new Date(Date.parse(NOW) + ++clock).toISOString(),
    translate,
  };
  const state = {
    selection: [] as string[],
    messages: [] as ShellMessage[],
    editorRequests: [] as ItemEditorRequest[],
    editorClosed: 0,
    importDialogClosed: 0,
    editsBlocked: false,
  };
  const editor = createEditorCommands(
    {
      workspace: () => workspace,
      change: (update) => {
        if (workspace !== null) workspace = update(workspace);
      },
      flush: options.flush ?? (() => Promise.resolve()),
      activeCanvasId: () => workspace?.activeProjectId ?? null,
      selection: () => state.selection,
      setSelection: (ids) => {
        state.selection = ids;
      },
      showMessage: (message) => state.messages.push(message),
      defaultPoint: () => options.point ?? { x: 10, y: 20 },
      openItemEditor: (request) => state.editorRequests.push(request),
      closeItemEditor: () => {
        state.editorClosed += 1;
      },
      closeImportDialog: () => {
        state.importDialogClosed += 1;
      },
      chooseBrowserFiles: options.chooseBrowserFiles ?? (() => Promise.resolve([])),
      loadPictureRatio: () => Promise.resolve(1.5),
      isDesktop: options.isDesktop ?? false,
      editsBlocked: () => state.editsBlocked,
      previewsPaused: options.previewsPaused ?? (() => false),
      operations: { ...editorOperations, ...options.operations },
      live: options.live ?? NO_LIVE_CANVAS,
      env,
    },
    new Set(),
  );
  const { commands, context, history, media, previews } = editor;
  return {
    editor,
    commands,
    context,
    state,
    history,
    media,
    previews,
    get workspace(): Workspace | null {
      return workspace;
    },
    canvas(id: string = workspace!.activeProjectId): Project {
      return workspace!.projects.find((candidate) => candidate.id === id)!;
    },
    items(id?: string): CanvasItem[] {
      return this.canvas(id).items;
    },
    open(id: string): void {
      commands.closeOpenGesture();
      workspace = { ...workspace!, activeProjectId: id };
    },
    lastMessage(): ShellMessage | undefined {
      return state.messages[state.messages.length - 1];
    },
  };
}

export type Harness = ReturnType<typeof createHarness>;
