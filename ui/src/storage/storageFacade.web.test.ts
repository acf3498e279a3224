// @vitest-environment node
// Node's own Blob survives the store's structured clone; the page's does in a browser.
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../model/types';
import { nameOf, picture, workspaceNamed } from './testing/documents';

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

let facade: typeof import('./storageFacade');
let store: typeof import('./browserStore');
let bridge: typeof import('../frame/bridge/workspaceBridge');
let downloads: typeof import('./assetDownloads');

beforeEach(async () => {
  vi.resetModules();
  globalThis.indexedDB = new IDBFactory();
  facade = await import('./storageFacade');
  store = await import('./browserStore');
  bridge = await import('../frame/bridge/workspaceBridge');
  downloads = await import('./assetDownloads');
  facade.install_web_storage();
});

afterEach(() => {
  vi.restoreAllMocks();
});

const broken = (document: Workspace): Workspace => ({ ...document, activeProjectId: 'nowhere' });

describe('load in the web edition', () => {
  it('answers no document from an empty database, then the saved one with its backups', async () => {
    await expect(facade.loadWorkspaceData()).resolves.toEqual({ workspace: null, assetsDir: '', recovered: false, backupAvailable: false });
    await facade.saveWorkspaceData(workspaceNamed('first'));
    expect(await facade.loadWorkspaceData()).toMatchObject({ workspace: { projects: [{ name: 'first' }] }, backupAvailable: false });
    await facade.checkpointWorkspaceData(workspaceNamed('second'));
    expect(await facade.loadWorkspaceData()).toMatchObject({ workspace: { projects: [{ name: 'second' }] }, backupAvailable: true });
  });

  it.each<[string, unknown]>([
    ['damaged', { projects: 'lost' }],
    ['of a newer version', { ...workspaceNamed('future'), schemaVersion: 5 }],
  ])('stops at a stored document that is %s and leaves it as it was', async (_name, value) => {
    await store.writeBrowserRecord('state', 'workspace', value);
    await expect(facade.loadWorkspaceData()).rejects.toThrow('浏览器中的画布数据已损坏或版本不受支持，原数据已保留。');
    expect(await store.readBrowserRecord('state', 'workspace')).toEqual(value);
  });

  it('reads a version 1 document as version 2', async () => {
    await store.writeBrowserRecord('state', 'workspace', { ...workspaceNamed('old'), schemaVersion: 1 });
    expect((await facade.loadWorkspaceData()).workspace?.schemaVersion).toBe(2);
  });
});

describe('save and checkpoint in the web edition', () => {
  it.each([
    ['saveWorkspaceData', (document: Workspace) => facade.saveWorkspaceData(document)],
    ['checkpointWorkspaceData', (document: Workspace) => facade.checkpointWorkspaceData(document)],
  ])('%s refuses a document that fails the check and writes nothing', async (_name, write) => {
    await facade.saveWorkspaceData(workspaceNamed('kept'));
    await expect(write(broken(workspaceNamed('bad')))).rejects.toThrow('无法保存：画布数据未通过校验。');
    expect(nameOf(await store.readBrowserRecord('state', 'workspace'))).toBe('kept');
    expect(await store.readBrowserRecord('backups', 'entries')).toBeUndefined();
  });

  it('stores the normalized document', async () => {
    await facade.saveWorkspaceData({ ...workspaceNamed('n'), schemaVersion: 4 });
    expect(await store.readBrowserRecord('state', 'workspace')).toMatchObject({ schemaVersion: 2 });
  });
});

describe('backups in the web edition', () => {
  async function seed_backups(entries: unknown[]) {
    await store.writeBrowserRecord('state', 'workspace', workspaceNamed('current'));
    await store.writeBrowserRecord('backups', 'entries', entries);
  }

  it('lists the stored entries in stored order, unchecked', async () => {
    await seed_backups([
      { id: 3000, createdAt: '2026-01-01T00:00:03.000Z', workspace: workspaceNamed('three', [], 3) },
      { id: 2000, createdAt: '2026-01-01T00:00:02.000Z', workspace: { projects: 'broken' } },
      { id: 1000, createdAt: '2026-01-01T00:00:01.000Z', workspace: broken(workspaceNamed('one', [], 2)) },
    ]);
    await expect(facade.listWorkspaceBackups()).resolves.toEqual([
      { id: 3000, createdAt: '2026-01-01T00:00:03.000Z', projectCount: 3 },
      { id: 2000, createdAt: '2026-01-01T00:00:02.000Z', projectCount: 0 },
      { id: 1000, createdAt: '2026-01-01T00:00:01.000Z', projectCount: 2 },
    ]);
  });

  it('lists nothing from an empty database', async () => {
    await expect(facade.listWorkspaceBackups()).resolves.toEqual([]);
  });

  it('restores an entry, keeping the replaced document as a backup', async () => {
    await seed_backups([{ id: 1000, createdAt: 'c', workspace: workspaceNamed('old') }]);
    const restored = await facade.restoreWorkspaceBackup(1000);
    expect(nameOf(restored)).toBe('old');
    expect(nameOf(await store.readBrowserRecord('state', 'workspace'))).toBe('old');
    const entries = (await facade.listWorkspaceBackups()).map((entry) => entry.id);
    expect(entries).toHaveLength(2);
    expect(entries[1]).toBe(1000);
  });

  it.each<[string, number | string]>([
    ['an id that is not stored', 4242],
    ['an id of another type', '1000'],
    ['an entry whose document is invalid', 2000],
  ])('answers "备份不可用。" for %s and changes nothing', async (_name, id) => {
    const entries = [
      { id: 2000, createdAt: 'b', workspace: broken(workspaceNamed('bad')) },
      { id: 1000, createdAt: 'a', workspace: workspaceNamed('old') },
    ];
    await seed_backups(entries);
    await expect(facade.restoreWorkspaceBackup(id)).rejects.toThrow('备份不可用。');
    expect(nameOf(await store.readBrowserRecord('state', 'workspace'))).toBe('current');
    expect(await store.readBrowserRecord('backups', 'entries')).toEqual(entries);
  });
});

describe('media in the web edition', () => {
  const png = () => new Blob([new Uint8Array([137, 80, 78, 71])], { type: 'image/png' });
  const document = () => workspaceNamed('media', [picture('p1', 'a.png'), picture('p2', 'b.png'), picture('p3', 'a.png')]);

  it('gives object addresses to stored media after a load, and nothing to media not stored', async () => {
    await store.writeBrowserRecord('assets', 'a.png', png());
    await facade.saveWorkspaceData(document());
    expect(facade.assetUrl('a.png')).toBe('');
    await facade.loadWorkspaceData();
    expect(facade.assetUrl('a.png')).toMatch(/^blob:/);
    expect(facade.assetUrl('b.png')).toBe('');
  });

  it('revokes every address at a switch and reads them anew for the new scope', async () => {
    await store.writeBrowserRecord('assets', 'a.png', png());
    await facade.saveWorkspaceData(document());
    await facade.preloadAssetUrls(document());
    const first = facade.assetUrl('a.png');
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    await expect(bridge.select_workspace(null, 'local')).resolves.toMatchObject({ workspace: { projects: [{ name: 'media' }] } });
    expect(revoke).toHaveBeenCalledWith(first);
    expect(facade.assetUrl('a.png')).toMatch(/^blob:/);
    expect(facade.assetUrl('a.png')).not.toBe(first);
  });

  it('keeps no address read for a workspace the media caches were reset for meanwhile', async () => {
    await store.writeBrowserRecord('assets', 'a.png', png());
    const preload = facade.preloadAssetUrls(document());
    bridge.reset_media_caches();
    await preload;
    expect(facade.assetUrl('a.png')).toBe('');
  });

  it('reads a stored file, and says a missing one is not downloaded yet', async () => {
    await store.writeBrowserRecord('assets', 'a.png', png());
    const file = await facade.readAssetFile('a.png');
    expect(file.type).toBe('image/png');
    expect([...new Uint8Array(await file.arrayBuffer())]).toEqual([137, 80, 78, 71]);
    await expect(facade.readAssetFile('b.png')).rejects.toThrow('这张图片的原图还没有下载到这台设备，请等同步完成后再试。');
  });

  it('waits for a registered download of the file before reading it', async () => {
    let finish!: () => void;
    const download = new Promise<void>((resolve) => {
      finish = resolve;
    }).then(() => store.writeBrowserRecord('assets', 'b.png', png()));
    downloads.registerAssetDownload('b.png', download);
    const read = facade.readAssetFile('b.png');
    finish();
    await expect(read).resolves.toBeInstanceOf(Blob);
  });
});

describe('switching to the cloud workspace', () => {
  it('fails for an account the outbox cannot open and changes nothing', async () => {
    await store.writeBrowserRecord('assets', 'a.png', new Blob(['x'], { type: 'image/png' }));
    await facade.preloadAssetUrls(workspaceNamed('m', [picture('p', 'a.png')]));
    const address = facade.assetUrl('a.png');
    const epoch = bridge.media_epoch();
    await expect(bridge.select_workspace({ accountId: 'not an id', assertCurrent: () => undefined }, 'cloud')).rejects.toThrow(
      'Invalid cloud account',
    );
    expect(bridge.storage_scope_key()).toBe('local');
    expect(bridge.media_epoch()).toBe(epoch);
    expect(facade.assetUrl('a.png')).toBe(address);
    await expect(facade.saveWorkspaceData(workspaceNamed('after'))).resolves.toBeUndefined();
  });

  it('saves into the account outbox while selected and closes it on leaving', async () => {
    const session = { accountId: A, assertCurrent: () => undefined };
    await bridge.select_workspace(session, 'cloud');
    await facade.saveWorkspaceData(workspaceNamed('in the cloud'));
    const outbox = bridge.browser_outbox_store()!;
    await bridge.select_workspace(session, 'local');
    expect(bridge.browser_outbox_store()).toBeNull();
    expect(await facade.loadWorkspaceData()).toMatchObject({ workspace: null });
    // Closed: a newer version opens without waiting for it.
    const upgraded = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = indexedDB.open(outbox.database.name, 3);
      request.onblocked = () => reject(new Error('blocked'));
      request.onsuccess = () => resolve(request.result);
    });
    const stored = await new Promise((resolve) => {
      const request = upgraded.transaction('state').objectStore('state').get('workspace');
      request.onsuccess = () => resolve(request.result);
    });
    upgraded.close();
    expect(nameOf(stored as Workspace)).toBe('in the cloud');
  });
});
