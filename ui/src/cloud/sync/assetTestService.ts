// A small in-memory stand-in for the cloud service's asset and manifest routes, for the
// transfer tests: JSON routes through `raw`, byte routes through `fetch`, every request
// logged, and any route's answer replaceable for a number of calls.

import { createHash } from 'node:crypto';
import type { ApiAnswer } from '../cloudClient';

const PART = 8_388_608;

interface StoredPart {
  partNumber: number;
  bytes: number;
  sha256: string;
  data: Uint8Array;
}

interface Upload {
  uploadId: string;
  assetId: string;
  mutationId: string;
  bytes: number;
  state: string;
  expiresAt: number;
  parts: Map<number, StoredPart>;
}

interface Asset {
  assetId: string;
  bytes: number;
  data: Uint8Array;
}

export interface LoggedRequest {
  method: string;
  path: string;
  body?: unknown;
  headers?: Record<string, string>;
  init?: RequestInit;
}

type Override = (request: LoggedRequest) => ApiAnswer | Response | Promise<ApiAnswer | Response> | undefined;

export function sha256_of(data: Uint8Array): string {
  return createHash('sha256').update(data).digest('hex');
}

// Bytes whose content depends on the seed, so two files of one size differ.
export function file_bytes(size: number, seed = 1): Uint8Array {
  const data = new Uint8Array(size);
  let value = seed * 2654435761;
  for (let index = 0; index < size; index += 4096) {
    value = (value * 1103515245 + 12345) >>> 0;
    data[index] = value & 0xff;
  }
  if (size > 0) data[size - 1] = seed & 0xff;
  return data;
}

export function descriptor_parts(data: Uint8Array) {
  const parts = [];
  for (let start = 0, number = 1; start < data.length; start += PART, number += 1) {
    const slice = data.subarray(start, Math.min(data.length, start + PART));
    parts.push({ partNumber: number, bytes: slice.length, sha256: sha256_of(slice) });
  }
  return parts;
}

export class AssetTestService {
  readonly log: LoggedRequest[] = [];
  readonly uploads = new Map<string, Upload>();
  readonly assets = new Map<string, Asset>();
  readonly manifests = new Map<string, { body: unknown; etag: string | null }>();
  nowSeconds = 1_800_000_000;
  private readonly overrides: { route: RegExp; times: number; answer: Override }[] = [];
  private counter = 0;

  private id(prefix: string): string {
    this.counter += 1;
    return `${prefix}-${String(this.counter).padStart(4, '0')}`;
  }

  // The next `times` requests whose "METHOD path" matches get this answer instead (an
  // answer of undefined lets the request through).
  override(route: RegExp, answer: Override, times = 1): void {
    this.overrides.push({ route, times, answer });
  }

  requests(pattern: RegExp): LoggedRequest[] {
    return this.log.filter((entry) => pattern.test(`${entry.method} ${entry.path}`));
  }

  add_asset(data: Uint8Array): string {
    const assetId = this.id('asset');
    this.assets.set(assetId, { assetId, bytes: data.length, data });
    return assetId;
  }

  descriptor(assetId: string) {
    const asset = this.assets.get(assetId);
    if (!asset) return undefined;
    return { assetId, bytes: asset.bytes, partBytes: PART, partCount: Math.ceil(asset.bytes / PART), parts: descriptor_parts(asset.data) };
  }

  private async overridden(request: LoggedRequest): Promise<ApiAnswer | Response | undefined> {
    const key = `${request.method} ${request.path}`;
    const entry = this.overrides.find((candidate) => candidate.times > 0 && candidate.route.test(key));
    if (!entry) return undefined;
    entry.times -= 1;
    return entry.answer(request);
  }

  raw = async (method: string, path: string, body?: unknown): Promise<ApiAnswer> => {
    const request: LoggedRequest = { method, path, body };
    this.log.push(request);
    const replaced = await this.overridden(request);
    if (replaced !== undefined) return replaced as ApiAnswer;
    return this.route(method, path, body);
  };

  private route(method: string, path: string, body: unknown): ApiAnswer {
    const missing = { status: 404, body: { code: 'not_found' } };
    let match: RegExpExecArray | null;
    if (method === 'POST' && path === '/assets/uploads') return this.reserve(body as { mutationId: string; bytes: number });
    if ((match = /^\/assets\/uploads\/([^/]+)$/.exec(path)) && method === 'GET') {
      const upload = this.uploads.get(match[1] as string);
      return upload ? { status: 200, body: this.upload_body(upload) } : missing;
    }
    if ((match = /^\/assets\/uploads\/([^/]+)\/complete$/.exec(path)) && method === 'POST') return this.complete(match[1] as string);
    if ((match = /^\/assets\/([^/]+)$/.exec(path)) && method === 'GET') {
      const descriptor = this.descriptor(match[1] as string);
      return descriptor ? { status: 200, body: descriptor } : missing;
    }
    if ((match = /^\/canvases\/([^/]+)\/manifest$/.exec(path)) && method === 'GET') {
      const manifest = this.manifests.get(match[1] as string);
      return manifest ? { status: 200, body: manifest.body, etag: manifest.etag } : { status: 404, body: { code: 'canvas_removed' } };
    }
    return missing;
  }

  private upload_body(upload: Upload) {
    return {
      uploadId: upload.uploadId,
      assetId: upload.assetId,
      state: upload.state,
      expiresAt: upload.expiresAt,
      parts: [...upload.parts.values()].map(({ partNumber, bytes, sha256 }) => ({ partNumber, bytes, sha256 })),
    };
  }

  private reserve({ mutationId, bytes }: { mutationId: string; bytes: number }): ApiAnswer {
    const known = [...this.uploads.values()].find((upload) => upload.mutationId === mutationId);
    const upload = known ?? {
      uploadId: this.id('upload'),
      assetId: this.id('asset'),
      mutationId,
      bytes,
      state: 'open',
      expiresAt: this.nowSeconds + 3600,
      parts: new Map(),
    };
    this.uploads.set(upload.uploadId, upload);
    return { status: 201, body: this.upload_body(upload) };
  }

  private complete(uploadId: string): ApiAnswer {
    const upload = this.uploads.get(uploadId);
    if (!upload) return { status: 404, body: { code: 'not_found' } };
    const parts = [...upload.parts.values()].sort((a, b) => a.partNumber - b.partNumber);
    const size = parts.reduce((sum, part) => sum + part.bytes, 0);
    if (size !== upload.bytes) return { status: 409, body: { code: 'upload_incomplete' } };
    const data = new Uint8Array(size);
    for (const part of parts) data.set(part.data, (part.partNumber - 1) * PART);
    upload.state = 'complete';
    this.assets.set(upload.assetId, { assetId: upload.assetId, bytes: size, data });
    return { status: 200, body: { assetId: upload.assetId, bytes: size } };
  }

  fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(String(input));
    const headers = Object.fromEntries(Object.entries((init.headers ?? {}) as Record<string, string>));
    const path = url.pathname.replace(/^\/api\/cloud\/v1/, '');
    const request: LoggedRequest = { method: init.method ?? 'GET', path, headers, init };
    this.log.push(request);
    const replaced = await this.overridden(request);
    if (replaced !== undefined) return replaced as Response;
    let match: RegExpExecArray | null;
    if ((match = /^\/assets\/uploads\/([^/]+)\/parts\/(\d+)$/.exec(path)) && request.method === 'PUT') {
      return this.put_part(match[1] as string, Number(match[2]), headers, init.body as Blob);
    }
    if ((match = /^\/assets\/([^/]+)\/download$/.exec(path)) && request.method === 'GET') {
      return this.ranged(match[1] as string, headers.Range ?? '');
    }
    return Response.json({ code: 'not_found' }, { status: 404 });
  };

  private async put_part(uploadId: string, partNumber: number, headers: Record<string, string>, body: Blob): Promise<Response> {
    const upload = this.uploads.get(uploadId);
    if (!upload) return Response.json({ code: 'not_found' }, { status: 404 });
    const data = new Uint8Array(await body.arrayBuffer());
    const sha256 = sha256_of(data);
    if (sha256 !== headers['X-Content-SHA256']) return Response.json({ code: 'digest_mismatch' }, { status: 422 });
    upload.parts.set(partNumber, { partNumber, bytes: data.length, sha256, data });
    return Response.json({ partNumber, bytes: data.length, sha256 });
  }

  private ranged(assetId: string, range: string): Response {
    const asset = this.assets.get(assetId);
    const match = /^bytes=(\d+)-(\d+)$/.exec(range);
    if (!asset || !match) return Response.json({ code: 'not_found' }, { status: 404 });
    const start = Number(match[1]);
    const end = Number(match[2]);
    return new Response(asset.data.slice(start, end + 1), {
      status: 206,
      headers: { 'Content-Range': `bytes ${start}-${end}/${asset.bytes}`, 'Content-Type': 'application/octet-stream' },
    });
  }
}

export const TEST_ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

// An operation context of the signed-in test account, from the test's own module instance.
export function test_context(operation: typeof import('../operation'), signal?: AbortSignal) {
  const scope = new operation.CloudSessionScope('production');
  scope.switchAccount(TEST_ACCOUNT);
  return operation.create_operation_context({
    scope,
    signedIn: () => ({ accountId: TEST_ACCOUNT, expiresAt: 2_000_000_000 }),
    viewOpen: () => true,
    nowSeconds: () => 1_800_000_000,
    signal,
  });
}

// The account's browser database with the stores the transfers use, on its own factory.
export function open_account_database(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open('account', 1);
    request.onupgradeneeded = () => {
      for (const name of ['state', 'assets', 'transfers']) request.result.createObjectStore(name);
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export function idb_put(database: IDBDatabase, store: string, key: string, value: unknown): Promise<void> {
  return new Promise((resolve, reject) => {
    const transaction = database.transaction(store, 'readwrite');
    transaction.objectStore(store).put(value, key);
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error);
  });
}

export function idb_get(database: IDBDatabase, store: string, key: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const transaction = database.transaction(store, 'readonly');
    const request = transaction.objectStore(store).get(key);
    transaction.oncomplete = () => resolve(request.result);
    transaction.onabort = () => reject(transaction.error);
  });
}
