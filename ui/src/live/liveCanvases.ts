// The main view's live canvas flows: turning canvases into live cloud canvases, opening them
// on this device, following a room that was paused or restarted, history copies, resolving a
// blocked live change and removing a live canvas. Each flow runs as one activity of the main
// view; every change of the workspace happens inside one workspace operation, which also
// stores the live binding, so a canvas is never marked live without the workspace that holds
// its live version. Local work the live version would hide is always kept as a copy first.

import type { AccountQuota } from '../cloud/accountAnswers';
import type { CloudOperationContext } from '../cloud/operation';
import { check_upload_size } from '../cloud/sync/media';
import type { CanvasState } from '../cloud/sync/records';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { isValidProject, normalizeForSave } from '../model/document';
import { assetIdsOf } from '../model/mediaItems';
import type { Project, Workspace } from '../model/types';
import { decode_live_binding, encode_live_binding, type LiveBinding } from './binding';
import type { LiveJournalSummary, LiveSnapshot } from './journal';
import type { LiveCursor, LiveRoomApi } from './liveApi';
import { loose_equal } from './ops';

export const RECOVERY_SUFFIX = '（本机恢复副本）';
export const HISTORY_SUFFIX = '（历史副本）';
export const FIRST_CANVAS_NAME = '我的第一个画布';

export const TEXTS = {
  opened: '云画布已打开。',
  openedWithCopy: '云画布已打开。此设备未同步的修改已另存为恢复副本。',
  followedWithCopy: '云画布已更新。本机未同步的内容已保留为恢复副本。',
  openedHere: '云画布已在这台设备上打开。',
  convertedFromLocal: '已转为云画布，这台设备上的原画布已保留。',
  uploaded: '画布已上传，本机副本已保留。',
  resolved: '已保留本机冲突副本，并取得云端版本。',
  historyOpened: '已打开历史副本。原云画布仍可从侧栏打开。',
  removed: '云画布已删除。',
} as const;

export const MEDIA_RUNNING = 'Local media work is still running.';

export function recovery_name(name: string): string {
  return `${name}${RECOVERY_SUFFIX}`;
}

export function history_name(name: string): string {
  return `${[...name].slice(0, 100).join('')}${HISTORY_SUFFIX}`;
}

function coded(message: string, code: string): Error {
  return Object.assign(new Error(message), { code });
}

// ---- building the workspace -----------------------------------------------------------------

export interface LiveWorkspace {
  workspace: Workspace;
  recovered: boolean;
}

function has_local_work(state: CanvasState | null | undefined, workspace: Workspace, canvasId: string): boolean {
  if (state) return state.pending !== null || state.blocked !== null;
  return workspace.projects.some((project) => project.id === canvasId);
}

function place_canvas(projects: readonly Project[], canvas: Project): Project[] {
  const at = projects.findIndex((project) => project.id === canvas.id);
  if (at < 0) return [...projects, canvas];
  return projects.map((project, index) => (index === at ? canvas : project));
}

export function recovery_copy(local: Project, id: string, nowIso: string): Project {
  return { ...local, id, name: recovery_name(local.name), createdAt: nowIso, updatedAt: nowIso };
}

export function build_live_workspace(
  workspace: Workspace,
  liveProject: unknown,
  canvasState: CanvasState | null | undefined,
  bound: boolean,
  ids: { newId(): string; nowIso(): string },
): LiveWorkspace {
  if (!isValidProject(liveProject)) throw new Error('Invalid live canvas');
  const canvasId = liveProject.id;
  const held = workspace.projects.find((project) => project.id === canvasId);
  let projects = [...workspace.projects];
  let recovered = false;
  if (!bound && has_local_work(canvasState, workspace, canvasId)) {
    const local = held ?? canvasState?.latest.project;
    if (local) {
      projects.push(recovery_copy(local, ids.newId(), ids.nowIso()));
      recovered = true;
    }
  }
  const canvas = bound && held ? held : { ...liveProject, viewport: held?.viewport ?? liveProject.viewport };
  projects = place_canvas(projects, canvas);
  return { workspace: normalizeForSave({ ...workspace, projects, activeProjectId: canvasId }), recovered };
}

// ---- following a room -------------------------------------------------------------------

export interface FollowInputs {
  mode: 'follow' | 'enable';
  binding: LiveBinding | null;
  journal: LiveJournalSummary;
  cursor: LiveCursor;
  // The room's state once followed, and as the snapshot found it (before any enabling).
  live: boolean;
  snapshotLive: boolean;
  held: Project | undefined;
  canvasState: CanvasState | null | undefined;
}

export interface FollowDecision {
  continuousResume: boolean;
  bindingCurrent: boolean;
  localWork: boolean;
  keepCopy: Project | null;
}

export function follow_decision(inputs: FollowInputs): FollowDecision {
  const { mode, binding, journal, cursor, live, snapshotLive, held, canvasState } = inputs;
  const generation = cursor.generation;
  const drafts = journal.draft !== undefined;
  const continuousResume =
    mode === 'enable' &&
    binding !== null &&
    !binding.enabled &&
    binding.generation === generation &&
    journal.seq === cursor.seq &&
    journal.generation === generation &&
    !drafts;
  const bindingCurrent =
    binding !== null && binding.generation === generation && (binding.enabled === live || (snapshotLive && journal.generation === generation));
  const localWork =
    drafts ||
    (canvasState !== null && canvasState !== undefined && (canvasState.pending !== null || canvasState.blocked !== null)) ||
    (held !== undefined && binding === null) ||
    (held !== undefined && journal.canonical !== undefined && !loose_equal(held, journal.canonical)) ||
    (binding !== null && !binding.enabled);
  const local = journal.draft ?? held;
  const differs = local !== undefined && !loose_equal(local, cursor.manifest.project);
  const keepCopy = !continuousResume && !bindingCurrent && localWork && differs ? local! : null;
  return { continuousResume, bindingCurrent, localWork, keepCopy };
}

// ---- live-source records ------------------------------------------------------------------

export interface LiveSourceRecord {
  destination: string;
  fingerprint: string;
  updatedAt: string;
}

const DESTINATION = /^[0-9a-fA-F-]{36}$/;
const FINGERPRINT = /^[0-9a-fA-F]{64}$/;

export function live_source_key(accountId: string, localCanvasId: string): string {
  return `plumweft-live-source:production:${accountId}:${localCanvasId}`;
}

export function read_live_source(storage: Pick<Storage, 'getItem'>, accountId: string, localCanvasId: string): LiveSourceRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(storage.getItem(live_source_key(accountId, localCanvasId)) ?? 'null');
  } catch {
    return null;
  }
  const record = value as Partial<LiveSourceRecord> | null;
  if (
    typeof record !== 'object' ||
    record === null ||
    typeof record.destination !== 'string' ||
    !DESTINATION.test(record.destination) ||
    typeof record.fingerprint !== 'string' ||
    !FINGERPRINT.test(record.fingerprint) ||
    typeof record.updatedAt !== 'string'
  ) {
    return null;
  }
  return { destination: record.destination, fingerprint: record.fingerprint, updatedAt: record.updatedAt };
}

export function write_live_source(storage: Pick<Storage, 'setItem'>, accountId: string, localCanvasId: string, record: LiveSourceRecord): void {
  storage.setItem(live_source_key(accountId, localCanvasId), JSON.stringify(record));
}

// Converted and unchanged since, into a canvas the account still lists.
export function has_cloud_copy(
  storage: Pick<Storage, 'getItem'>,
  accountId: string,
  project: Pick<Project, 'id' | 'updatedAt'>,
  rows: readonly ServerCanvasRow[],
): boolean {
  const record = read_live_source(storage, accountId, project.id);
  return record !== null && record.updatedAt === project.updatedAt && rows.some((row) => row.canvasId === record.destination);
}

// ---- the limit ------------------------------------------------------------------------------

export function limit_reached(quota: AccountQuota, row: ServerCanvasRow | undefined): boolean {
  if (row && (row.slotOccupied === true || row.live === true)) return false;
  return quota.liveCanvasLimit !== null && quota.liveCanvasCount >= quota.liveCanvasLimit;
}

export function limit_error(): Error {
  return coded('live_canvas_limit', 'live_canvas_limit');
}

export function is_followed_row(row: ServerCanvasRow): boolean {
  return row.livePaused === true || (typeof row.generation === 'number' && row.generation > 0);
}

// ---- the flows ------------------------------------------------------------------------------

export interface LiveFlowDeps {
  // The live room of a canvas; null without the live client.
  api(canvasId: string, context: CloudOperationContext): LiveRoomApi | null;
  quota(context: CloudOperationContext): Promise<AccountQuota>;
  listCanvases(context: CloudOperationContext): Promise<ServerCanvasRow[]>;
  uploadProject(project: Pick<Project, 'id'>, context: CloudOperationContext): Promise<{ canvasId: string; revision: string }>;
  downloadCanvas(canvasId: string, context: CloudOperationContext): Promise<unknown>;
  resolveConflict(canvasId: string, context: CloudOperationContext): Promise<unknown>;
  canvasState(canvasId: string, context: CloudOperationContext): Promise<CanvasState | null>;
  bindings(context: CloudOperationContext): Promise<Map<string, string>>;
  markLive(workspace: Workspace, canvasId: string, binding: string, canvasState: CanvasState | null | undefined, context: CloudOperationContext): Promise<void>;
  // Stores a workspace that marks nothing live.
  saveWorkspace(workspace: Workspace): Promise<void>;
  journalSummary(accountId: string, canvasId: string): Promise<LiveJournalSummary>;
  seedJournal(accountId: string, canvasId: string, snapshot: LiveSnapshot, localProject?: Project): Promise<unknown>;
  // One activity of the main view's busy guard, with its operation context.
  run<T>(kind: string, work: (context: CloudOperationContext) => Promise<T>): Promise<T>;
  mode(): 'local' | 'cloud';
  enterAccount(): Promise<boolean>;
  // Copies a canvas of the device's local workspace into the account's cloud workspace under
  // the destination id, and opens that workspace.
  copyLocal(project: Project, destinationId: string, context: CloudOperationContext): Promise<void>;
  // A reload of the open workspace around `work`, which returns the workspace it stored.
  workspaceOperation(work: () => Promise<void>, open?: string | null): Promise<void>;
  // The account's cloud workspace as stored on this device.
  storedWorkspace(): Promise<Workspace>;
  rows(): readonly ServerCanvasRow[];
  setRows(rows: readonly ServerCanvasRow[]): void;
  refresh(): Promise<void>;
  notify(message: string): void;
  fingerprint(project: Project): Promise<string>;
  // Desktop: the size of a media file of the device's local workspace; absent on the web.
  localAssetBytes?(localAssetId: string, context: CloudOperationContext): Promise<unknown>;
  // The live session of a bound canvas, for its recovery.
  session(canvasId: string): { getRecovery(): Promise<Project | null> | Project | null; resolveConflict(choice: 'use-cloud'): Promise<void> } | null;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  newId(): string;
  nowIso(): string;
  nowSeconds(): number;
}

function require_api(deps: LiveFlowDeps, canvasId: string, context: CloudOperationContext, message = 'Live canvas unavailable'): LiveRoomApi {
  const api = deps.api(canvasId, context);
  if (api === null) throw new Error(message);
  return api;
}

function update_row(deps: LiveFlowDeps, canvasId: string, change: (row: ServerCanvasRow | undefined) => ServerCanvasRow): void {
  const rows = deps.rows();
  const at = rows.findIndex((row) => row.canvasId === canvasId);
  const next = change(at < 0 ? undefined : rows[at]);
  deps.setRows(at < 0 ? [...rows, next] : rows.map((row, index) => (index === at ? next : row)));
}

export class LiveCanvasFlows {
  private readonly history = new Map<string, { accountId: string; points: { seq: number; createdAt: number }[] }>();

  constructor(private readonly deps: LiveFlowDeps) {}

  // A local canvas that a cloud canvas now stands for: the canvas list leaves it out while
  // it stays as it is.
  async remember_source(accountId: string, local: Project, destination: string): Promise<void> {
    const fingerprint = await this.deps.fingerprint(local);
    write_live_source(this.deps.storage, accountId, local.id, { destination, fingerprint, updatedAt: local.updatedAt });
  }

  historyOf(canvasId: string): { seq: number; createdAt: number }[] | null {
    return this.history.get(canvasId)?.points ?? null;
  }

  open_live_canvas(canvasId: string, revision: string): Promise<void> {
    return this.deps.run('live_open', (context) => this.openLive(canvasId, revision, context));
  }

  // `carryLocal`: the canvas was just sent from this device, so what it holds beyond the sent
  // revision are the user's edits made while it was being sent; they go on as the room's first
  // draft instead of being hidden by the revision.
  private async openLive(canvasId: string, revision: string, context: CloudOperationContext, carryLocal = false): Promise<void> {
    const { deps } = this;
    const api = require_api(deps, canvasId, context);
    let recovered = false;
    await deps.workspaceOperation(async () => {
      const workspace = await deps.storedWorkspace();
      const bindings = await deps.bindings(context);
      const existing = bindings.get(canvasId);
      const held = workspace.projects.find((project) => project.id === canvasId);
      const bound = existing !== undefined && decode_live_binding(existing).enabled && held !== undefined;
      const cursor = bound ? null : await api.open(revision);
      const carried = carryLocal && cursor !== null && held !== undefined ? held : undefined;
      const project = cursor === null ? held : (carried ?? cursor.manifest.project);
      const state = await deps.canvasState(canvasId, context);
      const built = build_live_workspace(workspace, project, state, bound || carried !== undefined, deps);
      await deps.markLive(built.workspace, canvasId, existing ?? revision, state, context);
      if (carried !== undefined && cursor !== null) {
        await deps.seedJournal(context.session.accountId, canvasId, { seq: cursor.seq, generation: cursor.generation, manifest: cursor.manifest }, carried);
      }
      recovered = built.recovered;
    }, canvasId);
    update_row(deps, canvasId, (row) => ({ ...(row ?? { canvasId, revision, updatedAt: deps.nowSeconds() }), live: true }));
    deps.notify(recovered ? TEXTS.openedWithCopy : TEXTS.opened);
  }

  follow_live_canvas(row: ServerCanvasRow, mode: 'follow' | 'enable', activate = true): Promise<void> {
    return this.deps.run('live_follow', (context) => this.follow(row, mode, context, activate));
  }

  private async follow(row: ServerCanvasRow, mode: 'follow' | 'enable', context: CloudOperationContext, activate: boolean): Promise<void> {
    const { deps } = this;
    if (deps.mode() === 'local' && !(await deps.enterAccount())) return;
    const canvasId = row.canvasId;
    const api = require_api(deps, canvasId, context, 'Canvas toggle unavailable');
    let kept = false;
    let final: { live: boolean; generation: number; seq: number } | null = null;
    await deps.workspaceOperation(async () => {
      const bindings = await deps.bindings(context);
      const text = bindings.get(canvasId);
      const binding = text === undefined ? null : decode_live_binding(text);
      const accountId = context.session.accountId;
      const journal = await deps.journalSummary(accountId, canvasId);
      const snapshot = await api.snapshot();
      const workspace = await deps.storedWorkspace();
      const state = await deps.canvasState(canvasId, context);
      if (mode !== 'follow' && snapshot.generation !== (typeof row.generation === 'number' ? row.generation : 0)) {
        throw coded('live_generation_changed', 'live_generation_changed');
      }
      for (const asset of snapshot.manifest.assets) await api.hydrate(asset);
      let cursor: LiveCursor = snapshot;
      let live = snapshot.live;
      if (mode === 'enable' && !snapshot.live) {
        cursor = await api.enable(row.revision, snapshot.generation);
        live = true;
      }
      const held = workspace.projects.find((project) => project.id === canvasId);
      const decision = follow_decision({ mode, binding, journal, cursor, live, snapshotLive: snapshot.live, held, canvasState: state });
      let projects = [...workspace.projects];
      if (decision.keepCopy) {
        projects.push(recovery_copy(decision.keepCopy, deps.newId(), deps.nowIso()));
        kept = true;
      }
      const current = decision.continuousResume || decision.bindingCurrent;
      const base = current && held ? held : cursor.manifest.project;
      const canvas = { ...base, viewport: held?.viewport ?? base.viewport };
      projects = place_canvas(projects, canvas);
      const keepActive = !activate && projects.some((project) => project.id === workspace.activeProjectId);
      const next = normalizeForSave({ ...workspace, projects, activeProjectId: keepActive ? workspace.activeProjectId : canvasId });
      const seed = { seq: cursor.seq, generation: cursor.generation, manifest: cursor.manifest };
      if (live && !decision.bindingCurrent) {
        await deps.markLive(next, canvasId, encode_live_binding(cursor.baseRevision, cursor.generation, false), state, context);
        await deps.seedJournal(accountId, canvasId, seed, decision.continuousResume ? held : undefined);
        await deps.markLive(next, canvasId, encode_live_binding(cursor.baseRevision, cursor.generation, true), null, context);
      } else {
        await deps.markLive(next, canvasId, encode_live_binding(cursor.baseRevision, cursor.generation, live), state, context);
        if (!decision.bindingCurrent) await deps.seedJournal(accountId, canvasId, seed);
      }
      final = { live, generation: cursor.generation, seq: cursor.seq };
    }, activate ? canvasId : undefined);
    const done = final as { live: boolean; generation: number; seq: number } | null;
    if (done) {
      update_row(deps, canvasId, (current) => ({
        ...(current ?? row),
        live: done.live,
        livePaused: !done.live,
        slotOccupied: done.live,
        generation: done.generation,
        seq: done.seq,
      }));
    }
    if (kept) deps.notify(TEXTS.followedWithCopy);
    await deps.refresh();
  }

  open_server_canvas(canvasId: string): Promise<void> {
    return this.deps.run('live_open', async (context) => {
      const rows = await this.deps.listCanvases(context);
      this.deps.setRows(rows);
      const row = rows.find((candidate) => candidate.canvasId === canvasId);
      if (!row) throw coded('Canvas is no longer in this account', 'missing_cloud_canvas');
      if (this.deps.mode() === 'local' && !(await this.deps.enterAccount())) return;
      if (is_followed_row(row)) await this.follow(row, 'enable', context, true);
      else await this.openLive(row.canvasId, row.revision, context);
      await this.deps.refresh();
    });
  }

  open_on_device(canvasId: string): Promise<void> {
    return this.deps.run('live_open', async (context) => {
      const row = this.deps.rows().find((candidate) => candidate.canvasId === canvasId);
      if (row && is_followed_row(row)) return this.follow(row, 'follow', context, true);
      if (row?.live === true) return this.openLive(canvasId, row.revision, context);
      if (this.deps.mode() === 'local' && !(await this.deps.enterAccount())) return;
      await this.deps.workspaceOperation(async () => {
        await this.deps.downloadCanvas(canvasId, context);
      }, canvasId);
      this.deps.notify(TEXTS.openedHere);
    });
  }

  // `local` names the canvas of the device's own workspace that is turned into a cloud
  // canvas (the desktop's local mode); without it the canvas is one of the account's.
  convert_to_cloud(canvas: Project, origin: 'local' | 'account', force = false): Promise<void> {
    return this.deps.run('live_convert', (context) => this.convert(canvas, origin, force, context));
  }

  private async convert(canvas: Project, origin: 'local' | 'account', force: boolean, context: CloudOperationContext): Promise<void> {
    const { deps } = this;
    const accountId = context.session.accountId;
    const fromLocal = origin === 'local';
    if (fromLocal && deps.localAssetBytes) {
      // The service takes no larger file: refused before anything is read or sent.
      for (const assetId of assetIdsOf(canvas)) check_upload_size(await deps.localAssetBytes(assetId, context));
    }
    let canvasId = canvas.id;
    const api = deps.api(canvasId, context);
    if (api !== null) {
      const quota = await deps.quota(context);
      const rows = await deps.listCanvases(context);
      deps.setRows(rows);
      if (fromLocal) {
        const fingerprint = await deps.fingerprint(canvas);
        const source = read_live_source(deps.storage, accountId, canvas.id);
        let destination = source?.fingerprint === fingerprint ? source.destination : null;
        if (destination !== null && !rows.some((row) => row.canvasId === destination)) {
          const room = require_api(deps, destination, context);
          if (await room.wasRemoved()) destination = null;
        }
        const row = destination === null ? undefined : rows.find((candidate) => candidate.canvasId === destination);
        if (limit_reached(quota, row)) throw limit_error();
        destination ??= deps.newId();
        write_live_source(deps.storage, accountId, canvas.id, { destination, fingerprint, updatedAt: canvas.updatedAt });
        canvasId = destination;
        if (row) return this.openRow(row, context);
      } else {
        const row = rows.find((candidate) => candidate.canvasId === canvasId);
        if (limit_reached(quota, row)) throw limit_error();
        if (row) return this.openRow(row, context);
      }
    }
    if (fromLocal) await deps.copyLocal(canvas, canvasId, context);
    if (deps.mode() !== 'cloud') return;
    const state = await deps.canvasState(canvasId, context);
    const first = state === null || state.baseRevision === null;
    const uploaded = await deps.uploadProject({ id: canvasId }, context);
    if (api !== null && (first || force)) return this.openLive(canvasId, uploaded.revision, context, true);
    await deps.refresh();
    deps.notify(fromLocal ? TEXTS.convertedFromLocal : TEXTS.uploaded);
  }

  private openRow(row: ServerCanvasRow, context: CloudOperationContext): Promise<void> {
    return is_followed_row(row) ? this.follow(row, 'enable', context, true) : this.openLive(row.canvasId, row.revision, context);
  }

  resolve_live_conflict(canvasId: string, bound: boolean): Promise<void> {
    return this.deps.run('live_resolve', async (context) => {
      const { deps } = this;
      if (bound) {
        const session = deps.session(canvasId);
        if (!session) throw new Error('Live room unavailable');
        const recovery = await session.getRecovery();
        if (!recovery) throw new Error('No recoverable edit');
        await deps.workspaceOperation(async () => {
          const workspace = await deps.storedWorkspace();
          const copy = recovery_copy(recovery, deps.newId(), deps.nowIso());
          await deps.saveWorkspace(normalizeForSave({ ...workspace, projects: [...workspace.projects, copy] }));
        });
        await session.resolveConflict('use-cloud');
      } else {
        const state = await deps.canvasState(canvasId, context);
        if (state?.blocked !== 'conflict') throw new Error('Only a confirmed version conflict can be resolved.');
        await deps.workspaceOperation(async () => {
          await deps.resolveConflict(canvasId, context);
        }, null);
      }
      deps.notify(TEXTS.resolved);
    });
  }

  load_history(canvasId: string): Promise<void> {
    return this.deps.run('live_history', async (context) => {
      const api = this.deps.api(canvasId, context);
      if (api === null) throw new Error('History unavailable');
      const { checkpoints } = await api.history();
      this.history.set(canvasId, { accountId: context.session.accountId, points: checkpoints });
    });
  }

  open_checkpoint(seq: number, canvasId: string, cloudOnly: boolean): Promise<void> {
    return this.deps.run('live_checkpoint', async (context) => {
      const { deps } = this;
      const kept = this.history.get(canvasId);
      if (!kept || kept.accountId !== context.session.accountId || !kept.points.some((point) => point.seq === seq)) {
        throw new Error('History unavailable');
      }
      if (cloudOnly && limit_reached(await deps.quota(context), undefined)) throw limit_error();
      if (deps.mode() === 'local' && !(await deps.enterAccount())) return;
      const project = await require_api(deps, canvasId, context, 'History unavailable').checkpoint(seq);
      const id = deps.newId();
      const now = deps.nowIso();
      const copy: Project = { ...project, id, name: history_name(project.name), createdAt: now, updatedAt: now };
      await deps.workspaceOperation(async () => {
        const workspace = await deps.storedWorkspace();
        await deps.saveWorkspace(normalizeForSave({ ...workspace, projects: [...workspace.projects, copy], activeProjectId: id }));
      }, id);
      if (cloudOnly) {
        const uploaded = await deps.uploadProject({ id }, context);
        await this.openLive(id, uploaded.revision, context);
      }
      deps.notify(TEXTS.historyOpened);
    });
  }

  remove_live_canvas(canvasId: string): Promise<void> {
    return this.deps.run('live_remove', async (context) => {
      const { deps } = this;
      const api = deps.api(canvasId, context);
      if (api === null) throw new Error('Removal unavailable');
      if (deps.mode() === 'local' && !(await deps.enterAccount())) return;
      await deps.workspaceOperation(async () => {
        const journal = await deps.journalSummary(context.session.accountId, canvasId);
        const state = await deps.canvasState(canvasId, context);
        if (journal.draft !== undefined || state?.pending || state?.blocked) throw coded('live_busy_draft', 'live_busy_draft');
        const snapshot = await api.snapshot();
        await api.remove(snapshot.baseRevision, snapshot.generation, snapshot.seq);
        const workspace = await deps.storedWorkspace();
        const left = workspace.projects.filter((project) => project.id !== canvasId);
        const projects = left.length > 0 ? left : [first_canvas(deps)];
        await deps.saveWorkspace(normalizeForSave({ ...workspace, projects, activeProjectId: projects[0]!.id }));
      }, null);
      deps.setRows(deps.rows().filter((row) => row.canvasId !== canvasId));
      this.history.delete(canvasId);
      deps.notify(TEXTS.removed);
    });
  }
}

function first_canvas(deps: LiveFlowDeps): Project {
  const now = deps.nowIso();
  return { id: deps.newId(), name: FIRST_CANVAS_NAME, createdAt: now, updatedAt: now, viewport: { x: 0, y: 0, zoom: 1 }, items: [] };
}

// ---- the paused room's watch and the automatic follow ---------------------------------------

export const MODE_POLL_PAUSE_MS = 100;
export const MODE_FIRST_BACKOFF_MS = 1_000;
export const MODE_LAST_BACKOFF_MS = 30_000;

export function next_mode_backoff(delay: number): number {
  return Math.min(Math.max(MODE_FIRST_BACKOFF_MS, 2 * delay), MODE_LAST_BACKOFF_MS);
}

export interface PausedWatchDeps {
  waitMode(generation: number, signal: AbortSignal): Promise<{ generation: number; live: boolean }>;
  generation: number;
  onChange(): void;
  hidden(): boolean;
  onVisibility(listener: () => void): () => void;
  timers?: { setTimeout(run: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
}

// Held polls of a paused room's mode: a list refresh once the room moves on.
export class PausedRoomWatch {
  private readonly controller = new AbortController();
  private readonly timers: NonNullable<PausedWatchDeps['timers']>;
  private timer: unknown = null;
  private polling = false;
  private backoff = 0;
  private readonly removeVisibility: () => void;

  constructor(private readonly deps: PausedWatchDeps) {
    this.timers = deps.timers ?? { setTimeout: (run, ms) => globalThis.setTimeout(run, ms), clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>) };
    this.removeVisibility = deps.onVisibility(() => {
      if (this.deps.hidden() || this.polling) return;
      this.clear();
      void this.poll();
    });
    void this.poll();
  }

  get stopped(): boolean {
    return this.controller.signal.aborted;
  }

  stop(): void {
    this.controller.abort();
    this.clear();
    this.removeVisibility();
  }

  private clear(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    if (this.stopped) return;
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.poll();
    }, ms);
  }

  private async poll(): Promise<void> {
    if (this.stopped || this.polling || this.deps.hidden()) return;
    this.polling = true;
    let next: number;
    try {
      const answer = await this.deps.waitMode(this.deps.generation, this.controller.signal);
      if (this.stopped) return;
      this.backoff = 0;
      if (answer.generation !== this.deps.generation || answer.live) this.deps.onChange();
      next = MODE_POLL_PAUSE_MS;
    } catch {
      if (this.stopped) return;
      this.backoff = next_mode_backoff(this.backoff);
      next = this.backoff;
    } finally {
      this.polling = false;
    }
    this.schedule(next);
  }
}

// What the automatic follow does for the open canvas's row, or null when its binding already
// matches the room.
export function auto_follow_action(row: ServerCanvasRow | undefined, binding: LiveBinding | null): 'follow' | 'open' | null {
  if (!row || (row.live !== true && row.livePaused !== true)) return null;
  const generation = typeof row.generation === 'number' ? row.generation : 0;
  const live = row.live === true;
  if (binding !== null && binding.generation === generation && binding.enabled === live) return null;
  return is_followed_row(row) ? 'follow' : 'open';
}

// Runs the automatic follow once per account, canvas, revision and generation.
export class AutoFollowOnce {
  private readonly done = new Set<string>();
  take(accountId: string, row: ServerCanvasRow): boolean {
    const key = JSON.stringify([accountId, row.canvasId, row.revision, row.generation ?? 0]);
    if (this.done.has(key)) return false;
    this.done.add(key);
    return true;
  }
  // A follow that failed (busy, offline, a fault) has not happened: the next chance tries again.
  release(accountId: string, row: ServerCanvasRow): void {
    this.done.delete(JSON.stringify([accountId, row.canvasId, row.revision, row.generation ?? 0]));
  }
}

// What the automatic follow looks at, read afresh at every look: the rows often arrive while
// the canvas is still saving, and the view that settles later renders nothing that would look
// again.
export interface AutoFollowView {
  accountId: string | null;
  openCanvasId: string | null;
  // The account's cloud workspace is open and saved, no switch and no account activity runs.
  settled: boolean;
  rows: readonly ServerCanvasRow[];
  binding(canvasId: string): LiveBinding | null;
}

export class AutomaticFollow {
  private readonly once = new AutoFollowOnce();

  constructor(
    private readonly look: () => AutoFollowView,
    private readonly follow: (action: 'follow' | 'open', row: ServerCanvasRow) => Promise<unknown>,
  ) {}

  // Whenever the rows, the open canvas or the view's state may have changed.
  check = (): void => {
    const { accountId, openCanvasId, settled, rows, binding } = this.look();
    if (accountId === null || openCanvasId === null || !settled) return;
    const row = rows.find((candidate) => candidate.canvasId === openCanvasId);
    const action = auto_follow_action(row, binding(openCanvasId));
    if (action === null || !row || !this.once.take(accountId, row)) return;
    this.follow(action, row).catch(() => this.once.release(accountId, row));
  };
}
