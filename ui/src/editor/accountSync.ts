// The main view's half of the account's sync: when remote changes may touch the open
// workspace, how they are brought in (one workspace reload around the downloads, the user's
// canvas kept open), and what happens to the untouched default canvas once the account's own
// canvases are on the device.

import { isPristineProject } from '../model/canvasFactory';
import type { Project, Workspace } from '../model/types';
import type { CloudOperationContext } from '../cloud/operation';
import { CloudSyncView, SYNC_RESUMED, type SyncWatcher } from '../cloud/sync/cloudSyncView';
import type { CanvasState, CanvasStatusRecord } from '../cloud/sync/records';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { WorkspaceLoad } from '../storage/storageFacade';
import type { ShellMessage } from './commandContext';
import type { EditorShellApi } from './EditorShell';

export const CANVAS_OPENED_HERE = '云画布已在这台设备上打开。';
export const CONFLICT_RESOLVED = '已保留本机冲突副本，并取得云端版本。';
export const ONLY_CONFIRMED_CONFLICT = 'Only a confirmed version conflict can be resolved.';

// The shell as far as remote changes need it.
export type SyncShell = Pick<EditorShellApi, 'workspace' | 'change' | 'transitionScope' | 'view' | 'notify'> & {
  readonly commands: { readonly media: { readonly pending: number; readonly busy?: unknown } };
};

export interface AccountSyncSource {
  shell(): SyncShell | null;
  client: SyncWatcher & {
    listCanvasStates(context: CloudOperationContext): Promise<readonly CanvasStatusRecord[]>;
    downloadCanvas(canvasId: string, context: CloudOperationContext): Promise<unknown>;
    resolveConflict(canvasId: string, context: CloudOperationContext, keepLocal?: boolean): Promise<unknown>;
    getCanvasState(canvasId: string, context: CloudOperationContext): Promise<CanvasState | null>;
    uploadProject(project: Pick<Project, 'id'>, context: CloudOperationContext): Promise<unknown>;
  };
  context(): CloudOperationContext;
  accountId(): string;
  // An account operation that switches workspaces runs.
  switching(): boolean;
  loadWorkspace(): Promise<WorkspaceLoad>;
  // The service's rows as the last remote check listed them.
  onRows(rows: readonly ServerCanvasRow[]): void;
  translate(text: string): string;
  now(): number;
  // The live sessions hold the canvas bound; its changes come through its room.
  liveBound?(canvasId: string): boolean;
}

// Saved, not switching, no media work that would keep it from closing; no live operation
// exists before live canvases do.
export function shell_takes_remote(shell: SyncShell | null, switching: boolean): boolean {
  if (shell === null || switching) return false;
  const view = shell.view();
  const media = shell.commands.media;
  return view.ready && !view.switching && view.status === 'saved' && media.pending === 0 && media.busy === undefined;
}

// The only canvas the device made by itself and nobody touched, once other canvases are here.
export function untouched_default(workspace: Workspace | null, enrolled: ReadonlySet<string>): Project | null {
  if (workspace === null || workspace.projects.length < 2) return null;
  const untouched = workspace.projects.filter((project) => !enrolled.has(project.id) && isPristineProject(project));
  if (untouched.length !== 1 || !workspace.projects.some((project) => enrolled.has(project.id))) return null;
  return untouched[0]!;
}

export function without_project(workspace: Workspace, projectId: string): Workspace {
  const projects = workspace.projects.filter((project) => project.id !== projectId);
  const active = workspace.activeProjectId === projectId ? projects[0]!.id : workspace.activeProjectId;
  return { ...workspace, projects, activeProjectId: active };
}

// Canvases seen untouched and outside the outbox (the canvas the device made for an empty
// workspace), now changed and saved: they are enrolled and sent like any new canvas.
export function canvases_to_enrol(
  workspace: Workspace | null,
  enrolled: ReadonlySet<string>,
  untouched: Set<string>,
): string[] {
  const due: string[] = [];
  for (const project of workspace?.projects ?? []) {
    if (enrolled.has(project.id)) continue;
    if (isPristineProject(project)) untouched.add(project.id);
    else if (untouched.has(project.id)) due.push(project.id);
  }
  return due;
}

export class AccountSync {
  readonly view: CloudSyncView;
  private readonly untouched = new Set<string>();
  private readonly enrolling = new Set<string>();
  private running: Promise<void> | null = null;

  constructor(private readonly source: AccountSyncSource) {
    this.view = new CloudSyncView({
      client: source.client,
      createContext: () => source.context(),
      reloadStates: () => source.client.listCanvasStates(source.context()),
      accountId: () => source.accountId(),
      mayHandle: () => shell_takes_remote(source.shell(), source.switching()),
      // Live canvases come through their rooms; their rows reach the main view with the rest
      // (onRows), where the automatic follow takes them up.
      liveBound: (canvasId) => source.liveBound?.(canvasId) ?? false,
      mergeLive: () => undefined,
      onRows: (rows) => source.onRows(rows),
      download: (canvasId) => source.client.downloadCanvas(canvasId, source.context()),
      reload: (work) => this.reload(work),
      notify: (message, cause) => this.notify({ message: source.translate(message), error: message !== SYNC_RESUMED, ...this.detail(cause) }),
      now: () => source.now(),
    });
    this.view.subscribe(() => this.enrolChanged());
  }

  // Judged on the outbox rows each engine report loads; the canvas must be saved first, since
  // the outbox enrols only what the stored workspace holds.
  private enrolChanged(): void {
    const snapshot = this.view.getSnapshot();
    const shell = this.source.shell();
    if (!snapshot.running || snapshot.state === null || shell === null || shell.view().status !== 'saved') return;
    const enrolled = new Set(snapshot.states.map((state) => state.canvasId));
    for (const canvasId of canvases_to_enrol(shell.workspace(), enrolled, this.untouched)) {
      if (this.enrolling.has(canvasId)) continue;
      this.enrolling.add(canvasId);
      // A failure leaves the canvas to the explicit upload of the canvas manager.
      void this.source.client.uploadProject({ id: canvasId }, this.source.context()).catch(() => undefined);
    }
  }

  private detail(cause: unknown): { detail?: string } {
    if (cause === undefined) return {};
    const text = cause instanceof Error ? cause.message : String(cause);
    return text === '' ? {} : { detail: this.source.translate(text) };
  }

  private notify(message: ShellMessage): void {
    this.source.shell()?.notify(message);
  }

  // The downloads write the account's stored workspace; the shell then loads it again. The
  // canvas open before stays open unless `open` names another one (null: the stored choice).
  reload(work: () => Promise<void>, open?: string | null): Promise<void> {
    const run = this.reloadOnce(work, open);
    const tracked = run.then(
      () => undefined,
      () => undefined,
    );
    this.running = tracked;
    void tracked.then(() => {
      if (this.running === tracked) this.running = null;
    });
    return run;
  }

  // Settles once no reload of this view runs: a switch of workspaces waits for it rather
  // than being refused as a change already in progress.
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async reloadOnce(work: () => Promise<void>, open?: string | null): Promise<void> {
    const shell = this.source.shell();
    if (shell === null) {
      await work();
      return;
    }
    const active = open === null ? undefined : (open ?? shell.workspace()?.activeProjectId);
    await shell.transitionScope(async () => {
      await work();
      return this.source.loadWorkspace();
    }, active);
    await this.dropUntouchedDefault();
  }

  // Opens a canvas of the account that is not on this device yet.
  async openRemote(canvasId: string): Promise<boolean> {
    let failure: unknown = null;
    await this.reload(async () => {
      try {
        await this.source.client.downloadCanvas(canvasId, this.source.context());
      } catch (error) {
        failure = error;
      }
    }, canvasId);
    if (failure !== null) throw failure;
    const opened = this.source.shell()?.workspace()?.activeProjectId === canvasId;
    if (opened) this.notify({ message: this.source.translate(CANVAS_OPENED_HERE) });
    return opened;
  }

  // The local version that met the conflict survives as a canvas of its own, which is then
  // sent; the cloud's version takes the canvas's place. A conflict only marked from a remote
  // check is first confirmed by sending the local change, which the service refuses.
  async resolveConflict(canvasId: string): Promise<void> {
    const context = this.source.context();
    const client = this.source.client;
    const confirmed = (state: CanvasState | null) => state?.blocked === 'conflict' && state.pending !== null;
    if (!confirmed(await client.getCanvasState(canvasId, context))) {
      await client.uploadProject({ id: canvasId }, context).catch(() => undefined);
      if (!confirmed(await client.getCanvasState(canvasId, context))) throw new Error(ONLY_CONFIRMED_CONFLICT);
    }
    await this.reload(async () => {
      await client.resolveConflict(canvasId, context);
    }, null);
    this.notify({ message: this.source.translate(CONFLICT_RESOLVED) });
    const copy = this.source.shell()?.workspace()?.activeProjectId;
    if (copy !== undefined && copy !== canvasId) void client.uploadProject({ id: copy }, context).catch(() => undefined);
  }

  // The account's version replaces this device's, whose pending change is dropped: for a
  // canvas that holds nothing of the user's, such as a welcome canvas nobody touched.
  async takeAccountCopy(canvasId: string): Promise<void> {
    const context = this.source.context();
    await this.reload(async () => {
      await this.source.client.resolveConflict(canvasId, context, false);
    }, canvasId);
  }

  private async dropUntouchedDefault(): Promise<void> {
    const shell = this.source.shell();
    const states = await this.source.client.listCanvasStates(this.source.context()).catch(() => null);
    if (shell === null || states === null) return;
    const enrolled = new Set(states.map((state) => state.canvasId));
    const lone = untouched_default(shell.workspace(), enrolled);
    if (lone === null) return;
    shell.change((current) => (current.projects.some((project) => project.id === lone.id) ? without_project(current, lone.id) : current));
  }
}
