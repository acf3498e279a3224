// Brings a server canvas down: its manifest, every media file it names, and last the outbox
// step that makes it this device's copy, so a download that fails part-way changes nothing.

import { IS_DESKTOP } from '../../frame/bridge/transport';
import { browser_outbox_store, type WebOutboxHandle } from '../../frame/bridge/workspaceBridge';
import { arrivingCanvasRefusal, isValidProject } from '../../model/document';
import { assetIdsOf, isAssetId, mimeOf } from '../../model/mediaItems';
import type { Project, Workspace } from '../../model/types';
import { registerAssetDownload } from '../../storage/assetDownloads';
import { ACCOUNT_STORAGE_UNAVAILABLE } from '../../storage/browserStore';
import { prepareWebVersions } from '../../board/webPictureVersions';
import { assetUrl, desktopWorkspaceLoad, preloadAssetUrl, rememberAssetUrl, type WorkspaceLoad } from '../../storage/storageFacade';
import {
  check_cloud_id,
  check_cloud_revision,
  cloud_failure_reason,
  invoke_cloud_command,
  type CloudOperationContext,
} from '../operation';
import {
  DOWNLOAD_LIMIT_BYTES,
  TransferError,
  account_database,
  as_record,
  assert_account_workspace,
  digest_parts,
  fetch_bytes,
  follows_division,
  part_start,
  read_stored_asset,
  type AssetBinding,
  type PartEntry,
  type TransferClient,
  type TransferOptions,
} from './transferShared';
import { digest_part } from './partDigests';
import { describe_received_canvas } from './canvasDescriptions';
import type { AdoptPlacement, DescriptionSnapshot } from './records';

// The outbox record of a canvas as far as the download reads it.
export interface CanvasStateView {
  pending?: unknown;
  blocked?: unknown;
}

export interface DownloadClient extends TransferClient {
  getCanvasState(canvasId: string, context: CloudOperationContext): Promise<CanvasStateView | null | undefined>;
}

// The account's browser outbox with the two transitions a received canvas ends in.
export interface WebCanvasOutbox extends WebOutboxHandle {
  adopt(project: Project, revision: string, context: CloudOperationContext, placement?: AdoptPlacement, ahead?: Promise<DescriptionSnapshot>): Promise<Workspace>;
  resolveConflict(project: Project, revision: string, context: CloudOperationContext, keepLocal?: boolean, ahead?: Promise<DescriptionSnapshot>): Promise<Workspace>;
}

export interface DownloadOptions extends TransferOptions {
  client: DownloadClient;
  outbox?: () => WebCanvasOutbox | null;
}

export interface ReceivedCanvas {
  canvasId: string;
  project: Project;
  revision: string;
  /** The account's workspace as the adoption stored it: a reload takes it as it is, without
   *  reading the whole document back and checking it once more. */
  workspace: WorkspaceLoad;
}

interface AssetDescriptor {
  assetId: string;
  bytes: number;
  parts: PartEntry[];
}

interface FetchedFile {
  file: Blob;
  descriptor: AssetDescriptor;
}

// A file's parts as they came, each being hashed meanwhile.
interface ReceivedParts {
  descriptor: AssetDescriptor;
  parts: { blob: Blob; sha256: Promise<string> }[];
}

const ETAG_REVISION = /^"([a-zA-Z0-9_-]{1,128})"$/;
const INVALID_MANIFEST = 'Invalid manifest';
const INVALID_BINDINGS = 'Invalid asset bindings';
const DESCRIPTOR_MISMATCH = 'Asset descriptor mismatch';
const CHECKSUM_MISMATCH = 'Download checksum mismatch';

function asset_collision(): TransferError {
  return new TransferError('asset_collision', 'asset_collision');
}

function manifest_project(manifest: Record<string, unknown>, canvasId: string): Project {
  const project = manifest.project;
  if (
    manifest.syncProtocolVersion !== 1 ||
    manifest.contentSchemaVersion !== 3 ||
    manifest.canvasId !== canvasId ||
    !isValidProject(project) ||
    project.id !== canvasId ||
    !Array.isArray(manifest.assets)
  ) {
    throw new Error(INVALID_MANIFEST);
  }
  const refusal = arrivingCanvasRefusal(project);
  if (refusal !== null) throw new Error(refusal);
  return project;
}

// Exactly one binding per media file of the canvas, none for anything else.
function manifest_bindings(assets: unknown[], project: Project): AssetBinding[] {
  const used = new Set(assetIdsOf(project));
  const seen = new Set<string>();
  const bindings = assets.map((entry) => {
    const binding = as_record(entry);
    const { localAssetId } = binding;
    if (typeof localAssetId !== 'string' || seen.has(localAssetId) || !used.has(localAssetId)) throw new Error(INVALID_BINDINGS);
    seen.add(localAssetId);
    return binding as unknown as AssetBinding;
  });
  if (bindings.length !== used.size) throw new Error(INVALID_BINDINGS);
  return bindings;
}

function parse_descriptor(body: unknown): AssetDescriptor {
  const descriptor = as_record(body);
  const { bytes, parts } = descriptor;
  if (
    typeof descriptor.assetId !== 'string' ||
    !Number.isSafeInteger(bytes) ||
    (bytes as number) < 1 ||
    (bytes as number) > DOWNLOAD_LIMIT_BYTES ||
    !Array.isArray(parts)
  ) {
    throw new Error('Invalid asset descriptor');
  }
  if (!follows_division(bytes as number, parts)) throw new Error('Invalid asset part');
  return { assetId: descriptor.assetId, bytes: bytes as number, parts };
}

// Reads at most `limit` bytes, so an answer longer than its part is never held whole. An answer
// framed by its length, unencoded, is taken whole by the browser: it cannot run longer than
// that length, and its bytes never pass through the page.
async function read_part(response: Response, limit: number): Promise<Blob> {
  const encoding = response.headers.get('Content-Encoding');
  if (response.headers.get('Content-Length') === String(limit) && (encoding === null || encoding === 'identity')) {
    const whole = await response.blob();
    if (whole.size !== limit) throw new Error(CHECKSUM_MISMATCH);
    return whole;
  }
  return new Blob([await read_bounded(response, limit)]);
}

async function read_bounded(response: Response, limit: number): Promise<Uint8Array<ArrayBuffer>> {
  const whole = new Uint8Array(new ArrayBuffer(limit));
  let size = 0;
  if (response.body) {
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (size + value.byteLength > limit) {
        await reader.cancel().catch(() => undefined);
        throw new Error(CHECKSUM_MISMATCH);
      }
      whole.set(value, size);
      size += value.byteLength;
    }
  }
  if (size !== limit) throw new Error(CHECKSUM_MISMATCH);
  return whole;
}

async function matches_descriptor(
  file: Blob,
  descriptor: AssetDescriptor,
  context: CloudOperationContext,
): Promise<boolean> {
  if (file.size !== descriptor.bytes) return false;
  const parts = await digest_parts(file, () => context.assertCurrent());
  return parts.every((part, index) => part.sha256 === descriptor.parts[index]?.sha256);
}

// Puts the file unless one is stored already, in one transaction that an abort of the
// context rolls back; answers the file that was there before, if any.
function store_once(database: IDBDatabase, localAssetId: string, file: Blob, context: CloudOperationContext): Promise<Blob | null> {
  return new Promise((resolve, reject) => {
    const transaction = database.transaction('assets', 'readwrite');
    const store = transaction.objectStore('assets');
    let existing: Blob | null = null;
    let failure: unknown = null;
    const cancel = () => {
      try {
        transaction.abort();
      } catch {
        // Already finished: the completion handler decides.
      }
    };
    const request = store.get(localAssetId);
    // Only once its request is placed: an aborted transaction takes no more requests.
    if (context.signal.aborted) cancel();
    else context.signal.addEventListener('abort', cancel, { once: true });
    request.onsuccess = () => {
      const found: unknown = request.result;
      if (found === undefined) {
        store.put(file, localAssetId);
      } else if (found instanceof Blob) {
        existing = found;
      } else {
        failure = new Error('Invalid existing cloud asset');
        cancel();
      }
    };
    transaction.oncomplete = () => {
      context.signal.removeEventListener('abort', cancel);
      resolve(existing);
    };
    transaction.onabort = () => {
      context.signal.removeEventListener('abort', cancel);
      const own = context.signal.aborted ? null : transaction.error;
      reject(failure ?? own ?? new Error('Download cancelled'));
    };
  });
}

// A received picture's scaled versions are made in the background, as an imported one's are,
// so a board opened on it does not wait for them.
function prepare_versions(localAssetId: string): void {
  const file = assetUrl(localAssetId);
  if (file.startsWith('blob:') && (mimeOf(localAssetId) ?? '').startsWith('image/')) prepareWebVersions(localAssetId, file);
}

export class CanvasDownload {
  constructor(private readonly options: DownloadOptions) {}

  // The placement is part of the adoption's one write, so the reload that shows the canvas
  // has nothing left to save.
  downloadCanvas(canvasId: string, context: CloudOperationContext, placement: AdoptPlacement = {}): Promise<ReceivedCanvas> {
    return this.receiveCanvas(canvasId, context, false, true, placement);
  }

  // keepLocal false: the local version holds nothing of the user's and is dropped.
  resolveConflict(canvasId: string, context: CloudOperationContext, keepLocal = true): Promise<ReceivedCanvas> {
    return this.receiveCanvas(canvasId, context, true, keepLocal);
  }

  async receiveCanvas(
    canvasId: string,
    context: CloudOperationContext,
    resolve: boolean,
    keepLocal = true,
    placement: AdoptPlacement = {},
  ): Promise<ReceivedCanvas> {
    assert_account_workspace(context);
    check_cloud_id(canvasId, 'canvas');
    const state = await this.options.client.getCanvasState(canvasId, context);
    const pending = state?.pending !== undefined && state?.pending !== null;
    if (resolve && !(state?.blocked === 'conflict' && pending)) throw new Error('Only a confirmed conflict can be resolved');
    if (!resolve && pending) throw new TransferError('conflict_pending', 'conflict_pending');

    const answer = await this.options.client.raw('GET', `/canvases/${canvasId}/manifest`, undefined, context);
    if (answer.status !== 200) cloud_failure_reason(answer);
    const revision = check_cloud_revision(ETAG_REVISION.exec(answer.etag ?? '')?.[1] ?? '');
    const manifest = as_record(answer.body);
    const project = manifest_project(manifest, canvasId);
    const bindings = manifest_bindings(manifest.assets as unknown[], project);
    // The adoption's (or resolution's) description is made while the files come, not after
    // the last one. The project is this download's own: nothing changes it before it is taken.
    const described = IS_DESKTOP ? undefined : describe_received_canvas(project);
    // Awaited by the adoption; a failed download leaves it unheard.
    described?.catch(() => undefined);

    await this.receiveFiles(bindings, context);

    let workspace: WorkspaceLoad;
    if (IS_DESKTOP) {
      const command = resolve ? 'cloud_outbox_resolve_conflict' : 'cloud_outbox_adopt';
      const answer = await invoke_cloud_command(command, { canvasId, project, revision, ...(resolve && !keepLocal ? { keepLocal } : {}) }, context);
      context.assertCurrent();
      workspace = desktopWorkspaceLoad(answer);
    } else {
      const outbox = this.web_outbox();
      const stored = await (resolve ? outbox.resolveConflict(project, revision, context, keepLocal, described) : outbox.adopt(project, revision, context, placement, described));
      // The account's workspace keeps no backups in the browser.
      workspace = { workspace: stored, assetsDir: '', recovered: false, backupAvailable: false };
    }
    context.assertCurrent();
    return { canvasId, project, revision, workspace };
  }

  // Registered while it runs, so the media address and reads of this file wait for it.
  receiveAsset(binding: AssetBinding, context: CloudOperationContext, reuseLocal: boolean): Promise<void> {
    const run = this.fetch_asset(binding, context, reuseLocal);
    if (typeof binding.localAssetId === 'string') registerAssetDownload(binding.localAssetId, run);
    return run;
  }

  // One file comes down at a time. In the browser the file before is checked and stored
  // meanwhile (at most one is behind), so the network is not idle while its digests are made
  // and the store commits. The first failure, in the canvas's order, is the one answered.
  // The pictures' versions are made once the files stop coming: decoding them meanwhile
  // takes the page from the files still to come.
  private async receiveFiles(bindings: readonly AssetBinding[], context: CloudOperationContext): Promise<void> {
    if (IS_DESKTOP) {
      for (const binding of bindings) await this.receiveAsset(binding, context, false);
      return;
    }
    const stored: string[] = [];
    try {
      await this.receive_web_files(bindings, context, stored);
    } finally {
      for (const localAssetId of stored) prepare_versions(localAssetId);
    }
  }

  private async receive_web_files(bindings: readonly AssetBinding[], context: CloudOperationContext, kept: string[]): Promise<void> {
    let behind: Promise<void> = Promise.resolve();
    for (const binding of bindings) {
      const before = behind;
      const received = this.receive_web_file(binding, context);
      const stored = received.then(async (parts) => {
        const file = await this.checked_file(binding, parts, context);
        await before;
        await this.store_web_file(binding, file, context);
        kept.push(binding.localAssetId);
      });
      if (typeof binding.localAssetId === 'string') registerAssetDownload(binding.localAssetId, stored);
      // Awaited below, or by the next round; a failure meanwhile is not left unheard.
      stored.catch(() => undefined);
      try {
        await received;
      } catch (error) {
        await before;
        throw error;
      }
      await before;
      behind = stored;
    }
    await behind;
  }

  private web_outbox(): WebCanvasOutbox {
    const outbox = this.options.outbox ? this.options.outbox() : (browser_outbox_store() as WebCanvasOutbox | null);
    if (!outbox) throw new Error(ACCOUNT_STORAGE_UNAVAILABLE);
    return outbox;
  }

  private async fetch_asset(binding: AssetBinding, context: CloudOperationContext, reuseLocal: boolean): Promise<void> {
    const assetId = check_cloud_id(binding.assetId, 'asset');
    context.assertCurrent();
    if (IS_DESKTOP) {
      const answer = as_record(
        await invoke_cloud_command('cloud_asset_download', { localAssetId: binding.localAssetId, assetId }, context),
      );
      if (answer.id !== binding.localAssetId || answer.bytes !== binding.bytes) throw new Error(DESCRIPTOR_MISMATCH);
      return;
    }
    const descriptor = await this.describe_asset(assetId, binding, context);
    const database = account_database(this.options);

    if (reuseLocal) {
      let local: unknown;
      try {
        local = await read_stored_asset(database, binding.localAssetId);
      } catch {
        context.assertCurrent();
      }
      if (local instanceof Blob) {
        if (!(await matches_descriptor(local, descriptor, context))) throw asset_collision();
        await preloadAssetUrl(binding.localAssetId);
        prepare_versions(binding.localAssetId);
        return;
      }
    }

    await this.store_web_file(binding, await this.fetch_parts(assetId, descriptor, binding, context), context);
    prepare_versions(binding.localAssetId);
  }

  private async describe_asset(assetId: string, binding: AssetBinding, context: CloudOperationContext): Promise<AssetDescriptor> {
    const described = await this.options.client.raw('GET', `/assets/${assetId}`, undefined, context);
    if (described.status < 200 || described.status > 299) cloud_failure_reason(described);
    const descriptor = parse_descriptor(described.body);
    if (descriptor.assetId !== assetId || descriptor.bytes !== binding.bytes) throw new Error(DESCRIPTOR_MISMATCH);
    return descriptor;
  }

  // The file of a canvas being received in the browser, its parts fetched; checked after.
  private async receive_web_file(binding: AssetBinding, context: CloudOperationContext): Promise<ReceivedParts> {
    const assetId = check_cloud_id(binding.assetId, 'asset');
    context.assertCurrent();
    return this.receive_parts(assetId, await this.describe_asset(assetId, binding, context), context);
  }

  private async fetch_parts(assetId: string, descriptor: AssetDescriptor, binding: AssetBinding, context: CloudOperationContext): Promise<FetchedFile> {
    return this.checked_file(binding, await this.receive_parts(assetId, descriptor, context), context);
  }

  // Each part is hashed as soon as it is in, while the next one comes.
  private async receive_parts(assetId: string, descriptor: AssetDescriptor, context: CloudOperationContext): Promise<ReceivedParts> {
    const parts: ReceivedParts['parts'] = [];
    try {
      for (const part of descriptor.parts) {
        const blob = await this.fetch_part(assetId, part, descriptor.bytes, context);
        parts.push({ blob, sha256: digest_part(blob) });
      }
    } finally {
      for (const part of parts) part.sha256.catch(() => undefined);
    }
    return { descriptor, parts };
  }

  private async checked_file(binding: AssetBinding, received: ReceivedParts, context: CloudOperationContext): Promise<FetchedFile> {
    const { descriptor } = received;
    const digests = await Promise.all(received.parts.map((part) => part.sha256));
    if (digests.some((sha256, index) => sha256 !== descriptor.parts[index]!.sha256)) throw new Error(CHECKSUM_MISMATCH);
    context.assertCurrent();
    const { localAssetId } = binding;
    const file = new Blob(received.parts.map((part) => part.blob), { type: mimeOf(localAssetId) ?? 'application/octet-stream' });
    if (!isAssetId(localAssetId) || file.size < 1 || file.size > DOWNLOAD_LIMIT_BYTES) throw new Error('Invalid cloud asset');
    return { file, descriptor };
  }

  private async store_web_file(binding: AssetBinding, fetched: FetchedFile, context: CloudOperationContext): Promise<void> {
    const { localAssetId } = binding;
    const { file, descriptor } = fetched;
    const database = account_database(this.options);
    const existing = await store_once(database, localAssetId, file, context);
    context.assertCurrent();
    if (existing && !(await matches_descriptor(existing, descriptor, context))) throw asset_collision();
    // The file just stored is in hand: its address needs no read of the store.
    if (existing === null) rememberAssetUrl(localAssetId, file);
    else await preloadAssetUrl(localAssetId);
  }

  private async fetch_part(
    assetId: string,
    part: PartEntry,
    total: number,
    context: CloudOperationContext,
  ): Promise<Blob> {
    const start = part_start(part.partNumber);
    const end = start + part.bytes - 1;
    const response = await fetch_bytes(
      this.options,
      `/assets/${assetId}/download`,
      { method: 'GET', headers: { Range: `bytes=${start}-${end}` }, cache: 'no-store' },
      context,
    );
    if (response.status !== 206 || response.headers.get('Content-Range') !== `bytes ${start}-${end}/${total}`) {
      await response.body?.cancel().catch(() => undefined);
      throw new Error('Invalid download range');
    }
    const bytes = await read_part(response, part.bytes);
    context.assertCurrent();
    return bytes;
  }
}
