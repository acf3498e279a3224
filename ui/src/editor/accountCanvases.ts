// The canvas list's view of the real account controller. The account side (signed in,
// online, running activity, quota, session) is the controller's own state; the rows are the
// open workspace's canvases — the account's cloud canvases while its cloud workspace is open,
// else the device's local canvases beside the account's list as the service last sent it.
// Opening a row of the other workspace switches workspaces through the controller.
// With live canvases uploading turns a canvas of either workspace into a live cloud canvas
// and removing deletes the cloud canvas through its room; without them uploading sends a
// canvas of the open cloud workspace by whole commits, and the rest refuses rather than
// change only the local copy.

import type { CanvasRow, CanvasSyncActions, CloudController, CloudState, LegacyCanvas, WelcomeState } from '../cloud/cloudControllerTypes';
import { OFFLINE_CREATE_REFUSAL, canvasIdOfRow } from '../cloud/cloudControllerTypes';
import type { AccountController } from '../cloud/controller/accountController';
import type { AccountState } from '../cloud/controller/accountState';
import { refused_as_busy } from '../cloud/controller/operationGuard';
import { CloudSyncError } from '../cloud/operation';
import { canvas_status, type CanvasStatus } from '../cloud/sync/canvasStatus';
import type { CloudSyncSnapshot } from '../cloud/sync/cloudSyncView';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { createProject, isEmptyDefaultProject, isPristineProject } from '../model/canvasFactory';
import type { CanvasSummary } from '../model/canvasSummary';
import type { Project, Workspace } from '../model/types';
import type { EditorShellApi } from './EditorShell';

export const BUSY_REFUSAL = '另一项云端操作还在进行，请稍候再试。';
export const NOT_AVAILABLE_YET = 'Cloud canvas operation not available';
export const QUOTA_UNKNOWN_REFUSAL = '云画布名额已满或暂时无法连接，请刷新后重试。';
export const CANVAS_LIMIT_REFUSAL = '云画布数量已达到账号上限，请删除不再需要的云画布后重试。';

// The account's own start-up work: an operation the user starts waits for it to end.
const START_UP_KINDS: ReadonlySet<string> = new Set(['checking', 'refreshing']);
export const START_UP_WAIT_MS = 20000;
const START_UP_POLL_MS = 100;

// The live canvas flows as the canvas list reaches them.
export interface LiveCanvasPort {
  convert(project: Project, origin: 'local' | 'account'): Promise<void>;
  remove(canvasId: string): Promise<void>;
  isBound(canvasId: string): boolean;
  // The list's status of a live canvas, null when no session reports one.
  status(canvasId: string, online: boolean, saveFailed: boolean): CanvasStatus | null;
  // A local canvas converted and unchanged since.
  hasCloudCopy(project: Project): boolean;
}

export interface AccountCanvasSource {
  live?: LiveCanvasPort;
  account(): { readonly state: AccountState; readonly controller: AccountController } | null;
  shell(): EditorShellApi | null;
  mode(): 'local' | 'cloud';
  // The account's canvases as the service last listed them.
  serverRows(): readonly ServerCanvasRow[];
  // The canvases of the account's workspace stored on this device, while it is not open.
  cachedCloud?(): readonly CanvasSummary[];
  // Sends a canvas of the saved cloud workspace to the service; settles once it is committed.
  uploadProject(canvasId: string): Promise<unknown>;
  // The sync watch's last engine state and outbox rows; null while none runs.
  sync(): Pick<CloudSyncSnapshot, 'state' | 'states'> | null;
  // A remote change in conflict was marked for the canvas.
  remoteConflict(canvasId: string): boolean;
  // Downloads a canvas of the account onto this device and opens it.
  openRemote(canvasId: string): Promise<boolean>;
  // Keeps the local version of a canvas in conflict as a copy and takes the cloud's version.
  resolveConflict?(canvasId: string): Promise<void>;
  newId?(): string;
  nowIso?(): string;
  // Waits this long between looks at the account's start-up work.
  sleep?(ms: number): Promise<void>;
  // The preparation of a new account's welcome canvas.
  welcome?(): { readonly state: WelcomeState; retry(): void };
}

const SIGNED_OUT: AccountState['session'] = null;

type StatusOf = (canvasId: string) => CanvasStatus | null;

function workspace_rows(workspace: Workspace | null, statusOf: StatusOf | null, liveOf?: (canvasId: string) => Pick<CanvasRow, 'live' | 'paused'>): CanvasRow[] {
  const cloud = statusOf !== null;
  return (workspace?.projects ?? []).map((project) => ({
    id: cloud ? project.id : `local:${project.id}`,
    kind: cloud ? 'cloud' : 'local',
    origin: cloud ? 'account' : 'local',
    title: project.name,
    itemCount: project.items.length,
    active: project.id === workspace?.activeProjectId,
    cached: true,
    status: cloud ? statusOf(project.id) : 'local_only',
    paused: false,
    updatedAt: project.updatedAt,
    ...(cloud && liveOf ? liveOf(project.id) : {}),
  }));
}

// A canvas of the account's workspace is synced only once the outbox holds it acknowledged;
// before the watch has reported anything its status is not known.
// The save state belongs to the open canvas only: the other canvases are saved as they were.
function cloud_status_of(source: AccountCanvasSource, online: boolean): StatusOf {
  const sync = source.sync();
  if (sync === null || sync.state === null) return () => null;
  const shell = source.shell();
  const active = shell?.workspace()?.activeProjectId ?? null;
  const save = shell?.view().status ?? 'saved';
  const live = source.live;
  return (canvasId) =>
    canvas_status({
      otherAccount: false,
      liveStatus: live?.isBound(canvasId) ? live.status(canvasId, online, canvasId === active && save === 'error') : null,
      remoteConflict: source.remoteConflict(canvasId),
      row: sync.states.find((row) => row.canvasId === canvasId) ?? null,
      saveFailed: canvasId === active && save === 'error',
      saving: canvasId === active && save === 'saving',
      online,
      engine: sync.state,
    });
}

// The canvas the device made by itself for an empty workspace, while the account's own
// canvases are still on their way: not a canvas of the account, so not listed beside them.
function placeholder_default(source: AccountCanvasSource, workspace: Workspace | null): string | null {
  const only = workspace?.projects.length === 1 ? workspace.projects[0]! : null;
  if (only === null || !isPristineProject(only)) return null;
  const servers = source.serverRows();
  if (servers.length === 0 || servers.some((row) => row.canvasId === only.id)) return null;
  const enrolled = source.sync()?.states.some((state) => state.canvasId === only.id) ?? false;
  return enrolled ? null : only.id;
}

function cloud_rows(source: AccountCanvasSource, workspace: Workspace | null, online: boolean): CanvasRow[] {
  const hidden = placeholder_default(source, workspace);
  const servers = source.serverRows();
  const liveOf = (canvasId: string) => {
    const row = servers.find((candidate) => candidate.canvasId === canvasId);
    return { live: row?.live === true || (source.live?.isBound(canvasId) ?? false), paused: row?.livePaused === true };
  };
  const held = workspace_rows(workspace, cloud_status_of(source, online), liveOf).filter((row) => row.id !== hidden);
  const ids = new Set(held.map((row) => row.id));
  const remote = source
    .serverRows()
    .filter((row) => !ids.has(row.canvasId))
    .map((row) => ({ ...server_row(row), status: 'synced' as const }));
  return [...held, ...remote];
}

function server_row(row: ServerCanvasRow): CanvasRow {
  return {
    id: row.canvasId,
    kind: 'cloud',
    origin: 'account',
    title: typeof row.name === 'string' ? row.name : '',
    itemCount: 0,
    active: false,
    cached: false,
    paused: row.livePaused === true,
    updatedAt: typeof row.updatedAt === 'number' && Number.isSafeInteger(row.updatedAt) ? row.updatedAt * 1000 : 0,
    live: row.live === true,
  };
}

// The device's own empty first canvas is no older canvas worth a word.
function cached_row(canvas: CanvasSummary): CanvasRow {
  return {
    id: canvas.id,
    kind: 'cloud',
    origin: 'account',
    title: canvas.name,
    itemCount: canvas.itemCount,
    active: false,
    cached: true,
    paused: false,
    updatedAt: canvas.updatedAt,
  };
}

// Beside the desktop's local workspace: the account's canvases this device holds (known also
// offline), then those only the service listed.
function account_side_rows(source: AccountCanvasSource): CanvasRow[] {
  const cached = (source.cachedCloud?.() ?? []).map(cached_row);
  const ids = new Set(cached.map((row) => row.id));
  return [...cached, ...source.serverRows().filter((row) => !ids.has(row.canvasId)).map(server_row)];
}

function legacy_of(workspace: Workspace | null, live: LiveCanvasPort | undefined): LegacyCanvas[] {
  return (workspace?.projects ?? []).filter((project) => !isEmptyDefaultProject(project)).map((project) => ({
    id: project.id,
    name: project.name,
    itemCount: project.items.length,
    hasCloudCopy: live?.hasCloudCopy(project) ?? false,
  }));
}

export function account_canvas_state(source: AccountCanvasSource): CloudState {
  const account = source.account()?.state ?? null;
  const workspace = source.shell()?.workspace() ?? null;
  const cloudOpen = source.mode() === 'cloud';
  const signedIn = account?.signedIn ?? false;
  const online = account?.online ?? true;
  const canvases = cloudOpen
    ? cloud_rows(source, workspace, online)
    : [...(signedIn ? account_side_rows(source) : []), ...workspace_rows(workspace, null)];
  return {
    canvases,
    signedIn,
    online,
    available: account?.available ?? false,
    reachable: account?.reachable ?? true,
    activity: account?.activity ?? null,
    quota: account?.quota ?? null,
    session: account?.session ?? SIGNED_OUT,
    legacyCanvases: cloudOpen ? [] : legacy_of(workspace, source.live),
    welcome: source.welcome?.().state ?? 'idle',
  };
}

function listed_remote(source: AccountCanvasSource, canvasId: string): boolean {
  return source.mode() === 'cloud' && source.serverRows().some((row) => row.canvasId === canvasId);
}

function default_sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function wait_for_activity(source: AccountCanvasSource, over: (activity: string) => boolean): Promise<void> {
  const sleep = source.sleep ?? default_sleep;
  for (let waited = 0; waited < START_UP_WAIT_MS; waited += START_UP_POLL_MS) {
    const activity = source.account()?.state.activity ?? null;
    if (activity === null || over(activity)) return;
    await sleep(START_UP_POLL_MS);
  }
}

// The user's operation starts once the account's start-up check and refresh are over.
function after_start_up(source: AccountCanvasSource): Promise<void> {
  return wait_for_activity(source, (activity) => !START_UP_KINDS.has(activity));
}

// A canvas already made waits for whatever account operation runs (the automatic follow of
// another device's canvas, say), which would refuse its sending as busy.
function after_account_operations(source: AccountCanvasSource): Promise<void> {
  return wait_for_activity(source, () => false);
}

function holds(shell: EditorShellApi | null, canvasId: string): shell is EditorShellApi {
  return shell !== null && (shell.workspace()?.projects.some((project) => project.id === canvasId) ?? false);
}

function make_active(shell: EditorShellApi | null, canvasId: string): boolean {
  if (!holds(shell, canvasId)) return false;
  shell.openCanvas(canvasId);
  return true;
}

// The canvas must be in the cloud workspace as stored, so the outbox can take it.
async function upload_account_canvas(source: AccountCanvasSource, canvasId: string): Promise<void> {
  const shell = source.shell();
  if (source.mode() !== 'cloud' || !source.account()?.state.signedIn || !holds(shell, canvasId)) throw new Error(NOT_AVAILABLE_YET);
  await shell.flush();
  await source.uploadProject(canvasId);
}

// Settles once the account's workspace is open (or the switch failed); the account data goes
// on loading behind it, so a canvas can be made or opened while the service is unreachable.
export async function enter_account_workspace(source: Pick<AccountCanvasSource, 'account' | 'mode'>): Promise<boolean> {
  if (source.mode() === 'cloud') return true;
  const account = source.account();
  if (!account?.state.signedIn) return false;
  await new Promise<void>((settle) => {
    account.controller.enterAccount(settle).then(settle, settle);
  });
  return source.mode() === 'cloud';
}

// This device's version of a canvas deleted in the cloud, as a canvas of its own.
function as_new_canvas(project: Project, id: string, now: string): Project {
  return { ...project, id, createdAt: now, updatedAt: now };
}

// The canvas as stored: the flows read it from the workspace it belongs to.
async function convert_canvas(source: AccountCanvasSource, live: LiveCanvasPort, canvasId: string, origin: 'local' | 'account'): Promise<void> {
  const shell = source.shell();
  const fromLocal = origin === 'local';
  if (fromLocal !== (source.mode() === 'local')) throw new Error(NOT_AVAILABLE_YET);
  if (shell === null) throw new Error('No current canvas.');
  await shell.flush();
  const project = shell.workspace()?.projects.find((candidate) => candidate.id === canvasId);
  if (!project) throw new Error('No current canvas.');
  await live.convert(project, origin);
}

// Failures that pass: the service could not be reached or answered that it will take the
// canvas later, or another account operation held the way.
function passing_failure(error: unknown): boolean {
  return (error instanceof CloudSyncError && error.reason === 'retryable') || refused_as_busy(error);
}

const SEND_ATTEMPTS = 3;

// A canvas of either workspace becomes a live cloud canvas, an account operation of its own
// (refused as busy while another runs, so it waits for that first). Another device that took
// the canvas in the moment before its room opened follows the room once its list shows the
// canvas live. An account canvas the conversion cannot send now (the service unreachable or
// failing for a while, the account's operations busy) waits in the outbox instead and is sent
// by whole commits once it can be, rather than staying on this device unsent; a refusal by
// the service (the live limit among them) stays the user's to see.
async function send_live(source: AccountCanvasSource, live: LiveCanvasPort, canvasId: string, origin: 'local' | 'account'): Promise<void> {
  for (let attempt = 1; ; attempt += 1) {
    await after_account_operations(source);
    if (origin === 'account' && source.account()?.state.reachable === false) return upload_account_canvas(source, canvasId);
    try {
      await convert_canvas(source, live, canvasId, origin);
      return;
    } catch (error) {
      if (refused_as_busy(error) && attempt < SEND_ATTEMPTS) continue;
      if (origin !== 'account' || !passing_failure(error)) throw error;
      return upload_account_canvas(source, canvasId);
    }
  }
}

function sync_actions(source: AccountCanvasSource): CanvasSyncActions {
  const newId = source.newId ?? (() => crypto.randomUUID());
  const nowIso = source.nowIso ?? (() => new Date().toISOString());
  return {
    resolveConflict: async (canvasId) => {
      if (!source.resolveConflict) throw new Error(NOT_AVAILABLE_YET);
      await source.resolveConflict(canvasId);
    },
    retry: (canvasId) => upload_account_canvas(source, canvasId),
    keepAsNew: async (canvasId) => {
      const shell = source.shell();
      const project = shell?.workspace()?.projects.find((candidate) => candidate.id === canvasId);
      if (!shell || !project) throw new Error(NOT_AVAILABLE_YET);
      const copy = as_new_canvas(project, newId(), nowIso());
      shell.change((current) => ({
        ...current,
        projects: current.projects.map((candidate) => (candidate.id === canvasId ? copy : candidate)),
        activeProjectId: current.activeProjectId === canvasId ? copy.id : current.activeProjectId,
      }));
      await upload_account_canvas(source, copy.id);
    },
    discard: async (canvasId) => {
      const shell = source.shell();
      if (!holds(shell, canvasId)) throw new Error(NOT_AVAILABLE_YET);
      shell.change((current) => {
        const left = current.projects.filter((candidate) => candidate.id !== canvasId);
        const projects = left.length > 0 ? left : [createProject()];
        const active = projects.some((candidate) => candidate.id === current.activeProjectId) ? current.activeProjectId : projects[0]!.id;
        return { ...current, projects, activeProjectId: active };
      });
      await shell.flush();
    },
  };
}

export function account_cloud_controller(source: AccountCanvasSource): CloudController {
  const state = () => account_canvas_state(source);
  return {
    syncActions: sync_actions(source),
    get state() {
      return state();
    },
    async openCanvas(rowId) {
      const local = rowId.startsWith('local:');
      if (local && source.mode() === 'cloud') await source.account()?.controller.enterLocal();
      if (!local && !(await enter_account_workspace(source))) return false;
      const canvasId = canvasIdOfRow({ id: rowId });
      if (!local && !holds(source.shell(), canvasId) && listed_remote(source, canvasId)) return source.openRemote(canvasId);
      return make_active(source.shell(), canvasId);
    },
    // New canvases belong to the account, also when the desktop shows its local workspace.
    async addLocalCanvas(producer) {
      await after_start_up(source);
      if (!(await enter_account_workspace(source))) return false;
      const shell = source.shell();
      if (shell === null) return false;
      const project: Project = await producer();
      shell.change((current) => ({ ...current, projects: [...current.projects, project], activeProjectId: project.id }));
      return true;
    },
    async upload(canvasId, origin, rejectOnFailure) {
      try {
        if (source.live) await send_live(source, source.live, canvasIdOfRow({ id: canvasId }), origin);
        else if (origin !== 'account') throw new Error(NOT_AVAILABLE_YET);
        else await upload_account_canvas(source, canvasId);
      } catch (error) {
        if (rejectOnFailure) throw error;
      }
    },
    deleteCloudCanvas: async (id) => {
      if (!source.live) return false;
      await source.live.remove(id);
      return true;
    },
    toggleCanvas: async (id, enabled, rejectOnFailure) => {
      if (enabled) return true;
      try {
        if (!source.live) throw new Error(NOT_AVAILABLE_YET);
        await source.live.remove(id);
        return true;
      } catch (error) {
        if (rejectOnFailure) throw error;
        return false;
      }
    },
    isLiveCanvas: (id) => (source.live?.isBound(id) ?? false) || source.serverRows().some((row) => row.canvasId === id && row.live === true),
    get liveEnabled() {
      return source.live !== undefined;
    },
    retryWelcome: () => source.welcome?.().retry(),
    createRefusal: () => {
      const current = state();
      if (!current.online) return OFFLINE_CREATE_REFUSAL;
      if (current.activity !== null) return START_UP_KINDS.has(current.activity) ? null : BUSY_REFUSAL;
      const quota = current.quota;
      // The desktop's local workspace: entering the account's workspace loads the quota again,
      // and a canvas made meanwhile waits on the device for its upload.
      if (current.signedIn && quota === null && source.mode() === 'cloud') return QUOTA_UNKNOWN_REFUSAL;
      if (quota !== null && quota.liveCanvasLimit !== null && quota.liveCanvasCount >= quota.liveCanvasLimit) return CANVAS_LIMIT_REFUSAL;
      return null;
    },
  };
}
