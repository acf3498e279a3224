// The shared-canvas page's way to the service: the share token's own routes, the snapshot
// checked before it is shown, media uploaded in parts under the viewer's account, and the
// live API adapter the live session runs on. Answers are read with the cloud transport's
// size limit, and a lost access (401, 403, 404, 410) is reported before the failure.

import { read_limited_text } from '../cloud/cloudClient';
import { check_share_token } from '../cloud/sharing/sharingSettings';
import { PART_BYTES, sha256_hex } from '../cloud/sync/transferShared';
import { isValidProject } from '../model/document';
import type { Project } from '../model/types';
import type { LiveCommitPayload } from './journal';
import type { LiveAssetBinding } from './ops';
import type { LiveApi, LiveChange } from './session';

export const SHARED_UPLOAD_LIMIT = 50_000_000;
export const SHARED_WAIT_MS = 1_500;
const MEDIA_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'bmp', 'avif', 'webp', 'mp4', 'm4v', 'mov', 'webm', 'ogv', 'mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'flac', 'opus']);
const LOST = new Set([401, 403, 404, 410]);

export type SharedRole = 'viewer' | 'editor' | 'owner';

export interface SharedSnapshot {
  manifest: { canvasId: string; project: Project; assets: LiveAssetBinding[] };
  role: SharedRole;
  live: boolean;
  viewerAccountId?: string;
  baseRevision: string;
  seq: number;
  generation: number;
}

export interface SharedClientOptions {
  fetch?: typeof fetch;
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  newId?: () => string;
  sleep?: (ms: number, signal?: AbortSignal) => Promise<void>;
}

function failure(message: string, status?: number, code?: unknown): Error {
  return Object.assign(new Error(message), {
    ...(status !== undefined ? { status } : {}),
    ...(typeof code === 'string' ? { code } : {}),
  });
}

async function read_limited_json(response: Response): Promise<unknown> {
  const text = response.body === null ? '' : await read_limited_text(response);
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function check_shared_snapshot(value: unknown): SharedSnapshot {
  const body = is_record(value) ? value : {};
  const manifest = is_record(body.manifest) ? body.manifest : {};
  const { project, canvasId, assets } = manifest;
  const roleOk = body.role === 'viewer' || body.role === 'editor' || body.role === 'owner';
  if (!isValidProject(project) || project.id !== canvasId || !Array.isArray(assets) || !roleOk) throw new Error('Invalid shared canvas');
  const count = (field: unknown) => (Number.isSafeInteger(field) && (field as number) >= 0 ? (field as number) : 0);
  return {
    manifest: { canvasId: canvasId as string, project, assets: assets as LiveAssetBinding[] },
    role: body.role as SharedRole,
    live: body.live !== false,
    ...(typeof body.viewerAccountId === 'string' ? { viewerAccountId: body.viewerAccountId } : {}),
    baseRevision: typeof body.baseRevision === 'string' ? body.baseRevision : '',
    seq: count(body.seq),
    generation: count(body.generation),
  };
}

function extension_of(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function abortable_sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new DOMException('Aborted', 'AbortError'));
      return;
    }
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener(
      'abort',
      () => {
        clearTimeout(timer);
        reject(new DOMException('Aborted', 'AbortError'));
      },
      { once: true },
    );
  });
}

export function shared_uploads_key(viewer: string, token: string): string {
  return `plumweft-shared-uploads:${viewer}:${token}`;
}

export class SharedCanvasClient {
  readonly token: string;
  readonly base: string;
  private readonly fetcher: typeof fetch;
  private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  private readonly newId: () => string;
  private readonly sleep: (ms: number, signal?: AbortSignal) => Promise<void>;
  private readonly bindings = new Map<string, LiveAssetBinding>();
  private viewer: string | null = null;

  constructor(token: string, options: SharedClientOptions = {}) {
    this.token = check_share_token(token);
    this.base = `/api/cloud/v1/shared/${this.token}`;
    this.fetcher = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.storage = options.storage ?? (typeof localStorage === 'undefined' ? null : localStorage);
    this.newId = options.newId ?? (() => crypto.randomUUID());
    this.sleep = options.sleep ?? abortable_sleep;
  }

  private headers(method: string, extra: Record<string, string> = {}): Record<string, string> {
    const headers: Record<string, string> = { Accept: 'application/json', ...extra };
    if (this.viewer !== null) headers['X-Plumweft-Account'] = this.viewer;
    if (method !== 'GET') {
      headers['X-Plumweft-CSRF'] = '1';
      headers['Content-Type'] ??= 'application/json';
    }
    return headers;
  }

  async request(path: string, method = 'GET', body?: unknown, signal?: AbortSignal): Promise<unknown> {
    const response = await this.fetcher(`${this.base}${path}`, {
      method,
      headers: this.headers(method),
      credentials: 'same-origin',
      cache: 'no-store',
      redirect: 'error',
      ...(signal ? { signal } : {}),
      ...(body !== undefined ? { body: JSON.stringify(body) } : {}),
    });
    const answer = await read_limited_json(response);
    if (!response.ok) throw failure('Sharing request failed', response.status, is_record(answer) ? answer.code : undefined);
    return answer;
  }

  async snapshot(signal?: AbortSignal): Promise<SharedSnapshot> {
    const snapshot = check_shared_snapshot(await this.request('/snapshot', 'GET', undefined, signal));
    for (const binding of snapshot.manifest.assets) this.bindings.set(binding.localAssetId, binding);
    return snapshot;
  }

  assetUrl(localAssetId: string): string {
    const binding = this.bindings.get(localAssetId);
    return binding ? `${this.base}/assets/${encodeURIComponent(binding.assetId)}` : '';
  }

  async upload(file: Blob & { name?: string }, viewerAccount: string, signal?: AbortSignal): Promise<LiveAssetBinding> {
    const bytes = file.size;
    if (!Number.isSafeInteger(bytes) || bytes < 1 || bytes > SHARED_UPLOAD_LIMIT) {
      throw Object.assign(new Error('Invalid upload size'), { code: 'invalid_upload_size' });
    }
    const extension = extension_of(file.name ?? '');
    if (!MEDIA_EXTENSIONS.has(extension)) throw new Error('Unsupported media');
    this.viewer = viewerAccount;
    const reserved = await this.request('/uploads', 'POST', { mutationId: this.newId(), bytes }, signal);
    const uploadId = is_record(reserved) && typeof reserved.uploadId === 'string' ? reserved.uploadId : null;
    if (uploadId === null) throw new Error('Invalid upload');
    const path = `/uploads/${encodeURIComponent(uploadId)}`;
    try {
      for (let start = 0, part = 1; start < bytes; start += PART_BYTES, part += 1) {
        const chunk = new Uint8Array(await file.slice(start, Math.min(start + PART_BYTES, bytes)).arrayBuffer());
        const response = await this.fetcher(`${this.base}${path}/parts/${part}`, {
          method: 'PUT',
          // The service takes parts only as raw bytes, as the account's own uploads send them.
          headers: { 'X-Plumweft-CSRF': '1', 'X-Plumweft-Account': viewerAccount, 'X-Content-SHA256': await sha256_hex(chunk), 'Content-Type': 'application/octet-stream' },
          credentials: 'same-origin',
          cache: 'no-store',
          redirect: 'error',
          body: chunk,
          ...(signal ? { signal } : {}),
        });
        if (!response.ok) {
          const answer = await read_limited_json(response).catch(() => ({}));
          throw failure('Upload failed', response.status, is_record(answer) ? answer.code : undefined);
        }
      }
      await this.request(`${path}/complete`, 'POST', {}, signal);
    } catch (error) {
      await this.request(path, 'DELETE').catch(() => undefined);
      throw error;
    }
    const binding: LiveAssetBinding = { localAssetId: `${this.newId()}.${extension}`, assetId: uploadId, bytes };
    this.remember_upload(viewerAccount, binding);
    return binding;
  }

  private uploads(viewer: string): Record<string, LiveAssetBinding> {
    try {
      const value: unknown = JSON.parse(this.storage?.getItem(shared_uploads_key(viewer, this.token)) ?? '{}');
      return is_record(value) ? (value as Record<string, LiveAssetBinding>) : {};
    } catch {
      return {};
    }
  }

  private remember_upload(viewer: string, binding: LiveAssetBinding): void {
    this.bindings.set(binding.localAssetId, binding);
    const all = { ...this.uploads(viewer), [binding.localAssetId]: binding };
    try {
      this.storage?.setItem(shared_uploads_key(viewer, this.token), JSON.stringify(all));
    } catch {
      // The binding is still remembered for this page.
    }
  }

  api(viewerAccount: string, snapshot: SharedSnapshot, onLost: () => void): LiveApi {
    this.viewer = viewerAccount;
    const watched = async <T>(run: () => Promise<T>): Promise<T> => {
      try {
        return await run();
      } catch (error) {
        const status = (error as { status?: unknown } | null)?.status;
        if (typeof status === 'number' && LOST.has(status)) onLost();
        throw error;
      }
    };
    return {
      open: async () => snapshot,
      changes: (after, signal) => watched(() => this.request(`/changes?after=${after}`, 'GET', undefined, signal)) as Promise<{ seq: number; generation?: number; changes: LiveChange[] }>,
      wait: (_after, signal) =>
        watched(async () => {
          await this.sleep(SHARED_WAIT_MS, signal);
          const next = await this.snapshot(signal);
          // The watch below tells the page before the failure passes on.
          if (next.role === 'viewer') throw failure('Read only', 403);
          return { seq: next.seq, generation: next.generation };
        }),
      commit: (payload: LiveCommitPayload, signal) => watched(() => this.request('/ops', 'POST', payload, signal)) as Promise<{ seq: number }>,
      hydrate: async (binding) => {
        this.bindings.set(binding.localAssetId, binding);
      },
      upload: async (localAssetId) => {
        const known = this.bindings.get(localAssetId) ?? this.uploads(viewerAccount)[localAssetId];
        if (!known) throw failure('Missing uploaded media', 422);
        return known;
      },
    };
  }
}
