// The two requests of a sync pass: did the service already take this mutation, and if not,
// commit it once its media are uploaded.

import { assetIdsOf } from '../../model/mediaItems';
import {
  check_cloud_id,
  check_cloud_revision,
  cloud_failure_reason,
  with_stage,
  type CloudOperationContext,
} from '../operation';
import type { ApiAnswer, ApiMethod } from '../cloudClient';
import type { QueryAnswer, SyncTransport } from './engine';
import type { PendingMutation } from './records';
import type { AssetBinding } from './transferShared';

export const MEDIA_UPLOADS_AT_ONCE = 3;
export const SYNC_PROTOCOL_VERSION = 1;
export const CONTENT_SCHEMA_VERSION = 3;

export type RawRequest = (
  method: ApiMethod,
  path: string,
  body: unknown,
  context: CloudOperationContext,
  signal?: AbortSignal,
  revision?: string | null,
) => Promise<ApiAnswer>;

export type UploadAsset = (localAssetId: string, context: CloudOperationContext) => Promise<AssetBinding>;

// Results stay in the order of the inputs; after the first failure no further work starts.
export async function map_limited<T, R>(inputs: readonly T[], limit: number, fn: (input: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(inputs.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < inputs.length) {
      const index = next;
      next += 1;
      try {
        results[index] = await fn(inputs[index]!);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, inputs.length) }, worker));
  return results;
}

function body_of(answer: ApiAnswer): Record<string, unknown> {
  return typeof answer.body === 'object' && answer.body !== null ? (answer.body as Record<string, unknown>) : {};
}

export function commit_transport(raw: RawRequest, uploadAsset: UploadAsset): SyncTransport {
  return {
    query: (mutation, context) =>
      with_stage('query', async (): Promise<QueryAnswer> => {
        const mutationId = check_cloud_id(mutation.mutationId, 'mutation');
        const answer = await raw('GET', `/mutations/${mutationId}`, undefined, context);
        if (answer.status === 404) return { status: 'not_found' };
        if (answer.status !== 200) cloud_failure_reason(answer);
        const body = body_of(answer);
        if (body.operation !== 'commit_manifest') throw new Error('Mutation kind mismatch');
        return { status: 'committed', receipt: { mutationId, revision: check_cloud_revision(body.resultId) } };
      }),
    commit: (mutation, context) => with_stage('commit', () => commit(raw, uploadAsset, mutation, context)),
  };
}

async function commit(raw: RawRequest, uploadAsset: UploadAsset, mutation: PendingMutation, context: CloudOperationContext) {
  const canvasId = check_cloud_id(mutation.canvasId, 'canvas');
  const project = mutation.snapshot.project;
  const assets = await map_limited(assetIdsOf(project), MEDIA_UPLOADS_AT_ONCE, (id) => uploadAsset(id, context));
  context.assertCurrent();
  const manifest = {
    syncProtocolVersion: SYNC_PROTOCOL_VERSION,
    contentSchemaVersion: CONTENT_SCHEMA_VERSION,
    canvasId,
    project,
    assets: assets.map(({ localAssetId, assetId, bytes }) => ({ localAssetId, assetId, bytes })),
  };
  const body = { mutationId: mutation.mutationId, baseRevision: mutation.baseRevision, manifest };
  const answer = await raw('POST', `/canvases/${canvasId}/commits`, body, context, undefined, mutation.baseRevision);
  if (answer.status < 200 || answer.status > 299) cloud_failure_reason(answer);
  return { mutationId: mutation.mutationId, revision: check_cloud_revision(body_of(answer).revision) };
}
