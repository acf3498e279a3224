// The canvas operations the list, the title menu, the dialogs and the manager share: each
// one runs through the account controller for the account's part and through the open
// workspace for the rest, shows its busy text while it runs, and ends with one message.

import { createProject } from '../../model/canvasFactory';
import type { Project, Workspace } from '../../model/types';
import type { WorkspaceUpdate } from '../../storage/workspaceController';
import { errorMessage, type ShellMessage } from '../commandContext';
import { deleteCanvasWithCheckpoint, CANVAS_DELETED, LIVE_CANVAS_REFUSAL } from './canvasDeletion';
import { renameCanvas } from './canvasNames';
import { sortCanvasRows } from './canvasOrder';
import {
  EXPORTED,
  EXPORT_BUSY,
  IMPORTED,
  IMPORT_BUSY,
  choosePackage,
  exportCanvasPackage,
  readCanvasPackage,
} from './canvasPackages';
import { canvasIdOfRow, type CanvasRow, type CloudController } from './cloudController';
import type { PackageSource } from '../../storage/packageTransfer';

export const OPEN_FAILED = '操作未完成，本机内容已保留。请检查网络后重试。';
export const CLOUD_SAVE_FAILED = '云端保存未完成，待上传内容已保留。请重试。';
export const SAVE_FAILED = '保存未完成，请重试。';
export const SAVING = '正在保存';
export const CHECKPOINT_BUSY = '正在保留恢复点…';
export const DELETING = '正在删除画布…';
export const WELCOME_BUSY = '正在准备欢迎画布…';
export const WELCOME_FAILED = '欢迎画布没有准备好，请检查网络后重试。';

export type SettingsPage = 'general' | 'canvases' | 'legacy' | 'background' | 'shortcuts' | 'updates';

export interface CanvasWorkspace {
  current(): Workspace | null;
  change(update: WorkspaceUpdate): void;
  flush(): Promise<void>;
  switching(): boolean;
}

export interface CanvasActionDependencies {
  cloud(): CloudController;
  workspace: CanvasWorkspace;
  desktop: boolean;
  checkpoint(workspace: Workspace): Promise<void>;
  showMessage(message: ShellMessage): void;
  setBusy(text: string | null): void;
  /** Ends an unfinished gesture on the open canvas before another canvas opens. */
  closeGesture(): void;
  /** After a canvas opened from the list: selection, search, title menu and the narrow overlay close. */
  afterOpen(): void;
  /** Every row the list opened, whatever asked for it. */
  opened?(rowId: string): void;
  clearSelection(): void;
  openSettings(page: SettingsPage): void;
  nowIso?(): string;
  /** The package chooser (the browser's file chooser, the desktop's open dialog); tests give their own. */
  choosePackage?(): Promise<PackageSource | undefined>;
  /** A welcome canvas in the interface language under a new id, its pictures stored. */
  welcomeCanvas?(): Promise<Project>;
}

export interface CanvasActions {
  openRow(row: CanvasRow): Promise<boolean>;
  rename(row: CanvasRow | null, canvasId: string, name: string, options?: { throwOnFailure?: boolean }): Promise<boolean>;
  createCanvas(name: string): Promise<boolean>;
  deleteOpenCanvas(): Promise<boolean>;
  /** Throws with the reason instead of showing it; the manager's batch collects reasons. */
  deleteRow(rowId: string, options?: { throwOnFailure?: boolean }): Promise<boolean>;
  /** A row whose canvas is not in the open workspace is opened first. */
  exportCanvas(canvasId: string, options?: { throwOnFailure?: boolean; row?: CanvasRow }): Promise<boolean>;
  importCanvas(file?: PackageSource): Promise<boolean>;
  /** Adds a welcome canvas as a new canvas of the account and sends it. */
  openWelcome(): Promise<boolean>;
}

function activeCanvas(workspace: Workspace | null): Project | undefined {
  return workspace?.projects.find((project) => project.id === workspace.activeProjectId);
}

function reasonOf(error: unknown): string {
  return errorMessage(error).message;
}

export function createCanvasActions(deps: CanvasActionDependencies): CanvasActions {
  const nowIso = deps.nowIso ?? (() => new Date().toISOString());
  const fail = (message: string, detail?: unknown) =>
    deps.showMessage({ message, error: true, ...(detail === undefined ? {} : { detail: reasonOf(detail) }) });

  async function busy<T>(text: string, work: () => Promise<T>): Promise<T> {
    deps.setBusy(text);
    try {
      return await work();
    } finally {
      deps.setBusy(null);
    }
  }

  // Why the last opening failed, for the detail of its message.
  let openFailure: unknown = undefined;

  async function openQuietly(rowId: string): Promise<boolean> {
    openFailure = undefined;
    try {
      const opened = await deps.cloud().openCanvas(rowId);
      if (opened) deps.opened?.(rowId);
      return opened;
    } catch (error) {
      openFailure = error;
      return false;
    }
  }

  async function openRow(row: CanvasRow): Promise<boolean> {
    deps.closeGesture();
    const opened = await openQuietly(row.id);
    if (!opened) {
      if (!deps.workspace.switching()) fail(OPEN_FAILED, openFailure);
      return false;
    }
    deps.afterOpen();
    return true;
  }

  function inWorkspace(canvasId: string): boolean {
    return deps.workspace.current()?.projects.some((project) => project.id === canvasId) ?? false;
  }

  async function ensureInWorkspace(row: CanvasRow | null | undefined, canvasId: string): Promise<boolean> {
    if (inWorkspace(canvasId)) return true;
    return !!row && (await openQuietly(row.id)) && inWorkspace(canvasId);
  }

  async function rename(row: CanvasRow | null, canvasId: string, name: string, options: { throwOnFailure?: boolean } = {}): Promise<boolean> {
    if (!(await ensureInWorkspace(row, canvasId))) {
      if (options.throwOnFailure) throw new Error(OPEN_FAILED);
      fail(OPEN_FAILED);
      return false;
    }
    const current = deps.workspace.current();
    if (!current || renameCanvas(current, canvasId, name, nowIso()) === null) return false;
    const at = nowIso();
    deps.workspace.change((workspace) => renameCanvas(workspace, canvasId, name, at) ?? workspace);
    return true;
  }

  // Null once the failure was shown: nothing added, or added and not uploaded.
  async function addAndUpload(
    producer: () => Project | Promise<Project>,
    failures: { readonly add: string; readonly upload: string } = { add: SAVE_FAILED, upload: CLOUD_SAVE_FAILED },
  ): Promise<string | null> {
    let addedId: string | null = null;
    const added = await deps.cloud().addLocalCanvas(async () => {
      const project = await producer();
      addedId = project.id;
      return project;
    });
    if (!added || addedId === null) {
      fail(failures.add);
      deps.openSettings('canvases');
      return null;
    }
    try {
      await deps.cloud().upload(addedId, 'account', true);
    } catch (error) {
      fail(failures.upload, error);
      deps.openSettings('canvases');
      return null;
    }
    return addedId;
  }

  async function createCanvas(name: string): Promise<boolean> {
    if (deps.cloud().createRefusal() !== null) return false;
    return busy(SAVING, async () => {
      try {
        return (await addAndUpload(() => createProject(name))) !== null;
      } catch (error) {
        fail(SAVE_FAILED, error);
        deps.openSettings('canvases');
        return false;
      }
    });
  }

  async function removeWithCheckpoint(canvasId: string): Promise<void> {
    await busy(CHECKPOINT_BUSY, () =>
      deleteCanvasWithCheckpoint(canvasId, {
        current: () => deps.workspace.current(),
        change: (update) => deps.workspace.change(update),
        flush: () => deps.workspace.flush(),
        checkpoint: (workspace) => deps.checkpoint(workspace),
      }),
    );
    deps.clearSelection();
  }

  async function deleteOpenCanvas(): Promise<boolean> {
    const project = activeCanvas(deps.workspace.current());
    if (!project) return false;
    if (deps.cloud().isLiveCanvas(project.id)) {
      fail(LIVE_CANVAS_REFUSAL);
      return false;
    }
    try {
      await removeWithCheckpoint(project.id);
      deps.showMessage({ message: CANVAS_DELETED });
      return true;
    } catch (error) {
      deps.showMessage(errorMessage(error));
      return false;
    }
  }

  function firstCloudRowId(): string | undefined {
    const cloud = deps.cloud();
    return sortCanvasRows(cloud.state.canvases, 'cloud', cloud.state.session?.accountId ?? null)[0]?.id;
  }

  async function deleteLocalRow(row: CanvasRow): Promise<void> {
    const canvasId = canvasIdOfRow(row);
    if (!(await openQuietly(row.id)) || !inWorkspace(canvasId)) throw new Error(OPEN_FAILED);
    await removeWithCheckpoint(canvasId);
    const localLeft = deps.cloud().state.canvases.some((candidate) => candidate.kind === 'local' && candidate.id !== row.id);
    const first = firstCloudRowId();
    if (!localLeft && first !== undefined) await openQuietly(first);
  }

  async function deleteRow(rowId: string, options: { throwOnFailure?: boolean } = {}): Promise<boolean> {
    const row = deps.cloud().state.canvases.find((candidate) => candidate.id === rowId);
    if (!row) return false;
    try {
      if (row.kind === 'cloud') {
        const removed = await busy(DELETING, () => deps.cloud().deleteCloudCanvas(row.id));
        if (!removed) throw new Error(OPEN_FAILED);
      } else {
        await deleteLocalRow(row);
        if (!options.throwOnFailure) deps.showMessage({ message: CANVAS_DELETED });
      }
      return true;
    } catch (error) {
      if (options.throwOnFailure) throw error;
      deps.showMessage(errorMessage(error));
      return false;
    }
  }

  async function exportCanvas(canvasId: string, options: { throwOnFailure?: boolean; row?: CanvasRow } = {}): Promise<boolean> {
    try {
      const exported = await busy(EXPORT_BUSY, async () => {
        if (!(await ensureInWorkspace(options.row, canvasId))) throw new Error(OPEN_FAILED);
        const project = deps.workspace.current()?.projects.find((candidate) => candidate.id === canvasId);
        if (!project) throw new Error(OPEN_FAILED);
        return exportCanvasPackage(project, { desktop: deps.desktop, flush: () => deps.workspace.flush() });
      });
      if (exported && !options.throwOnFailure) deps.showMessage({ message: EXPORTED });
      return exported;
    } catch (error) {
      if (options.throwOnFailure) throw error;
      deps.showMessage(errorMessage(error));
      return false;
    }
  }

  async function importCanvas(chosen?: PackageSource): Promise<boolean> {
    const refusal = deps.cloud().createRefusal();
    if (refusal !== null) {
      fail(refusal);
      return false;
    }
    // Chosen before the busy text and read only inside the producer: by then the account's
    // workspace is open, so the media land in the workspace the canvas joins.
    const source = chosen ?? (await (deps.choosePackage ?? (() => choosePackage(deps.desktop)))());
    if (source === undefined) return false;
    try {
      const id = await busy(IMPORT_BUSY, () => addAndUpload(() => readCanvasPackage(source)));
      if (id === null) return false;
      deps.clearSelection();
      deps.showMessage({ message: IMPORTED });
      return true;
    } catch (error) {
      deps.showMessage(errorMessage(error));
      return false;
    }
  }

  async function openWelcome(): Promise<boolean> {
    const build = deps.welcomeCanvas;
    if (build === undefined || deps.cloud().createRefusal() !== null) return false;
    return busy(WELCOME_BUSY, async () => {
      try {
        const id = await addAndUpload(build, { add: WELCOME_FAILED, upload: WELCOME_FAILED });
        if (id !== null) deps.afterOpen();
        return id !== null;
      } catch (error) {
        fail(WELCOME_FAILED, error);
        return false;
      }
    });
  }

  return { openRow, rename, createCanvas, deleteOpenCanvas, deleteRow, exportCanvas, importCanvas, openWelcome };
}
