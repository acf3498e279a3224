// @vitest-environment node
// Node's own Blob survives the store's structured clone; the page's does in a browser.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../../model/types';
import { describe_cloud_canvas } from '../canvasDescription';
import { picture, workspaceNamed } from '../../storage/testing/documents';
import {
  AssetTestService,
  TEST_ACCOUNT as A,
  file_bytes,
  idb_get,
  idb_put,
  open_account_database,
  sha256_of,
  test_context,
} from './assetTestService';

const ORIGIN = 'https://cloud.test';
const CANVAS = 'canvas-1';
const PART = 8_388_608;

let download: typeof import('./download');
let operation: typeof import('../operation');
let bridge: typeof import('../../frame/bridge/workspaceBridge');
let downloads: typeof import('../../storage/assetDownloads');
let facade: typeof import('../../storage/storageFacade');
let service: AssetTestService;
let database: IDBDatabase;
let states: Map<string, unknown>;
let outbox: { adopt: ReturnType<typeof vi.fn>; resolveConflict: ReturnType<typeof vi.fn> };
const prepareWebVersions = vi.fn();

const put = (key: string, value: unknown) => idb_put(database, 'assets', key, value);
const stored = (key: string) => idb_get(database, 'assets', key);

const context = (signal?: AbortSignal) => test_context(operation, signal);

function receiver() {
  return new download.CanvasDownload({
    client: { raw: service.raw, getCanvasState: async (canvasId) => states.get(canvasId) as never },
    fetch: service.fetch as typeof fetch,
    webOrigin: ORIGIN,
  });
}

function project_with(assetIds: string[]): Project {
  const items = assetIds.map((assetId, index) => picture(`i${index}`, assetId));
  return { ...workspaceNamed('remote', items).projects[0], id: CANVAS } as Project;
}

// A server canvas whose media are the given files, under their local names.
function publish(files: Record<string, Uint8Array>, { etag = '"rev-7"' as string | null, extra = {} } = {}) {
  const assets = Object.entries(files).map(([localAssetId, data]) => ({
    localAssetId,
    assetId: service.add_asset(data),
    bytes: data.length,
  }));
  const project = project_with(Object.keys(files));
  const body = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId: CANVAS, project, assets, ...extra };
  service.manifests.set(CANVAS, { body, etag });
  return { project, assets };
}

async function bytes_of(value: unknown): Promise<Uint8Array> {
  return new Uint8Array(await (value as Blob).arrayBuffer());
}

beforeEach(async () => {
  vi.resetModules();
  prepareWebVersions.mockReset();
  vi.doMock('../../board/webPictureVersions', () => ({ prepareWebVersions }));
  download = await import('./download');
  operation = await import('../operation');
  bridge = await import('../../frame/bridge/workspaceBridge');
  downloads = await import('../../storage/assetDownloads');
  facade = await import('../../storage/storageFacade');
  service = new AssetTestService();
  states = new Map();
  database = await open_account_database(new IDBFactory());
  outbox = { adopt: vi.fn(async () => ({})), resolveConflict: vi.fn(async () => ({})) };
  const handle = { database, saveWorkspace: async () => undefined, close: () => undefined, ...outbox };
  bridge.set_web_scope_services({ open_outbox: async () => handle, load_workspace: async () => null });
  await bridge.select_workspace({ accountId: A, assertCurrent: () => undefined }, 'cloud');
});

const ranges = () => service.requests(/^GET \/assets\/[^/]+\/download$/).map((request) => request.headers?.Range);

describe('downloading a canvas in the web edition', () => {
  it('fetches every part by its exact range, stores the files typed by name and adopts the canvas', async () => {
    const video = file_bytes(PART + 1, 3);
    const { project } = publish({ 'v.webm': video, 'p.png': file_bytes(10, 4) });

    const adopted = { schemaVersion: 3, activeProjectId: CANVAS, projects: [project] };
    outbox.adopt.mockResolvedValueOnce(adopted);
    const received = await receiver().downloadCanvas(CANVAS, context(), { open: true, without: 'default-1' });
    // What the adoption stored, for the reload to show without reading it back.
    expect(received).toEqual({ canvasId: CANVAS, project, revision: 'rev-7', workspace: { workspace: adopted, assetsDir: '', recovered: false, backupAvailable: false } });
    // Files come side by side; the parts of one file in order.
    expect([...ranges()].sort()).toEqual([`bytes=0-${PART - 1}`, `bytes=${PART}-${PART}`, 'bytes=0-9'].sort());
    expect(ranges().indexOf(`bytes=0-${PART - 1}`)).toBeLessThan(ranges().indexOf(`bytes=${PART}-${PART}`));
    expect(service.requests(/download$/)[0]?.init).toMatchObject({ credentials: 'same-origin', redirect: 'error', cache: 'no-store' });
    const file = await stored('v.webm');
    expect((file as Blob).type).toBe('video/webm');
    expect(sha256_of(await bytes_of(file))).toBe(sha256_of(video));
    expect(outbox.adopt).toHaveBeenCalledWith(project, 'rev-7', expect.anything(), { open: true, without: 'default-1' }, expect.any(Promise));
    // The description made while the files came is the one the outbox would make itself.
    expect(await outbox.adopt.mock.calls[0]![4]).toEqual(await describe_cloud_canvas(project));
    expect(facade.assetUrl('v.webm')).toMatch(/^blob:/);
    // The picture's scaled versions are started from its page address; the video has none.
    expect(prepareWebVersions.mock.calls).toEqual([['p.png', facade.assetUrl('p.png')]]);
  });

  it('registers each running download under its local name until it settles', async () => {
    publish({ 'p.png': file_bytes(10) });
    let seen: unknown;
    service.override(/download$/, () => {
      seen = downloads.pendingAssetDownload('p.png');
      return undefined;
    });
    await receiver().downloadCanvas(CANVAS, context());
    expect(seen).toBeInstanceOf(Promise);
    expect(downloads.pendingAssetDownload('p.png')).toBeUndefined();
  });

  it('refuses a canvas with a pending local change before asking the service, and changes nothing', async () => {
    publish({ 'p.png': file_bytes(10) });
    states.set(CANVAS, { pending: { mutationId: 'm1' }, blocked: null });
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toMatchObject({
      message: 'conflict_pending',
      code: 'conflict_pending',
    });
    expect(service.log).toEqual([]);
    expect(await stored('p.png')).toBeUndefined();
  });

  it.each<[string, unknown]>([
    ['no outbox row', undefined],
    ['a conflict without a pending change', { pending: null, blocked: 'conflict' }],
    ['a pending change blocked by remote deletion', { pending: { mutationId: 'm1' }, blocked: 'remote_deleted' }],
  ])('resolving refuses %s', async (_name, state) => {
    states.set(CANVAS, state);
    await expect(receiver().resolveConflict(CANVAS, context())).rejects.toThrow('Only a confirmed conflict can be resolved');
  });

  it('resolves a confirmed conflict through the outbox once the media are in', async () => {
    const { project } = publish({ 'p.png': file_bytes(10) });
    states.set(CANVAS, { pending: { mutationId: 'm1' }, blocked: 'conflict' });
    await receiver().resolveConflict(CANVAS, context());
    expect(outbox.resolveConflict).toHaveBeenCalledWith(project, 'rev-7', expect.anything(), true, expect.any(Promise));
    expect(outbox.adopt).not.toHaveBeenCalled();
  });

  it.each<[string, () => void, string]>([
    ['a manifest answer without an ETag', () => publish({}, { etag: null }), 'Invalid cloud revision'],
    ['a weak ETag', () => publish({}, { etag: 'W/"rev-7"' }), 'Invalid cloud revision'],
    ['another protocol version', () => publish({}, { extra: { syncProtocolVersion: 2 } }), 'Invalid manifest'],
    ['another canvas', () => publish({}, { extra: { canvasId: 'canvas-2' } }), 'Invalid manifest'],
    ['a media file listed twice', () => {
      const { assets } = publish({ 'p.png': file_bytes(10) });
      publish({ 'p.png': file_bytes(10) }, { extra: { assets: [...assets, ...assets] } });
    }, 'Invalid asset bindings'],
    ['a media file without a binding', () => {
      const { project } = publish({ 'p.png': file_bytes(10) });
      publish({}, { extra: { project: { ...project, items: [...project.items, picture('more', 'q.png')] } } });
    }, 'Invalid asset bindings'],
    ['a binding the canvas does not use', () => {
      const { assets } = publish({ 'p.png': file_bytes(10) });
      publish({}, { extra: { assets } });
    }, 'Invalid asset bindings'],
    ['a link that is not http or https, by the document rule’s own text', () => {
      const { project, assets } = publish({ 'p.png': file_bytes(10) });
      const link = { id: 'l1', type: 'link', title: 'x', x: 0, y: 0, width: 10, height: 10, url: 'javascript:alert(1)' };
      publish({ 'p.png': file_bytes(10) }, { extra: { assets, project: { ...project, items: [...project.items, link] } } });
    }, '网页仅支持 http 或 https 链接'],
  ])('refuses %s before any media request', async (_name, arrange, message) => {
    arrange();
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow(message);
    expect(service.requests(/^GET \/assets\//)).toEqual([]);
    expect(outbox.adopt).not.toHaveBeenCalled();
  });

  it('sorts a removed canvas by its failure reason', async () => {
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toMatchObject({ reason: 'remote_deleted', status: 404 });
  });

  it.each<[string, (start: number, end: number, data: Uint8Array) => Response, string]>([
    ['a 200 with the whole file', (_s, _e, data) => new Response(data as BlobPart), 'Invalid download range'],
    ['another total in Content-Range', (s, e, data) => part_answer(data, s, e, `bytes ${s}-${e}/${data.length + 1}`), 'Invalid download range'],
    ['a changed byte', (s, e, data) => {
      const bad = data.slice(s, e + 1);
      bad[0] = (bad[0] as number) ^ 1;
      return part_answer(bad, s, e);
    }, 'Download checksum mismatch'],
    ['one byte too many', (s, e, data) => part_answer(new Uint8Array([...data.slice(s, e + 1), 0]), s, e), 'Download checksum mismatch'],
    ['one byte too few', (s, e, data) => part_answer(data.slice(s, e), s, e), 'Download checksum mismatch'],
    // Framed by the part's length, the answer is taken whole by the browser.
    ['a changed byte under the part\'s length', (s, e, data) => {
      const bad = data.slice(s, e + 1);
      bad[3] = (bad[3] as number) ^ 1;
      return part_answer(bad, s, e, undefined, e - s + 1);
    }, 'Download checksum mismatch'],
    ['one byte too many under the part\'s length', (s, e, data) => part_answer(new Uint8Array([...data.slice(s, e + 1), 0]), s, e, undefined, e - s + 1), 'Download checksum mismatch'],
  ])('refuses a part answered with %s, storing nothing and leaving the canvas as it was', async (_name, answer, message) => {
    const data = file_bytes(20);
    publish({ 'p.png': data });
    service.override(/download$/, (request) => {
      const [, s, e] = /bytes=(\d+)-(\d+)/.exec(request.headers?.Range ?? '') ?? [];
      return answer(Number(s), Number(e), data);
    });
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow(message);
    expect(await stored('p.png')).toBeUndefined();
    expect(outbox.adopt).not.toHaveBeenCalled();
  });

  it('stops at the first file that fails its check: its failure is the answer, nothing after it is stored', async () => {
    const data = file_bytes(20);
    publish({ 'a.png': data, 'b.png': file_bytes(30, 2), 'c.png': file_bytes(40, 3) });
    const changed = data.slice();
    changed[0] = (changed[0] as number) ^ 1;
    service.override(/download$/, () => part_answer(changed, 0, 19));
    // The next file's request, made while the first one is checked, fails as well.
    service.override(/download$/, () => Response.json({ code: 'unavailable' }, { status: 503 }));
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow('Download checksum mismatch');
    for (const name of ['a.png', 'b.png', 'c.png']) expect(await stored(name)).toBeUndefined();
    expect(ranges()).toHaveLength(2);
    expect(outbox.adopt).not.toHaveBeenCalled();
  });

  it("makes the pictures' versions once the files stop coming, those stored before a failure included", async () => {
    publish({ 'a.png': file_bytes(20), 'b.png': file_bytes(30, 2), 'c.png': file_bytes(40, 3), 'd.png': file_bytes(50, 4) });
    const versionsAtRequest: number[] = [];
    service.override(/download$/, () => {
      versionsAtRequest.push(prepareWebVersions.mock.calls.length);
      return undefined;
    }, 3);
    service.override(/download$/, () => Response.json({ code: 'unavailable' }, { status: 503 }));
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toMatchObject({ reason: 'retryable' });
    // By the third request the first file is stored: its versions wait all the same.
    expect(versionsAtRequest).toEqual([0, 0, 0]);
    expect(prepareWebVersions.mock.calls.map(([id]) => id)).toEqual(['a.png', 'b.png', 'c.png']);
  });

  it('passes a busy download on as retryable', async () => {
    publish({ 'p.png': file_bytes(20) });
    service.override(/download$/, () => Response.json({ code: 'unavailable' }, { status: 503 }));
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toMatchObject({ reason: 'retryable', status: 503 });
  });

  it('refuses a descriptor whose size differs from the binding', async () => {
    const { assets } = publish({ 'p.png': file_bytes(20) });
    publish({}, { extra: { assets: [{ ...assets[0], bytes: 21 }], project: project_with(['p.png']) } });
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow('Asset descriptor mismatch');
  });

  it.each<[string, () => unknown, string | null]>([
    ['the same file', () => new Blob([file_bytes(20) as BlobPart]), null],
    ['another file of the same size', () => new Blob([file_bytes(20, 9) as BlobPart]), 'asset_collision'],
    ['something that is no file', () => 'text', 'Invalid existing cloud asset'],
  ])('keeps an existing entry holding %s', async (_name, existing, message) => {
    publish({ 'p.png': file_bytes(20) });
    const before = existing();
    await put('p.png', before);
    const run = receiver().downloadCanvas(CANVAS, context());
    if (message) await expect(run).rejects.toThrow(message);
    else await run;
    const after = await stored('p.png');
    if (before instanceof Blob) expect(await bytes_of(after)).toEqual(await bytes_of(before));
    else expect(after).toBe(before);
  });

  it.each<[string, Uint8Array, string | null]>([
    ['a matching local copy is used without a part request', file_bytes(20), null],
    ['a local copy that differs is a collision', file_bytes(20, 9), 'asset_collision'],
  ])('with reuse, %s', async (_name, local, message) => {
    const { assets } = publish({ 'p.png': file_bytes(20) });
    await put('p.png', new Blob([local as BlobPart]));
    const run = receiver().receiveAsset(assets[0] as never, context(), true);
    if (message) await expect(run).rejects.toThrow(message);
    else await run;
    expect(ranges()).toEqual([]);
  });

  it('rolls the store back when the operation stops while the file is written', async () => {
    publish({ 'p.png': file_bytes(20) });
    const controller = new AbortController();
    service.override(/download$/, (request) => {
      queueMicrotask(() => queueMicrotask(() => controller.abort()));
      return service.fetch(`${ORIGIN}/api/cloud/v1${request.path}`, { headers: request.headers });
    });
    await expect(receiver().downloadCanvas(CANVAS, context(controller.signal))).rejects.toThrow();
    expect(await stored('p.png')).toBeUndefined();
    expect(outbox.adopt).not.toHaveBeenCalled();
  });

  it('aborts the store transaction when the operation stops while the file is written', async () => {
    publish({ 'p.png': file_bytes(20) });
    const controller = new AbortController();
    // The account database, except that opening the write of the media file stops the operation.
    const watched = new Proxy(database, {
      get(target, key) {
        if (key !== 'transaction') return Reflect.get(target, key, target);
        return (stores: string, mode?: IDBTransactionMode) => {
          const transaction = target.transaction(stores, mode);
          if (mode === 'readwrite') controller.abort();
          return transaction;
        };
      },
    });
    const stopping = new download.CanvasDownload({
      client: { raw: service.raw, getCanvasState: async () => null },
      fetch: service.fetch as typeof fetch,
      webOrigin: ORIGIN,
      outbox: () => ({ database: watched, saveWorkspace: async () => undefined, close: () => undefined, ...outbox }) as never,
    });
    await expect(stopping.downloadCanvas(CANVAS, context(controller.signal))).rejects.toThrow('Download cancelled');
    expect(await stored('p.png')).toBeUndefined();
    expect(outbox.adopt).not.toHaveBeenCalled();
  });
});

function part_answer(body: Uint8Array, start: number, end: number, range = `bytes ${start}-${end}/20`, length?: number): Response {
  const headers: Record<string, string> = { 'Content-Range': range };
  if (length !== undefined) headers['Content-Length'] = String(length);
  return new Response(body as BlobPart, { status: 206, headers });
}
