// A new account's first canvas: while the account's profile names a welcome canvas id, the
// device that gets there first builds the welcome canvas under that id, sends it to the
// account and tells the service the welcome is done; a device that finds the id already
// among the account's canvases only opens it. Each account and id is tried once per page
// unless the user asks again after a failure.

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
  openCanvas(canvasId: string): void;
}

export interface WelcomeClient {
  listCanvases(context: CloudOperationContext): Promise<ServerCanvasRow[]>;
  quota(context: CloudOperationContext): Promise<AccountQuota>;
  /** Tells the service the welcome is complete; answers the profile without the id. */
  completeWelcome(context: CloudOperationContext): Promise<AccountProfile | null>;
}

export interface WelcomeFlowSource {
  account(): WelcomeAccount | null;
  shell(): WelcomeShell | null;
  client: WelcomeClient;
  context(): CloudOperationContext;
  /** Opens the account's workspace; false when it could not. */
  enterAccount(): Promise<boolean>;
  /** Downloads a canvas of the account into its workspace and opens it. */
  openRemote(canvasId: string): Promise<boolean>;
  /** Sends a canvas of the saved account workspace; settles once the service took it. */
  uploadProject(canvasId: string): Promise<unknown>;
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
    if (!account.online || account.activity !== null || shell === null || !shell.ready()) {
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
      const rows = await this.source.client.listCanvases(context);
      if (rows.some((row) => row.canvasId === canvasId)) {
        await this.openAccountCopy(canvasId);
      } else {
        if (limitReached(await this.source.client.quota(context))) {
          this.set('skipped');
          return;
        }
        await this.buildAndSend(canvasId);
      }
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

  private async openAccountCopy(canvasId: string): Promise<void> {
    const shell = await this.enter();
    if (shell.workspace()?.projects.some((project) => project.id === canvasId)) {
      shell.openCanvas(canvasId);
      return;
    }
    await this.source.openRemote(canvasId);
  }

  private async buildAndSend(canvasId: string): Promise<void> {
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
      await this.source.uploadProject(canvasId);
    } catch (error) {
      // Two devices of a new account prepared it at once and the other one's commit came
      // first. Nothing of the user's is in a copy nobody touched, so the account's stands.
      if (!(await this.source.refusedAsConflict(canvasId)) || !this.stillPristine(canvasId)) throw error;
      await this.source.takeAccountCopy(canvasId);
    }
  }

  private stillPristine(canvasId: string): boolean {
    const project = this.source.shell()?.workspace()?.projects.find((candidate) => candidate.id === canvasId);
    return project !== undefined && isPristineWelcome(project);
  }
}
