// Brings one media file of the account's cloud workspace up to the cloud service as an asset,
// in steps that each leave a transfer record, so an interrupted upload picks up where it was.

import { IS_DESKTOP } from '../../frame/bridge/transport';
import { media_epoch } from '../../frame/bridge/workspaceBridge';
import {
  check_cloud_id,
  cloud_failure_reason,
  invoke_cloud_command,
  with_stage,
  type CloudOperationContext,
} from '../operation';
import {
  PART_BYTES,
  TransferError,
  UPLOAD_LIMIT_BYTES,
  account_database,
  as_record,
  assert_account_workspace,
  clean_parts,
  digest_parts,
  fetch_bytes,
  follows_division,
  part_start,
  read_stored_asset,
  sha256_hex,
  type AssetBinding,
  type PartEntry,
  type TransferOptions,
} from './transferShared';

export interface TransferRecord {
  mutationId: string;
  bytes: number;
  uploadId?: string;
  assetId?: string;
  complete?: true;
}

export interface PreparedAsset {
  info: { bytes: number; parts: PartEntry[] };
  // Web edition: the file itself, which the parts are cut from.
  blob?: Blob;
  key: string;
  state: TransferRecord;
}

interface UploadAnswer {
  uploadId: string;
  assetId: string;
  state?: unknown;
}

const SOURCE_UNAVAILABLE = 'Cloud source asset is unavailable';
const SIZE_REFUSED = 'Cloud upload exceeds 50 MB';
const FINISHED_STATES = new Set(['complete', 'completing']);

export function check_upload_size(bytes: unknown): number {
  if (!Number.isSafeInteger(bytes) || (bytes as number) < 1 || (bytes as number) > UPLOAD_LIMIT_BYTES) {
    throw new TransferError(SIZE_REFUSED, 'invalid_upload_size');
  }
  return bytes as number;
}

function fresh_record(bytes: number): TransferRecord {
  return { mutationId: crypto.randomUUID(), bytes };
}

// Anything under the key that is not a record of ours counts as none.
function stored_record(value: unknown): TransferRecord | null {
  const record = as_record(value);
  if (typeof record.mutationId !== 'string' || typeof record.bytes !== 'number') return null;
  return record as unknown as TransferRecord;
}

function is_finished(binding: PreparedAsset | AssetBinding): binding is AssetBinding {
  return 'assetId' in binding;
}

// One transaction on the "transfers" store; its result counts only while the context holds.
function idb_request<T>(
  database: IDBDatabase,
  mode: IDBTransactionMode,
  run: (store: IDBObjectStore) => IDBRequest<T> | void,
  context: CloudOperationContext,
): Promise<T | undefined> {
  return new Promise((resolve, reject) => {
    const transaction = database.transaction('transfers', mode);
    let result: T | undefined;
    const request = run(transaction.objectStore('transfers'));
    if (request) request.onsuccess = () => (result = request.result);
    transaction.oncomplete = () => {
      try {
        context.assertCurrent();
        resolve(result);
      } catch (error) {
        reject(error);
      }
    };
    transaction.onabort = () => reject(transaction.error ?? new Error('Outbox transaction was aborted'));
  });
}

export class MediaTransfer {
  constructor(private readonly options: TransferOptions) {}

  private now(): number {
    return (this.options.now ?? Date.now)();
  }

  // Reads the record under the key, or writes the value and answers it.
  async transfer(key: string, context: CloudOperationContext, value?: unknown): Promise<unknown> {
    if (IS_DESKTOP) {
      if (value !== undefined) {
        await invoke_cloud_command('cloud_transfer_put', { key, value }, context);
        context.assertCurrent();
        return value;
      }
      const stored = await invoke_cloud_command('cloud_transfer_get', { key }, context);
      context.assertCurrent();
      return stored ?? null;
    }
    const database = account_database(this.options);
    if (value !== undefined) {
      await idb_request(database, 'readwrite', (store) => void store.put(value, key), context);
      return value;
    }
    return (await idb_request(database, 'readonly', (store) => store.get(key), context)) ?? null;
  }

  async prepareAsset(localAssetId: string, context: CloudOperationContext): Promise<PreparedAsset | AssetBinding> {
    assert_account_workspace(context);
    const { bytes, parts, blob } = IS_DESKTOP
      ? await this.describe_native(localAssetId, context)
      : await this.describe_stored(localAssetId, context);
    const key = `asset:${localAssetId}:${await sha256_hex(new TextEncoder().encode(JSON.stringify(parts)))}`;
    let record = stored_record(await this.transfer(key, context)) ?? fresh_record(bytes);
    if (record.bytes !== bytes) throw new Error('Asset identity changed');
    if (record.complete === true && typeof record.assetId === 'string') {
      const assetId = check_cloud_id(record.assetId, 'asset');
      const answer = await this.options.client.raw('GET', `/assets/${assetId}`, undefined, context);
      if (answer.status === 200 && as_record(answer.body).bytes === bytes) return { localAssetId, assetId, bytes };
      if (answer.status !== 404 && answer.status !== 410) cloud_failure_reason(answer);
      record = fresh_record(bytes);
    }
    await this.transfer(key, context, record);
    return blob ? { info: { bytes, parts }, blob, key, state: record } : { info: { bytes, parts }, key, state: record };
  }

  private async describe_native(localAssetId: string, context: CloudOperationContext) {
    const answer = as_record(await invoke_cloud_command('cloud_asset_info', { assetId: localAssetId, source: 'cloud' }, context));
    const bytes = check_upload_size(answer.bytes);
    const parts = Array.isArray(answer.parts) ? answer.parts : [];
    if (!follows_division(bytes, parts)) throw new Error('Invalid asset part');
    return { bytes, parts: clean_parts(parts), blob: undefined };
  }

  private async describe_stored(localAssetId: string, context: CloudOperationContext) {
    const epoch = media_epoch();
    const database = account_database(this.options);
    const file = await read_stored_asset(database, localAssetId).catch(() => undefined);
    context.assertCurrent();
    if (!(file instanceof Blob) || media_epoch() !== epoch) throw new Error(SOURCE_UNAVAILABLE);
    const bytes = check_upload_size(file.size);
    const parts = await digest_parts(file, () => context.assertCurrent());
    return { bytes, parts, blob: file };
  }

  async uploadAsset(localAssetId: string, context: CloudOperationContext): Promise<AssetBinding> {
    const prepared = await with_stage('asset_prepare', () => this.prepareAsset(localAssetId, context));
    if (is_finished(prepared)) return prepared;
    const { record, upload } = await with_stage('asset_reserve', () => this.reserve(prepared, context));
    const uploadId = record.uploadId as string;
    if (!FINISHED_STATES.has(upload.state as string)) {
      await with_stage('asset_part', () => this.send_parts(localAssetId, uploadId, prepared, context));
    }
    return with_stage('asset_complete', async () => {
      const answer = as_record(await this.request('POST', `/assets/uploads/${uploadId}/complete`, {}, context));
      if (answer.assetId !== record.assetId || answer.bytes !== record.bytes) throw new Error('Asset completion mismatch');
      await this.transfer(prepared.key, context, { ...record, complete: true });
      return { localAssetId, assetId: record.assetId as string, bytes: record.bytes };
    });
  }

  private async request(method: 'GET' | 'POST', path: string, body: unknown, context: CloudOperationContext): Promise<unknown> {
    const answer = await this.options.client.raw(method, path, body, context);
    if (answer.status < 200 || answer.status > 299) cloud_failure_reason(answer);
    return answer.body;
  }

  // A reservation still open (or already finishing) is used again; an expired, aborted or
  // forgotten one is replaced by a new one under a new mutation id.
  private async reserve(
    prepared: PreparedAsset,
    context: CloudOperationContext,
  ): Promise<{ record: TransferRecord; upload: UploadAnswer }> {
    let record = prepared.state;
    if (record.uploadId !== undefined) {
      const uploadId = check_cloud_id(record.uploadId, 'upload');
      const answer = await this.options.client.raw('GET', `/assets/uploads/${uploadId}`, undefined, context);
      const upload = as_record(answer.body);
      if (answer.status === 200 && this.reusable(upload)) {
        return { record, upload: { uploadId, assetId: check_cloud_id(record.assetId, 'asset'), state: upload.state } };
      }
      if (answer.status !== 200 && answer.status !== 404 && answer.status !== 410) cloud_failure_reason(answer);
      record = fresh_record(record.bytes);
      await this.transfer(prepared.key, context, record);
    }
    const body = { mutationId: record.mutationId, bytes: record.bytes };
    const reserved = as_record(await this.request('POST', '/assets/uploads', body, context));
    const upload: UploadAnswer = {
      uploadId: check_cloud_id(reserved.uploadId, 'upload'),
      assetId: check_cloud_id(reserved.assetId, 'asset'),
      state: reserved.state,
    };
    record = { mutationId: record.mutationId, bytes: record.bytes, uploadId: upload.uploadId, assetId: upload.assetId };
    await this.transfer(prepared.key, context, record);
    return { record, upload };
  }

  private reusable(upload: Record<string, unknown>): boolean {
    if (typeof upload.state !== 'string' || upload.state === 'aborted') return false;
    if (FINISHED_STATES.has(upload.state)) return true;
    return typeof upload.expiresAt === 'number' && upload.expiresAt > this.now() / 1000;
  }

  private async send_parts(
    localAssetId: string,
    uploadId: string,
    prepared: PreparedAsset,
    context: CloudOperationContext,
  ): Promise<void> {
    const listed = as_record(await this.request('GET', `/assets/uploads/${uploadId}`, undefined, context)).parts;
    const held = new Set(
      (Array.isArray(listed) ? listed : []).map((entry) => {
        const part = as_record(entry);
        return `${String(part.partNumber)}:${String(part.bytes)}:${String(part.sha256)}`;
      }),
    );
    for (const part of prepared.info.parts) {
      context.assertCurrent();
      if (held.has(`${part.partNumber}:${part.bytes}:${part.sha256}`)) continue;
      if (IS_DESKTOP) {
        await invoke_cloud_command(
          'cloud_asset_upload_part',
          { assetId: localAssetId, source: 'cloud', uploadId, partNumber: part.partNumber, sha256: part.sha256 },
          context,
        );
      } else {
        await this.put_part(uploadId, part, prepared.blob as Blob, context);
      }
    }
  }

  private async put_part(uploadId: string, part: PartEntry, file: Blob, context: CloudOperationContext): Promise<void> {
    const start = part_start(part.partNumber);
    await fetch_bytes(
      this.options,
      `/assets/uploads/${uploadId}/parts/${part.partNumber}`,
      {
        method: 'PUT',
        headers: {
          'X-Plumweft-CSRF': '1',
          'X-Content-SHA256': part.sha256,
          'Content-Type': 'application/octet-stream',
        },
        body: file.slice(start, start + Math.min(part.bytes, PART_BYTES)),
      },
      context,
    );
  }
}
