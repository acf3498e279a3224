// A new account's first canvas: while the account's profile names a welcome canvas id, the
// device that gets there first builds the welcome canvas under that id, sends it to the
// account, opens it as a live canvas and tells the service the welcome is done; a device that
// finds the id already among the account's canvases only opens it live. An account at its
// live-canvas limit gets none. Each account and id is tried once per page unless the user
// asks again after a failure.

import type { AccountProfile, AccountQuota } from '../cloud/accountAnswers';
import type { WelcomeState } from '../cloud/cloudControllerTypes';
import type { CloudOperationContext } from '../cloud/operation';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { isPristineProject } from '../model/canvasFactory';
import type { Project, Workspace } from '../model/types';
import { createWelcomeProject, isPristineWelcome, type WelcomeAssets, type WelcomeLanguage } from '../model/welcome';

export interface WelcomeAccount {
  readonly accountId: string;
  readonly profile: AccountProfile | null;
  readonly online: boolean;
  /** A running account activity keeps the preparation waiting. */
  readonly activity: string | null;
}

export interface WelcomeShell {
  workspace(): Workspace | null;
  ready(): boolean;
  change(update: (current: Workspace) => Workspace): void;
  flush(): Promise<void>;
}

export interface WelcomeClient {
  listCanvases(context: CloudOperationContext): Promise<ServerCanvasRow[]>;
  quota(context: CloudOperationContext): Promise<AccountQuota>;
  /** Tells the service the welcome is complete; answers the profile without the id. */
  completeWelcome(context: CloudOperationContext): Promise<AccountProfile | null>;
}

export interface WelcomeLive {
  /** Opens a canvas of the account as a live canvas of the account's workspace. */
  open(canvasId: string, revision: string): Promise<void>;
  /** The local canvas the welcome canvas stands in for: the canvas list leaves it out. */
  recordSource(local: Project, destination: string): Promise<void>;
}

export interface WelcomeFlowSource {
  account(): WelcomeAccount | null;
  shell(): WelcomeShell | null;
  client: WelcomeClient;
  /** The live client; null without one, and the preparation waits. */
  live(): WelcomeLive | null;
  mode(): 'local' | 'cloud';
  context(): CloudOperationContext;
  /** Opens the account's workspace; false when it could not. */
  enterAccount(): Promise<boolean>;
  /** Sends a canvas of the saved account workspace; settles once the service took it. */
  uploadProject(canvasId: string): Promise<{ revision: string }>;
  /** The service refused the canvas's first commit as a conflict: another device sent it first. */
  refusedAsConflict(canvasId: string): Promise<boolean>;
  /** Replaces this device's version of the canvas by the account's, dropping the pending change. */
  takeAccountCopy(canvasId: string): Promise<void>;
  /** Stores the three pictures as media of the open workspace. */
  pictures(): Promise<WelcomeAssets>;
  language(): WelcomeLanguage;
  readonly desktop: boolean;
  viewSize(): { width: number; height: number };
  /** The profile the completion answered, and a refresh of the account's list. */
  completed(profile: AccountProfile | null): Promise<void>;
  /** The state changed: the views read it again. */
  changed(): void;
  /** Tells the user why the preparation failed. */
  failed(reason: string): void;
}

export const WELCOME_CANVAS_UNAVAILABLE = 'The account workspace could not be opened.';

function limitReached(quota: AccountQuota): boolean {
  return quota.liveCanvasLimit !== null && quota.liveCanvasCount >= quota.liveCanvasLimit;
}

// The first canvas the device made by itself: it gives way to the welcome canvas.
function withoutLoneFirstCanvas(workspace: Workspace, keep: string): Project[] {
  const only = workspace.projects.length === 1 ? workspace.projects[0]! : null;
  if (only !== null && only.id !== keep && isPristineProject(only)) return [];
  return workspace.projects;
}

// The local canvas nobody touched yet, which the welcome canvas replaces in the list.
function untouchedLocalCanvas(workspace: Workspace | null): Project | null {
  if (workspace === null) return null;
  const only = workspace.projects.length === 1 ? workspace.projects[0]! : null;
  if (only !== null && isPristineProject(only)) return only;
  return workspace.projects.find((project) => isPristineWelcome(project)) ?? null;
}

export function addWelcomeCanvas(workspace: Workspace, project: Project): Workspace {
  const existing = workspace.projects.find((candidate) => candidate.id === project.id);
  const others = withoutLoneFirstCanvas(workspace, project.id).filter((candidate) => candidate.id !== project.id);
  return { ...workspace, projects: [...others, existing ?? project], activeProjectId: project.id };
}

export class WelcomeFlow {
  private current: WelcomeState = 'idle';
  private failure: string | null = null;
  private readonly tried = new Set<string>();
  private running: Promise<void> | null = null;

  constructor(private readonly source: WelcomeFlowSource) {}

  get state(): WelcomeState {
    return this.current;
  }

  /** Why the last preparation failed. */
  get error(): string | null {
    return this.failure;
  }

  /** Settles once the preparation that runs (if any) ended. */
  settled(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  /** Starts the preparation when the account asks for one and the view can take it. */
  poke(): void {
    if (this.running !== null) return;
    const account = this.source.account();
    const canvasId = account?.profile?.welcomeCanvasId;
    if (account === null || canvasId === undefined) {
      if (this.current === 'pending') this.set('idle');
      return;
    }
    const key = `${account.accountId}:${canvasId}`;
    if (this.tried.has(key)) return;
    const shell = this.source.shell();
    const waiting = !account.online || account.activity !== null || shell === null || !shell.ready();
    if (waiting || this.source.live() === null) {
      if (this.current === 'idle') this.set('pending');
      return;
    }
    this.tried.add(key);
    this.running = this.prepare(canvasId).finally(() => {
      this.running = null;
    });
  }

  /** A failed preparation is tried again. */
  retry(): void {
    const account = this.source.account();
    const canvasId = account?.profile?.welcomeCanvasId;
    if (account === null || canvasId === undefined || this.running !== null) return;
    this.tried.delete(`${account.accountId}:${canvasId}`);
    this.failure = null;
    this.set('idle');
    this.poke();
  }

  private set(state: WelcomeState): void {
    if (this.current === state) return;
    this.current = state;
    this.source.changed();
  }

  private async prepare(canvasId: string): Promise<void> {
    this.failure = null;
    this.set('preparing');
    try {
      const context = this.source.context();
      const live = this.source.live();
      if (live === null) throw new Error(WELCOME_CANVAS_UNAVAILABLE);
      const rows = await this.source.client.listCanvases(context);
      const local = this.source.mode() === 'local' ? untouchedLocalCanvas(this.source.shell()?.workspace() ?? null) : null;
      const row = rows.find((candidate) => candidate.canvasId === canvasId);
      if (row) {
        await this.enter();
        await live.open(canvasId, row.revision);
      } else {
        if (limitReached(await this.source.client.quota(context))) {
          this.set('skipped');
          return;
        }
        await live.open(canvasId, await this.buildAndSend(canvasId, context));
      }
      if (local !== null) await live.recordSource(local, canvasId);
      await this.source.completed(await this.source.client.completeWelcome(context));
      this.set('idle');
    } catch (error) {
      this.failure = error instanceof Error ? error.message : String(error);
      this.set('failed');
      this.source.failed(this.failure);
    }
  }

  private async enter(): Promise<WelcomeShell> {
    const shell = (await this.source.enterAccount()) ? this.source.shell() : null;
    if (shell === null) throw new Error(WELCOME_CANVAS_UNAVAILABLE);
    return shell;
  }

  // The revision the account holds of the canvas once it is sent.
  private async buildAndSend(canvasId: string, context: CloudOperationContext): Promise<string> {
    const shell = await this.enter();
    const held = shell.workspace()?.projects.some((project) => project.id === canvasId) ?? false;
    const assets = held ? {} : await this.source.pictures();
    const project = createWelcomeProject(canvasId, this.source.language(), {
      desktop: this.source.desktop,
      view: this.source.viewSize(),
      assets,
    });
    shell.change((workspace) => addWelcomeCanvas(workspace, project));
    await shell.flush();
    try {
      return (await this.source.uploadProject(canvasId)).revision;
    } catch (error) {
      // Two devices of a new account prepared it at once and the other one's commit came
      // first. Nothing of the user's is in a copy nobody touched, so the account's stands.
      if (!(await this.source.refusedAsConflict(canvasId)) || !this.stillPristine(canvasId)) throw error;
      await this.source.takeAccountCopy(canvasId);
      const row = (await this.source.client.listCanvases(context)).find((candidate) => candidate.canvasId === canvasId);
      if (!row) throw error;
      return row.revision;
    }
  }

  private stillPristine(canvasId: string): boolean {
    const project = this.source.shell()?.workspace()?.projects.find((candidate) => candidate.id === canvasId);
    return project !== undefined && isPristineWelcome(project);
  }
}
