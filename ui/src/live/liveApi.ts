// The cloud service's live room of one canvas, as the live session and the main view's
// flows reach it. Every answer is checked before anyone uses it: a room that names another
// canvas, a manifest whose media are not all bound, or a cursor that is not a position in
// the room's log would otherwise be written into the journal and the workspace.

import type { AccountQuota } from '../cloud/accountAnswers';
import { app_cloud_client } from '../cloud/appCloudClient';
import { check_cloud_id, is_cloud_revision, type CloudOperationContext } from '../cloud/operation';
import { is_cloud_identifier } from '../cloud/session';
import { isValidProject } from '../model/document';
import { assetIdsOf } from '../model/mediaItems';
import type { Project } from '../model/types';
import type { LiveCommitPayload } from './journal';
import type { LiveAssetBinding } from './ops';
import type { LiveApi, LiveChange, LiveManifest } from './session';

// The largest media file a live manifest may bind: 512 MiB.
export const LIVE_ASSET_LIMIT = 536_870_912;

export interface LiveCursor {
  seq: number;
  generation: number;
  baseRevision: string;
  manifest: LiveManifest;
}

export interface LiveSnapshotCursor extends LiveCursor {
  live: boolean;
}

export interface LiveModeSignal {
  generation: number;
  seq: number;
  live: boolean;
}

export interface LiveRemovalReceipt {
  removed: true;
  complete: boolean;
}

export interface LiveCheckpoint {
  seq: number;
  createdAt: number;
}

// What the live room needs of the cloud client: its request layer and its media transfers.
export interface LiveCloudClient {
  request<T = unknown>(method: 'GET' | 'POST', path: string, body?: unknown, context?: CloudOperationContext, signal?: AbortSignal): Promise<T>;
  uploadAsset(localAssetId: string, context: CloudOperationContext): Promise<LiveAssetBinding>;
  receiveAsset(binding: LiveAssetBinding, context: CloudOperationContext, reuseLocal: boolean): Promise<void>;
  quota(context: CloudOperationContext): Promise<AccountQuota>;
}

export interface LiveRoomApi extends LiveApi {
  open(baseRevision: string, signal?: AbortSignal): Promise<LiveCursor>;
  snapshot(): Promise<LiveSnapshotCursor>;
  wasRemoved(): Promise<boolean>;
  remove(baseRevision: string, expectedGeneration: number, expectedSeq: number): Promise<LiveRemovalReceipt>;
  enable(baseRevision: string, expectedGeneration: number): Promise<LiveCursor>;
  waitMode(generation: number, signal?: AbortSignal): Promise<LiveModeSignal>;
  history(): Promise<{ checkpoints: LiveCheckpoint[] }>;
  checkpoint(seq: number): Promise<Project>;
}

type Loose = Record<string, unknown>;

const is_object = (value: unknown): value is Loose => typeof value === 'object' && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

export function check_live_manifest(value: unknown, canvasId: string): LiveManifest {
  if (!is_object(value) || value.canvasId !== canvasId || !isValidProject(value.project) || value.project.id !== canvasId || !Array.isArray(value.assets)) {
    throw new Error('Invalid live manifest');
  }
  const project = value.project;
  const used = new Set(assetIdsOf(project));
  const listed = new Set<string>();
  const assets: LiveAssetBinding[] = [];
  for (const asset of value.assets as unknown[]) {
    if (!is_object(asset)) throw new Error('Invalid live asset');
    const { assetId, localAssetId, bytes } = asset;
    const valid =
      is_cloud_identifier(assetId) &&
      typeof localAssetId === 'string' &&
      used.has(localAssetId) &&
      !listed.has(localAssetId) &&
      Number.isSafeInteger(bytes) &&
      (bytes as number) >= 1 &&
      (bytes as number) <= LIVE_ASSET_LIMIT;
    if (!valid) throw new Error('Invalid live asset');
    listed.add(localAssetId);
    assets.push({ localAssetId, assetId, bytes: bytes as number });
  }
  for (const id of used) if (!listed.has(id)) throw new Error('Missing live asset');
  return { canvasId, project, assets };
}

export function check_live_cursor(value: unknown, canvasId: string): LiveCursor {
  if (!is_object(value)) throw new Error('Invalid live cursor');
  const { seq, generation, baseRevision } = value;
  if (!is_count(seq) || !(generation === undefined || is_count(generation)) || !is_cloud_revision(baseRevision)) {
    throw new Error('Invalid live cursor');
  }
  return { seq, generation: generation ?? 0, baseRevision, manifest: check_live_manifest(value.manifest, canvasId) };
}

function check_snapshot(value: unknown, canvasId: string): LiveSnapshotCursor {
  if (!is_object(value) || typeof value.live !== 'boolean') throw new Error('Invalid live cursor');
  return { ...check_live_cursor(value, canvasId), live: value.live };
}

function check_mode(value: unknown): LiveModeSignal {
  if (!is_object(value) || !is_count(value.generation) || !is_count(value.seq) || typeof value.live !== 'boolean') {
    throw new Error('Invalid mode signal');
  }
  return { generation: value.generation, seq: value.seq, live: value.live };
}

function check_removal(value: unknown): LiveRemovalReceipt {
  if (!is_object(value) || value.removed !== true || typeof value.complete !== 'boolean') throw new Error('Invalid removal receipt');
  return { removed: true, complete: value.complete };
}

function check_history(value: unknown): { checkpoints: LiveCheckpoint[] } {
  const checkpoints = is_object(value) ? value.checkpoints : undefined;
  if (!Array.isArray(checkpoints) || !checkpoints.every((point) => is_object(point) && is_count(point.seq) && is_count(point.createdAt))) {
    throw new Error('Invalid live history');
  }
  return { checkpoints: checkpoints.map((point: Loose) => ({ seq: point.seq as number, createdAt: point.createdAt as number })) };
}

// The request ends with the operation, and earlier when the caller's own signal says so.
function linked_signal(context: CloudOperationContext, extra: AbortSignal | undefined): AbortSignal {
  if (!extra) return context.signal;
  if (typeof AbortSignal.any === 'function') return AbortSignal.any([context.signal, extra]);
  const controller = new AbortController();
  for (const source of [context.signal, extra]) {
    if (source.aborted) controller.abort(source.reason);
    else source.addEventListener('abort', () => controller.abort(source.reason), { once: true });
  }
  return controller.signal;
}

export function liveApi(canvasId: string, context: CloudOperationContext, client: LiveCloudClient = app_cloud_client()): LiveRoomApi {
  const id = check_cloud_id(canvasId, 'canvas');
  const base = `/canvases/${id}/live`;
  const get = (path: string, signal?: AbortSignal) => client.request('GET', `${base}${path}`, undefined, context, linked_signal(context, signal));
  const post = (path: string, body: unknown, signal?: AbortSignal) => client.request('POST', `${base}${path}`, body, context, linked_signal(context, signal));
  const hydrate = (binding: LiveAssetBinding) => client.receiveAsset(binding, context, true);

  return {
    open: async (baseRevision, signal) => check_live_cursor(await post('/open', { baseRevision }, signal), id),
    snapshot: async () => check_snapshot(await get('/snapshot'), id),
    wasRemoved: async () => {
      const answer = await get('/removed');
      return is_object(answer) && answer.removed === true;
    },
    remove: async (baseRevision, expectedGeneration, expectedSeq) =>
      check_removal(await post('/remove', { baseRevision, expectedGeneration, expectedSeq })),
    enable: async (baseRevision, expectedGeneration) => check_live_cursor(await post('/enable', { baseRevision, expectedGeneration }), id),
    waitMode: async (generation, signal) => check_mode(await get(`/mode?generation=${generation}`, signal)),
    // The session checks these answers against its journal.
    changes: (afterSeq, signal) => get(`?after=${afterSeq}`, signal) as Promise<{ seq: number; generation?: number; changes: LiveChange[] }>,
    wait: (afterSeq, signal) => get(`/wait?after=${afterSeq}`, signal) as Promise<{ seq: number; generation?: number }>,
    commit: (payload: LiveCommitPayload, signal) => post('/ops', payload, signal) as Promise<{ seq: number }>,
    upload: (localAssetId) => client.uploadAsset(localAssetId, context),
    hydrate,
    history: async () => check_history(await get('/history')),
    checkpoint: async (seq) => {
      if (!is_count(seq)) throw new Error('Invalid checkpoint');
      const answer = await get(`/history/${seq}`);
      if (!is_object(answer) || answer.seq !== seq || !is_count(answer.createdAt) || !is_object(answer.manifest)) {
        throw new Error('Invalid checkpoint response');
      }
      const manifest = check_live_manifest(answer.manifest, id);
      for (const binding of manifest.assets) await hydrate(binding);
      return manifest.project;
    },
  };
}

export function quota(context: CloudOperationContext, client: Pick<LiveCloudClient, 'quota'> = app_cloud_client()): Promise<AccountQuota> {
  return client.quota(context);
}
