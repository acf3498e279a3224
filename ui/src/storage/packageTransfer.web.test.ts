// @vitest-environment node
// Packages in the web edition: the real codec over the real browser store (fake-indexeddb
// keeps Node's own Blob through its structured clone); only the download link is a double.
import { readFileSync } from 'node:fs';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasItem, Project } from '../model/types';

const downloads = vi.hoisted(() => ({ saved: [] as { blob: Blob; name: string }[] }));
vi.mock('./originalsExport', () => ({
  download_blob: (blob: Blob, name: string) => void downloads.saved.push({ blob, name }),
}));

const T = '2026-01-02T03:04:05.678Z';
let transfer: typeof import('./packageTransfer');
let store: typeof import('./browserStore');
let facade: typeof import('./storageFacade');
let assetDownloads: typeof import('./assetDownloads');
let codec: typeof import('../packages/canvasPackage');

beforeEach(async () => {
  vi.resetModules();
  globalThis.indexedDB = new IDBFactory();
  downloads.saved.length = 0;
  (await import('../frame/i18n/language')).set_ui_language('zh-CN');
  facade = await import('./storageFacade');
  facade.install_web_storage();
  store = await import('./browserStore');
  assetDownloads = await import('./assetDownloads');
  transfer = await import('./packageTransfer');
  codec = await import('../packages/canvasPackage');
});

afterEach(() => vi.restoreAllMocks());

function item(id: string, type: CanvasItem['type'], assetId?: string): CanvasItem {
  return { id, type, title: id, createdAt: T, x: 0, y: 0, width: 100, height: 80, ...(assetId ? { assetId } : {}) };
}

function canvas(name: string, items: CanvasItem[]): Project {
  return { id: 'c1', name, createdAt: T, updatedAt: T, viewport: { x: 0, y: 0, zoom: 1 }, items };
}

const picture = new Blob(['picture bytes'], { type: 'image/png' });
const film = new Blob(['film bytes'], { type: 'video/webm' });

async function storedKeys(): Promise<string[]> {
  const db = await store.activeBrowserDatabase();
  return new Promise((resolve, reject) => {
    const request = db.transaction('assets', 'readonly').objectStore('assets').getAllKeys();
    request.onsuccess = () => resolve(request.result.map(String));
    request.onerror = () => reject(request.error);
  });
}

describe('export in the browser', () => {
  it('downloads the package of the canvas and its stored media under the name made fit for a file', async () => {
    await store.writeBrowserRecord('assets', 'p.png', picture);
    await store.writeBrowserRecord('assets', 'f.webm', film);
    const board = canvas('a/b:c', [item('i1', 'video', 'f.webm'), item('i2', 'image', 'p.png')]);
    await expect(transfer.exportCanvasPackage(board)).resolves.toBe(true);
    expect(downloads.saved.map((d) => d.name)).toEqual(['a_b_c.pweft']);
    const { project, assets } = await codec.decodeCanvas(downloads.saved[0]!.blob);
    expect(project).toEqual(board);
    expect([...assets.keys()]).toEqual(['f.webm', 'p.png']);
    expect(await assets.get('p.png')!.text()).toBe('picture bytes');
  });

  it('fails with the media error and downloads nothing when the store lacks a media file', async () => {
    await store.writeBrowserRecord('assets', 'p.png', picture);
    const board = canvas('Board', [item('i1', 'image', 'p.png'), item('i2', 'image', 'gone.png')]);
    await expect(transfer.exportCanvasPackage(board)).rejects.toThrow('素材缺失、损坏或超出画布包大小限制。');
    expect(downloads.saved).toEqual([]);
  });

  it('waits for a media file still downloading, so the package holds it', async () => {
    let arrive!: () => void;
    const arriving = new Promise<void>((resolve) => (arrive = resolve)).then(() => store.writeBrowserRecord('assets', 'late.png', picture));
    assetDownloads.registerAssetDownload('late.png', arriving);
    const exported = transfer.exportCanvasPackage(canvas('Board', [item('i1', 'image', 'late.png')]));
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(downloads.saved).toEqual([]);
    arrive();
    await expect(exported).resolves.toBe(true);
    expect((await codec.decodeCanvas(downloads.saved[0]!.blob)).assets.size).toBe(1);
  });
});

describe('import in the browser', () => {
  async function packaged(board: Project, media: Record<string, Blob>): Promise<File> {
    const blob = await codec.encodeCanvas(board, (id) => media[id]);
    return new File([blob], 'board.pweft');
  }

  it('adds the media under fresh ids, gives each its page address and answers the renewed canvas', async () => {
    const file = await packaged(canvas('Board', [item('i1', 'image', 'p.png'), item('i2', 'video', 'f.webm'), item('i3', 'image', 'p.png')]), {
      'p.png': picture,
      'f.webm': film,
    });
    const project = (await transfer.importCanvasPackage(file))!;
    const ids = project.items.map((i) => i.assetId!);
    expect(ids[0]).toBe(ids[2]);
    expect(ids[0]).toMatch(/^[0-9a-f-]{36}\.png$/);
    expect((await storedKeys()).sort()).toEqual([ids[0], ids[1]].sort());
    expect(await ((await store.readBrowserRecord('assets', ids[1]!)) as Blob).text()).toBe('film bytes');
    expect(facade.assetUrl(ids[0]!)).toMatch(/^blob:/);
    expect(project.id).not.toBe('c1');
  });

  it('stores nothing when the store refuses one of the media: the transaction is one', async () => {
    const file = await packaged(canvas('Board', [item('i1', 'image', 'p.png'), item('i2', 'video', 'f.webm')]), {
      'p.png': picture,
      'f.webm': film,
    });
    // The second fresh id is one the store holds already: adding it aborts the transaction.
    const taken = '00000000-0000-4000-8000-000000000002';
    await store.writeBrowserRecord('assets', `${taken}.webm`, film);
    const ids = ['00000000-0000-4000-8000-000000000001', taken];
    vi.spyOn(crypto, 'randomUUID').mockImplementation(() => (ids.shift() ?? '00000000-0000-4000-8000-00000000000f') as `${string}-${string}-${string}-${string}-${string}`);
    await expect(transfer.importCanvasPackage(file)).rejects.toMatchObject({ name: 'ConstraintError' });
    expect(await storedKeys()).toEqual([`${taken}.webm`]);
  });

  it.each(['asset-unsafe.pweft', 'crc-mismatch.pweft', 'symlink.pweft'])('stores nothing of the hostile %s', async (name) => {
    const file = new File([readFileSync(new URL(`../../../testdata/packages/${name}`, import.meta.url))], name);
    await expect(transfer.importCanvasPackage(file)).rejects.toThrow(/画布包无效或版本不受支持。|素材缺失、损坏或超出画布包大小限制。/);
    expect(await storedKeys()).toEqual([]);
  });

  it('answers null without a file', async () => {
    await expect(transfer.importCanvasPackage()).resolves.toBeNull();
  });
});
