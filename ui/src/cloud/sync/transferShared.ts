// What the media upload and the canvas download share: the client they send through, the
// account's browser store, the part division of a file and its digests.

import { assert_cloud_scope, browser_outbox_store, type WebOutboxHandle } from '../../frame/bridge/workspaceBridge';
import { ACCOUNT_STORAGE_UNAVAILABLE } from '../../storage/browserStore';
import type { ApiAnswer, ApiMethod } from '../cloudClient';
import { CloudSyncError, cloud_failure_reason, throw_if_aborted, type CloudOperationContext } from '../operation';
import { as_record } from '../../model/record';
import { sha256_hex } from '../sha256';
export { as_record, sha256_hex };

export const PART_BYTES = 8_388_608;
export const UPLOAD_LIMIT_BYTES = 50_000_000;
export const DOWNLOAD_LIMIT_BYTES = 536_870_912;

// The request transport of the cloud client, as the transfer steps use it.
export interface TransferClient {
  raw(
    method: ApiMethod,
    path: string,
    body?: unknown,
    context?: CloudOperationContext,
    signal?: AbortSignal,
    revision?: string | null,
  ): Promise<ApiAnswer>;
}

export interface TransferOptions {
  client: TransferClient;
  // Web edition: the byte requests go straight to the service with these.
  fetch?: typeof fetch;
  webOrigin?: string;
  // Web edition: the account's browser store; the bridge's open one by default.
  outbox?: () => WebOutboxHandle | null;
  // Epoch milliseconds.
  now?: () => number;
}

// A failure this side decides on, with a machine code the messages can sort by.
export class TransferError extends Error {
  readonly code: string;
  constructor(message: string, code: string) {
    super(message);
    this.name = 'TransferError';
    this.code = code;
  }
}

export interface PartEntry {
  partNumber: number;
  bytes: number;
  sha256: string;
}

export interface AssetBinding {
  localAssetId: string;
  assetId: string;
  bytes: number;
}

const DIGEST = /^[a-f0-9]{64}$/;

export function assert_account_workspace(context: CloudOperationContext): void {
  assert_cloud_scope({ accountId: context.session.accountId, assertCurrent: () => context.assertCurrent() });
}


export function account_database(options: TransferOptions): IDBDatabase {
  const store = options.outbox ? options.outbox() : browser_outbox_store();
  if (!store) throw new Error(ACCOUNT_STORAGE_UNAVAILABLE);
  return store.database;
}

// The entry of a media file in the account's "assets" store, read in its own transaction.
export function read_stored_asset(database: IDBDatabase, localAssetId: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const transaction = database.transaction('assets', 'readonly');
    const request = transaction.objectStore('assets').get(localAssetId);
    transaction.oncomplete = () => resolve(request.result);
    transaction.onabort = () => reject(transaction.error ?? new Error('Cannot read cloud outbox'));
  });
}


export function part_count(bytes: number): number {
  return Math.ceil(bytes / PART_BYTES);
}

export function part_start(partNumber: number): number {
  return (partNumber - 1) * PART_BYTES;
}

// Whether parts follow the division of a file of that size, each with a digest.
export function follows_division(bytes: number, parts: readonly unknown[]): parts is PartEntry[] {
  if (parts.length !== part_count(bytes)) return false;
  return parts.every((entry, index) => {
    const part = as_record(entry);
    return (
      part.partNumber === index + 1 &&
      part.bytes === Math.min(PART_BYTES, bytes - index * PART_BYTES) &&
      typeof part.sha256 === 'string' &&
      DIGEST.test(part.sha256)
    );
  });
}

// The part list rebuilt from its values, so the text it hashes to never depends on how the
// native writer ordered its keys.
export function clean_parts(parts: readonly PartEntry[]): PartEntry[] {
  return parts.map(({ partNumber, bytes, sha256 }) => ({ partNumber, bytes, sha256 }));
}

export async function digest_parts(file: Blob, check: () => void): Promise<PartEntry[]> {
  const parts: PartEntry[] = [];
  for (let partNumber = 1; partNumber <= part_count(file.size); partNumber += 1) {
    check();
    const start = part_start(partNumber);
    const slice = file.slice(start, Math.min(file.size, start + PART_BYTES));
    parts.push({ partNumber, bytes: slice.size, sha256: await sha256_hex(await slice.arrayBuffer()) });
  }
  return parts;
}

// A byte request to the service that bypasses the JSON transport: a thrown fetch is a network
// failure, a failed status is sorted by its JSON body.
export async function fetch_bytes(
  options: TransferOptions,
  path: string,
  init: RequestInit,
  context: CloudOperationContext,
): Promise<Response> {
  const fetcher = options.fetch ?? ((input, request) => globalThis.fetch(input, request));
  const origin = options.webOrigin ?? globalThis.location?.origin ?? '';
  let response: Response;
  try {
    response = await fetcher(`${origin}/api/cloud/v1${path}`, {
      ...init,
      credentials: 'same-origin',
      redirect: 'error',
      signal: context.signal,
    });
  } catch {
    context.assertCurrent();
    throw_if_aborted(context.signal);
    throw new CloudSyncError('retryable', { fault: 'network' });
  }
  context.assertCurrent();
  if (response.ok) return response;
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    cloud_failure_reason({ status: response.status }, 'invalid_response');
  }
  return cloud_failure_reason({ status: response.status, body });
}
