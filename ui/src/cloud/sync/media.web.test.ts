// @vitest-environment node
// Node's own Blob survives the store's structured clone; the page's does in a browser.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { AssetTestService, TEST_ACCOUNT as A, file_bytes, idb_put, open_account_database, sha256_of, test_context } from './assetTestService';

const ORIGIN = 'https://cloud.test';
const PART = 8_388_608;

let media: typeof import('./media');
let operation: typeof import('../operation');
let bridge: typeof import('../../frame/bridge/workspaceBridge');
let service: AssetTestService;
let database: IDBDatabase;

const put = (store: string, key: string, value: unknown) => idb_put(database, store, key, value);

function all_transfers(): Promise<Record<string, unknown>> {
  return new Promise((resolve) => {
    const transaction = database.transaction('transfers', 'readonly');
    const store = transaction.objectStore('transfers');
    const keys = store.getAllKeys();
    const values = store.getAll();
    transaction.oncomplete = () =>
      resolve(Object.fromEntries((keys.result as string[]).map((key, index) => [key, values.result[index]])));
  });
}

const context = (signal?: AbortSignal) => test_context(operation, signal);

function uploader() {
  return new media.MediaTransfer({
    client: { raw: service.raw },
    fetch: service.fetch as typeof fetch,
    webOrigin: ORIGIN,
    now: () => service.nowSeconds * 1000,
  });
}

async function store_file(id: string, data: Uint8Array) {
  await put('assets', id, new Blob([data as BlobPart], { type: 'image/png' }));
}

beforeEach(async () => {
  vi.resetModules();
  media = await import('./media');
  operation = await import('../operation');
  bridge = await import('../../frame/bridge/workspaceBridge');
  service = new AssetTestService();
  database = await open_account_database(new IDBFactory());
  const handle = { database, saveWorkspace: async () => undefined, close: () => undefined };
  bridge.set_web_scope_services({ open_outbox: async () => handle, load_workspace: async () => null });
  await bridge.select_workspace({ accountId: A, assertCurrent: () => undefined }, 'cloud');
});

const puts = () => service.requests(/^PUT /);
const reservations = () => service.requests(/^POST \/assets\/uploads$/);

describe('uploading a media file in the web edition', () => {
  it('sends a file of exactly 50,000,000 bytes as six parts with their headers and completes it', async () => {
    const data = file_bytes(50_000_000);
    await store_file('p.png', data);
    const binding = await uploader().uploadAsset('p.png', context());

    const asset = service.assets.get(binding.assetId);
    expect(binding).toEqual({ localAssetId: 'p.png', assetId: expect.any(String), bytes: 50_000_000 });
    expect(asset && sha256_of(asset.data)).toBe(sha256_of(data));
    expect(puts().map((request) => request.path)).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => `/assets/uploads/${service.uploads.keys().next().value}/parts/${n}`),
    );
    expect([...service.uploads.values()][0]?.parts.get(6)?.bytes).toBe(8_056_960);
    const first = puts()[0];
    expect(first?.headers).toEqual({
      'X-Plumweft-CSRF': '1',
      'X-Content-SHA256': sha256_of(data.subarray(0, PART)),
      'Content-Type': 'application/octet-stream',
    });
    expect(first?.init).toMatchObject({ credentials: 'same-origin', redirect: 'error' });
    const records = Object.values(await all_transfers());
    expect(records).toEqual([
      { mutationId: expect.any(String), bytes: 50_000_000, uploadId: expect.any(String), assetId: binding.assetId, complete: true },
    ]);
  });

  it.each([
    ['50,000,001 bytes', 50_000_001],
    ['an empty file', 0],
  ])('refuses %s with invalid_upload_size before any request', async (_name, size) => {
    await store_file('big.png', new Uint8Array(size));
    await expect(uploader().uploadAsset('big.png', context())).rejects.toMatchObject({
      message: 'Cloud upload exceeds 50 MB',
      code: 'invalid_upload_size',
      stage: 'asset_prepare',
    });
    expect(service.log).toEqual([]);
  });

  it('ends as cancelled, not as a network failure to retry, when the operation stops during a part', async () => {
    await store_file('p.png', file_bytes(PART + 1));
    const controller = new AbortController();
    service.override(/^PUT /, () => {
      controller.abort();
      return Promise.reject(new DOMException('aborted', 'AbortError'));
    });
    const failure = await uploader().uploadAsset('p.png', context(controller.signal)).catch((error: unknown) => error);
    expect(failure).toMatchObject({ name: 'AbortError', message: 'Cancelled: operation stopped' });
    expect(failure).not.toHaveProperty('reason');
    expect(puts()).toHaveLength(1);
  });

  it('refuses a file missing from the account store', async () => {
    await expect(uploader().uploadAsset('gone.png', context())).rejects.toThrow('Cloud source asset is unavailable');
  });

  it('resumes an upload cut off after two of four parts with the same reservation, sending only the rest', async () => {
    const data = file_bytes(3 * PART + 1);
    await store_file('v.webm', data);
    service.override(/^PUT .*\/parts\/3$/, () => Promise.reject(new TypeError('connection reset')));
    await expect(uploader().uploadAsset('v.webm', context())).rejects.toMatchObject({
      reason: 'retryable',
      fault: 'network',
      stage: 'asset_part',
    });
    const cut = puts().length;

    const binding = await uploader().uploadAsset('v.webm', context());
    expect(reservations()).toHaveLength(1);
    expect(puts().slice(cut).map((request) => request.path.split('/').pop())).toEqual(['3', '4']);
    expect(sha256_of(service.assets.get(binding.assetId)?.data as Uint8Array)).toBe(sha256_of(data));
  });

  // What the reservation check answers after the first attempt stopped before completion.
  it.each<[string, (upload: { state: string; expiresAt: number }) => void, number | null, boolean]>([
    ['410', () => undefined, 410, false],
    ['404', () => undefined, 404, false],
    ['an aborted state', (upload) => (upload.state = 'aborted'), null, false],
    ['an expired open state', (upload) => (upload.expiresAt = 1_700_000_000), null, false],
    ['an open state still valid', () => undefined, null, true],
    ['an expired completing state', (upload) => ((upload.state = 'completing'), (upload.expiresAt = 1)), null, true],
  ])('a reservation answered with %s is reused only while it is usable', async (_name, change, status, reused) => {
    await store_file('p.png', file_bytes(PART + 5));
    service.override(/^POST .*\/complete$/, () => ({ status: 503, body: { code: 'unavailable' } }));
    await expect(uploader().uploadAsset('p.png', context())).rejects.toMatchObject({ reason: 'retryable', stage: 'asset_complete' });
    const [first] = [...service.uploads.values()];
    change(first as { state: string; expiresAt: number });
    if (status !== null) service.override(/^GET \/assets\/uploads\//, () => ({ status, body: { code: 'upload_gone' } }));
    const puts_before = puts().length;

    await uploader().uploadAsset('p.png', context());
    const posted = reservations().map((request) => (request.body as { mutationId: string }).mutationId);
    if (reused) {
      expect(posted).toHaveLength(1);
      // Both parts are on the server already (or the upload is finishing): none is sent again.
      expect(puts().length).toBe(puts_before);
    } else {
      expect(posted).toHaveLength(2);
      expect(posted[1]).not.toBe(posted[0]);
      expect(puts().length).toBe(puts_before + 2);
    }
  });

  it('reuses a completed upload while its asset exists and starts over once it is gone', async () => {
    await store_file('p.png', file_bytes(100));
    const first = await uploader().uploadAsset('p.png', context());
    await expect(uploader().uploadAsset('p.png', context())).resolves.toEqual(first);
    expect(reservations()).toHaveLength(1);

    service.assets.delete(first.assetId);
    const second = await uploader().uploadAsset('p.png', context());
    expect(second.assetId).not.toBe(first.assetId);
    expect(reservations()).toHaveLength(2);
  });

  it('gives an edited file a new transfer key, so a new upload starts', async () => {
    await store_file('p.png', file_bytes(100, 1));
    await uploader().uploadAsset('p.png', context());
    await store_file('p.png', file_bytes(100, 2));
    await uploader().uploadAsset('p.png', context());
    const keys = Object.keys(await all_transfers());
    expect(keys).toHaveLength(2);
    expect(keys.every((key) => /^asset:p\.png:[a-f0-9]{64}$/.test(key))).toBe(true);
    expect(reservations()).toHaveLength(2);
  });

  it('refuses a stored record of another size under the key', async () => {
    await store_file('p.png', file_bytes(100));
    const prepared = (await uploader().prepareAsset('p.png', context())) as { key: string };
    await put('transfers', prepared.key, { mutationId: 'm1', bytes: 99 });
    await expect(uploader().uploadAsset('p.png', context())).rejects.toMatchObject({
      message: 'Asset identity changed',
      stage: 'asset_prepare',
    });
  });

  it('refuses a completion that names another asset or size, and does not mark the record complete', async () => {
    await store_file('p.png', file_bytes(100));
    service.override(/^POST .*\/complete$/, () => ({ status: 200, body: { assetId: 'asset-9999', bytes: 100 } }));
    await expect(uploader().uploadAsset('p.png', context())).rejects.toMatchObject({
      message: 'Asset completion mismatch',
      stage: 'asset_complete',
    });
    expect(Object.values(await all_transfers())[0]).not.toHaveProperty('complete');
  });

  it.each<[string, RegExp, () => unknown, Record<string, unknown>]>([
    ['a full quota on the reservation', /^POST \/assets\/uploads$/, () => ({ status: 413, body: { code: 'quota_exceeded' } }),
      { reason: 'quota_exceeded', stage: 'asset_reserve', status: 413 }],
    ['a busy part', /^PUT /, () => Response.json({ code: 'part_busy' }, { status: 429 }),
      { reason: 'retryable', stage: 'asset_part', code: 'part_busy' }],
    ['a part answer that is not JSON', /^PUT /, () => new Response('<html>', { status: 502 }),
      { reason: 'retryable', stage: 'asset_part', fault: 'invalid_response' }],
    ['a signed-out session on a part', /^PUT /, () => Response.json({ code: 'session_expired' }, { status: 401 }),
      { reason: 'needs_login', stage: 'asset_part' }],
    ['a lost parts listing', /^GET \/assets\/uploads\//, () => ({ status: 500, body: {} }),
      { reason: 'retryable', stage: 'asset_part' }],
  ])('sorts %s by its failure reason and stage', async (_name, route, answer, failure) => {
    await store_file('p.png', file_bytes(100));
    service.override(route, answer as never);
    await expect(uploader().uploadAsset('p.png', context())).rejects.toMatchObject(failure);
  });
});
