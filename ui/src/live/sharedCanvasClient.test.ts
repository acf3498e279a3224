// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { SharedCanvasClient, check_shared_snapshot, shared_uploads_key } from './sharedCanvasClient';
import { LIVE_CANVAS, canvas } from './testing/liveFixtures';

const TOKEN = 'S'.repeat(43);
const BASE = `/api/cloud/v1/shared/${TOKEN}`;

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

function service(answer: (sent: Sent) => { status?: number; body?: unknown }) {
  const sent: Sent[] = [];
  const fetcher = (async (url: string, init: RequestInit) => {
    const entry = { url, method: init.method ?? 'GET', headers: init.headers as Record<string, string>, body: init.body };
    sent.push(entry);
    const { status = 200, body = {} } = answer(entry);
    return new Response(JSON.stringify(body), { status });
  }) as unknown as typeof fetch;
  return { sent, fetcher };
}

function memory() {
  const map = new Map<string, string>();
  return { map, getItem: (key: string) => map.get(key) ?? null, setItem: (key: string, value: string) => void map.set(key, value) };
}

const snapshot = (fields: Record<string, unknown> = {}) => ({
  manifest: { canvasId: LIVE_CANVAS, project: canvas([]), assets: [] },
  role: 'editor',
  live: true,
  viewerAccountId: 'acc',
  baseRevision: 'r1',
  seq: 4,
  generation: 0,
  ...fields,
});

function file(bytes: number, name: string): Blob & { name: string } {
  return Object.assign(new Blob([new Uint8Array(bytes)]), { name });
}

let counter = 0;
const ids = () => `id-${++counter}`;

describe('the shared snapshot', () => {
  it.each([
    ['a project of another id', snapshot({ manifest: { canvasId: 'other', project: canvas([]), assets: [] } })],
    ['no project', snapshot({ manifest: { canvasId: LIVE_CANVAS, assets: [] } })],
    ['assets not a list', snapshot({ manifest: { canvasId: LIVE_CANVAS, project: canvas([]), assets: null } })],
    ['an unknown role', snapshot({ role: 'admin' })],
  ])('refuses %s', (_name, answer) => {
    expect(() => check_shared_snapshot(answer)).toThrow('Invalid shared canvas');
  });

  it('refuses a token that is none before any request', () => {
    expect(() => new SharedCanvasClient('../x')).toThrow('Invalid share');
  });

  it('remembers the bindings for the media addresses', async () => {
    const binding = { localAssetId: 'p.png', assetId: 'a/b', bytes: 3 };
    const { fetcher } = service(() => ({ body: snapshot({ manifest: { canvasId: LIVE_CANVAS, project: canvas([]), assets: [binding] } }) }));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher });
    await client.snapshot();
    expect(client.assetUrl('p.png')).toBe(`${BASE}/assets/a%2Fb`);
    expect(client.assetUrl('q.png')).toBe('');
  });

  it('a failed request carries its status and code', async () => {
    const { fetcher, sent } = service(() => ({ status: 410, body: { code: 'share_revoked' } }));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher });
    await expect(client.snapshot()).rejects.toMatchObject({ message: 'Sharing request failed', status: 410, code: 'share_revoked' });
    expect(sent[0]!.headers).toEqual({ Accept: 'application/json' });
  });
});

describe('shared uploads', () => {
  it.each([
    ['50,000,001 bytes', 50_000_001, 'clip.png', 'Invalid upload size'],
    ['an empty file', 0, 'clip.png', 'Invalid upload size'],
    ['a script', 10, 'run.js', 'Unsupported media'],
    ['no extension', 10, 'picture', 'Unsupported media'],
  ])('refuses %s before any request', async (_name, bytes, name, message) => {
    const { fetcher, sent } = service(() => ({}));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher, storage: memory() });
    await expect(client.upload(file(bytes, name), 'acc')).rejects.toThrow(message);
    expect(sent).toEqual([]);
  });

  it('sends 8 MiB parts with their digests, completes, and records the binding', async () => {
    const { fetcher, sent } = service((entry) => (entry.url.endsWith('/uploads') ? { body: { uploadId: 'up-1' } } : {}));
    const storage = memory();
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher, storage, newId: ids });
    const binding = await client.upload(file(8_388_608 + 5, 'Clip.MP4'), 'acc');
    expect(sent.map((entry) => `${entry.method} ${entry.url.slice(BASE.length)}`)).toEqual([
      'POST /uploads',
      'PUT /uploads/up-1/parts/1',
      'PUT /uploads/up-1/parts/2',
      'POST /uploads/up-1/complete',
    ]);
    expect(JSON.parse(sent[0]!.body as string)).toEqual({ mutationId: expect.any(String), bytes: 8_388_613 });
    expect(sent[0]!.headers).toMatchObject({ 'X-Plumweft-CSRF': '1', 'X-Plumweft-Account': 'acc', 'Content-Type': 'application/json' });
    expect(sent[1]!.headers).toMatchObject({ 'X-Plumweft-CSRF': '1', 'X-Plumweft-Account': 'acc', 'X-Content-SHA256': expect.stringMatching(/^[0-9a-f]{64}$/), 'Content-Type': 'application/octet-stream' });
    expect((sent[2]!.body as Uint8Array).byteLength).toBe(5);
    expect(binding).toMatchObject({ assetId: 'up-1', bytes: 8_388_613 });
    expect(binding.localAssetId).toMatch(/\.mp4$/);
    expect(JSON.parse(storage.map.get(shared_uploads_key('acc', TOKEN))!)).toEqual({ [binding.localAssetId]: binding });
  });

  it('cancels the upload on the service when a part fails', async () => {
    const { fetcher, sent } = service((entry) => {
      if (entry.url.endsWith('/uploads')) return { body: { uploadId: 'up-2' } };
      if (entry.method === 'PUT') return { status: 507, body: { code: 'quota_exceeded' } };
      return {};
    });
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher, storage: memory() });
    await expect(client.upload(file(10, 'a.png'), 'acc')).rejects.toMatchObject({ message: 'Upload failed', status: 507, code: 'quota_exceeded' });
    expect(sent.at(-1)).toMatchObject({ method: 'DELETE', url: `${BASE}/uploads/up-2` });
  });
});

describe('the shared live adapter', () => {
  it('tells the page of a lost access, and of a visitor who became a viewer', async () => {
    let role = 'editor';
    let status = 200;
    const { fetcher } = service(() => ({ status, body: snapshot({ role }) }));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher, storage: memory(), sleep: async () => undefined });
    const first = await client.snapshot();
    let lost = 0;
    const api = client.api('acc', first, () => (lost += 1));
    expect(await api.open('r1', new AbortController().signal)).toBe(first);
    expect(await api.wait(4, new AbortController().signal)).toEqual({ seq: 4, generation: 0 });
    role = 'viewer';
    await expect(api.wait(4, new AbortController().signal)).rejects.toMatchObject({ message: 'Read only', status: 403 });
    expect(lost).toBe(1);
    status = 404;
    await expect(api.changes(4, new AbortController().signal)).rejects.toMatchObject({ status: 404 });
    expect(lost).toBe(2);
    status = 500;
    await expect(api.changes(4, new AbortController().signal)).rejects.toMatchObject({ status: 500 });
    expect(lost).toBe(2);
  });

  it('answers uploads from this page, then from the uploads record, else blocks the draft with 422', async () => {
    const storage = memory();
    const stored = { localAssetId: 'old.png', assetId: 'up-9', bytes: 4 };
    storage.map.set(shared_uploads_key('acc', TOKEN), JSON.stringify({ 'old.png': stored }));
    const { fetcher } = service(() => ({ body: snapshot() }));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher, storage });
    const api = client.api('acc', await client.snapshot(), () => undefined);
    expect(await api.upload('old.png')).toEqual(stored);
    await expect(api.upload('gone.png')).rejects.toMatchObject({ message: 'Missing uploaded media', status: 422 });
  });
});
