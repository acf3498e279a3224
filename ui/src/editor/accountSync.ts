// The main view's half of the account's sync: when remote changes may touch the open
// workspace, how they are brought in (one workspace reload around the downloads, the user's
// canvas kept open), and what happens to the untouched default canvas once the account's own
// canvases are on the device.

import { isPristineProject } from '../model/canvasFactory';
import type { Project, Workspace } from '../model/types';
import type { CloudOperationContext } from '../cloud/operation';
import { CloudSyncView, SYNC_RESUMED, type SyncWatcher } from '../cloud/sync/cloudSyncView';
import type { AdoptPlacement, CanvasState, CanvasStatusRecord } from '../cloud/sync/records';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { WorkspaceLoad } from '../storage/storageFacade';
import type { ShellMessage } from './commandContext';
import type { EditorShellApi } from './EditorShell';

export const CANVAS_OPENED_HERE = '云画布已在这台设备上打开。';
export const CONFLICT_RESOLVED = '已保留本机冲突副本，并取得云端版本。';
export const ONLY_CONFIRMED_CONFLICT = 'Only a confirmed version conflict can be resolved.';

// The shell as far as remote changes need it.
export type SyncShell = Pick<EditorShellApi, 'workspace' | 'change' | 'transitionScope' | 'view' | 'notify' | 'onViewChange'> & {
  readonly commands: { readonly media: { readonly pending: number; readonly busy?: unknown } };
};

export interface AccountSyncSource {
  shell(): SyncShell | null;
  client: SyncWatcher & {
    listCanvasStates(context: CloudOperationContext): Promise<readonly CanvasStatusRecord[]>;
    downloadCanvas(canvasId: string, context: CloudOperationContext, placement?: AdoptPlacement): Promise<{ readonly workspace?: WorkspaceLoad }>;
    resolveConflict(canvasId: string, context: CloudOperationContext, keepLocal?: boolean): Promise<{ readonly workspace?: WorkspaceLoad }>;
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
  // The canvases stored live-bound: their outbox rows gave way to the binding.
  liveCanvasIds?(context: CloudOperationContext): Promise<Iterable<string>>;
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

// Nothing to look up in the outbox when no canvas could be the untouched default.
function may_hold_untouched(workspace: Workspace | null): workspace is Workspace {
  return workspace !== null && workspace.projects.some(isPristineProject);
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
  private detachShell: (() => void) | null = null;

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

  // The device's default canvas is seen untouched as soon as the workspace stands: an edit
  // made before the first engine report (offline, say) must not keep it from being enrolled.
  attach(shell: SyncShell | null): void {
    this.detachShell?.();
    this.detachShell = shell?.onViewChange?.(() => this.shellChanged()) ?? null;
    this.shellChanged();
  }

  private shellChanged(): void {
    const shell = this.source.shell();
    const view = shell?.view();
    if (!shell || !view?.ready || view.switching) return;
    for (const project of shell.workspace()?.projects ?? []) if (isPristineProject(project)) this.untouched.add(project.id);
    this.enrolChanged();
  }

  // Judged on the outbox rows each engine report loads; the canvas must be saved first, since
  // the outbox enrols only what the stored workspace holds.
  private enrolChanged(): void {
    const snapshot = this.view.getSnapshot();
    const shell = this.source.shell();
    if (!snapshot.running || snapshot.state === null || shell === null || shell.view().status !== 'saved') return;
    const enrolled = new Set(snapshot.states.map((state) => state.canvasId));
    const due = canvases_to_enrol(shell.workspace(), enrolled, this.untouched).filter((canvasId) => !this.enrolling.has(canvasId));
    if (due.length > 0) void this.enrol(due);
  }

  // A live canvas has no outbox row either, and a new canvas is empty when its room opens:
  // sent by a commit, its first edit would be refused by the room that owns it.
  private async enrol(due: readonly string[]): Promise<void> {
    for (const canvasId of due) this.enrolling.add(canvasId);
    const context = this.source.context();
    const live = await Promise.resolve(this.source.liveCanvasIds?.(context) ?? []).catch(() => null);
    if (live === null) {
      // Not known now: the next engine report judges them again.
      for (const canvasId of due) this.enrolling.delete(canvasId);
      return;
    }
    const bound = new Set(live);
    for (const canvasId of due) {
      if (bound.has(canvasId)) {
        this.untouched.delete(canvasId);
        this.enrolling.delete(canvasId);
        continue;
      }
      // A failure leaves the canvas to the explicit upload of the canvas manager.
      void this.source.client.uploadProject({ id: canvasId }, context).catch(() => undefined);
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

  // The downloads write the account's stored workspace; the shell then loads it again, or
  // takes the workspace `work` answers as what is stored. The canvas open before stays open
  // unless `open` names another one (null: the stored choice).
  reload(work: () => Promise<WorkspaceLoad | void>, open?: string | null): Promise<void> {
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

  private async reloadOnce(work: () => Promise<WorkspaceLoad | void>, open?: string | null): Promise<void> {
    const shell = this.source.shell();
    if (shell === null) {
      await work();
      return;
    }
    const active = open === null ? undefined : (open ?? shell.workspace()?.activeProjectId);
    await shell.transitionScope(async () => {
      const stored = await work();
      return this.withoutUntouchedDefault(stored ?? (await this.source.loadWorkspace()));
    }, active);
  }

  // Opens a canvas of the account that is not on this device yet. Its adoption makes it the
  // open canvas and drops the untouched default canvas it replaces, in one write.
  async openRemote(canvasId: string): Promise<boolean> {
    let failure: unknown = null;
    await this.reload(async () => {
      try {
        const context = this.source.context();
        const without = await this.givingWay(canvasId, context);
        return (await this.source.client.downloadCanvas(canvasId, context, { open: true, ...(without ? { without } : {}) })).workspace;
      } catch (error) {
        failure = error;
        return undefined;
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
    await this.reload(async () => (await client.resolveConflict(canvasId, context)).workspace, null);
    this.notify({ message: this.source.translate(CONFLICT_RESOLVED) });
    const copy = this.source.shell()?.workspace()?.activeProjectId;
    if (copy !== undefined && copy !== canvasId) void client.uploadProject({ id: copy }, context).catch(() => undefined);
  }

  // The account's version replaces this device's, whose pending change is dropped: for a
  // canvas that holds nothing of the user's, such as a welcome canvas nobody touched.
  async takeAccountCopy(canvasId: string): Promise<void> {
    const context = this.source.context();
    await this.reload(async () => (await this.source.client.resolveConflict(canvasId, context, false)).workspace, canvasId);
  }

  // The canvases the outbox holds or live rooms hold bound; null when they cannot be read.
  private async enrolled(context: CloudOperationContext): Promise<Set<string> | null> {
    const states = await this.source.client.listCanvasStates(context).catch(() => null);
    if (states === null) return null;
    // A live canvas has no outbox row; its binding stands for it.
    const live = (await this.source.liveCanvasIds?.(context).catch(() => null)) ?? [];
    return new Set([...states.map((state) => state.canvasId), ...live]);
  }

  // The untouched default canvas of the workspace (saved: the reload flushed it) once the
  // account's canvas has arrived beside it.
  private async givingWay(canvasId: string, context: CloudOperationContext): Promise<string | undefined> {
    const workspace = this.source.shell()?.workspace() ?? null;
    if (!may_hold_untouched(workspace)) return undefined;
    const enrolled = await this.enrolled(context);
    if (enrolled === null) return undefined;
    // As untouched_default judges the workspace with the canvas in it, enrolled as it will be.
    const untouched = workspace.projects.filter((project) => project.id !== canvasId && !enrolled.has(project.id) && isPristineProject(project));
    return untouched.length === 1 ? untouched[0]!.id : undefined;
  }

  // Dropped from the document the reload adopts, not by an edit afterwards: the shell's edit
  // handle of the workspace before the reload ignores edits until the view renders again, and
  // an edit lost that way left the default canvas beside the account's.
  private async withoutUntouchedDefault(load: WorkspaceLoad): Promise<WorkspaceLoad> {
    if (!may_hold_untouched(load.workspace)) return load;
    const enrolled = await this.enrolled(this.source.context());
    if (enrolled === null) return load;
    const lone = untouched_default(load.workspace, enrolled);
    return lone === null ? load : { ...load, workspace: without_project(load.workspace, lone.id), changed: true };
  }
}
