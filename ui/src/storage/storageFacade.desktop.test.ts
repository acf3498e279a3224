import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../frame/testing/fakeHost';
import type { Workspace } from '../model/types';
import { picture, workspaceNamed } from './testing/documents';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
  (globalThis as Record<string, unknown>).__PLUMWEFT_HOST__ = {
    label: 'main',
    mediaBase: 'http://127.0.0.1:4100',
    events: { listen: () => () => undefined },
  };
});

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const session = { accountId: A, assertCurrent: () => undefined };

let host: FakeHost;
let facade: typeof import('./storageFacade');
let bridge: typeof import('../frame/bridge/workspaceBridge');
let downloads: typeof import('./assetDownloads');

beforeEach(async () => {
  vi.resetModules();
  host = (await import('../frame/testing/fakeHost')).fake_host();
  (await import('../frame/bridge/transport')).set_host_transport(host);
  (await import('../frame/i18n/language')).set_ui_language('zh-CN');
  facade = await import('./storageFacade');
  bridge = await import('../frame/bridge/workspaceBridge');
  downloads = await import('./assetDownloads');
  host.answers.set('cloud_auth_metadata', () => ({ generation: 1, accountId: null }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The page's Blob here has no arrayBuffer().
function bytes_of(file: Blob): Promise<number[]> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve([...new Uint8Array(reader.result as ArrayBuffer)]);
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(file);
  });
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function sent(command: string) {
  return host.calls.filter((call) => call.command === command);
}

function answer_with(command: string, value: unknown) {
  host.answers.set(command, () => value);
}

async function to_cloud(assetsDir = '/data/cloud/account/assets') {
  answer_with('cloud_workspace_select', { generation: 2, accountId: A, assetsDir });
  await bridge.select_workspace(session, 'cloud');
}

const long_metadata = (length: number): Workspace =>
  workspaceNamed('links', [
    { id: 'l', type: 'link', title: 'l', createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 10, height: 10, linkDescription: 'x'.repeat(length) },
  ]);

describe('load on the desktop', () => {
  const FAILURE = '画布数据格式不正确，已停止加载以保护原始数据。';
  it.each<[string, Record<string, unknown>, string | null]>([
    ['nothing stored yet', { workspace: null, assetsDir: '/m', recovered: false, backupAvailable: false }, null],
    ['a valid document', { workspace: workspaceNamed('ok'), assetsDir: '/m', recovered: true, backupAvailable: true }, null],
    ['link metadata of 8192 characters', { workspace: long_metadata(8192), assetsDir: '/m', recovered: false, backupAvailable: false }, null],
    ['link metadata over 8192 characters', { workspace: long_metadata(8193), assetsDir: '/m', recovered: false, backupAvailable: false }, FAILURE],
    ['a version the page does not read', { workspace: { ...workspaceNamed('v'), schemaVersion: 5 }, assetsDir: '/m' }, FAILURE],
    ['an answer without a workspace', { assetsDir: '/m' }, FAILURE],
  ])('%s', async (_name, load, failure) => {
    answer_with('load_workspace', load);
    const result = facade.loadWorkspaceData();
    if (failure) await expect(result).rejects.toThrow(failure);
    else await expect(result).resolves.toEqual(load);
    // The media folder is the one the core named, also for a load that stopped.
    expect(facade.assetUrl('a.png')).toBe(`asset://localhost/${encodeURIComponent('/m/a.png')}`);
  });
});

describe('save, checkpoint and backups on the desktop', () => {
  it('saves the normalized document and refuses one that fails the check before calling the core', async () => {
    const save = facade.saveWorkspaceData({ ...workspaceNamed('n'), schemaVersion: 4 });
    await tick();
    const [call] = sent('save_workspace');
    expect(call?.args).toEqual({ workspace: { ...workspaceNamed('n'), schemaVersion: 2 }, expectedGeneration: 1 });
    call?.resolve(null);
    await save;
    await expect(facade.saveWorkspaceData({ ...workspaceNamed('bad'), activeProjectId: 'x' })).rejects.toThrow('无法保存：画布数据未通过校验。');
    expect(sent('save_workspace')).toHaveLength(1);
  });

  it('leaves the checkpoint’s check to the core', async () => {
    const bad = { ...workspaceNamed('bad'), activeProjectId: 'x' };
    const args: unknown[] = [];
    host.answers.set('checkpoint_workspace', (a) => args.push(a));
    await facade.checkpointWorkspaceData(bad);
    expect(args).toEqual([{ workspace: bad, expectedGeneration: 1 }]);
  });

  it.each<[string, boolean]>([
    ['local', false],
    ['cloud', true],
  ])('tells the sync engine of a save in %s mode: %s', async (mode, told) => {
    if (mode === 'cloud') await to_cloud();
    answer_with('save_workspace', null);
    const saved = vi.fn();
    window.addEventListener('plumweft-cloud-workspace-saved', saved);
    await facade.saveWorkspaceData(workspaceNamed('s'));
    window.removeEventListener('plumweft-cloud-workspace-saved', saved);
    expect(saved).toHaveBeenCalledTimes(told ? 1 : 0);
  });

  it('does not tell the sync engine of a failed cloud save', async () => {
    await to_cloud();
    host.answers.set('save_workspace', () => {
      throw new Error('disk I/O error');
    });
    const saved = vi.fn();
    window.addEventListener('plumweft-cloud-workspace-saved', saved);
    await expect(facade.saveWorkspaceData(workspaceNamed('s'))).rejects.toThrow('disk I/O error');
    window.removeEventListener('plumweft-cloud-workspace-saved', saved);
    expect(saved).not.toHaveBeenCalled();
  });

  it('lists and restores through the core', async () => {
    const list = [{ id: 7, createdAt: '2026-01-01 00:00:00', projectCount: 2 }];
    answer_with('list_backups', list);
    await expect(facade.listWorkspaceBackups()).resolves.toEqual(list);
    const args: unknown[] = [];
    host.answers.set('restore_backup', (a) => {
      args.push(a);
      return workspaceNamed('restored');
    });
    await expect(facade.restoreWorkspaceBackup(7)).resolves.toEqual(workspaceNamed('restored'));
    expect(args).toEqual([{ id: 7, expectedGeneration: 1 }]);
  });

  it('starts no storage operation while a switch waits, and answers addresses meanwhile', async () => {
    answer_with('load_workspace', { workspace: null, assetsDir: '/m', recovered: false, backupAvailable: false });
    await facade.loadWorkspaceData();
    const switching = bridge.select_workspace(null, 'local');
    const operations = [
      facade.loadWorkspaceData(),
      facade.saveWorkspaceData(workspaceNamed('s')),
      facade.checkpointWorkspaceData(workspaceNamed('s')),
      facade.listWorkspaceBackups(),
      facade.restoreWorkspaceBackup(1),
      facade.preloadAssetUrls(workspaceNamed('s')),
      facade.readAssetFile('a.png'),
    ];
    for (const operation of operations) await expect(operation).rejects.toThrow('Workspace is changing');
    expect(facade.assetUrl('a.png')).toContain('asset://');
    await tick();
    sent('cloud_workspace_select')[0]?.resolve({ generation: 2, accountId: null, assetsDir: '/other' });
    await switching;
    expect(facade.assetUrl('a.png')).toBe(`asset://localhost/${encodeURIComponent('/other/a.png')}`);
  });
});

describe('media addresses on the desktop', () => {
  it('puts pictures on the asset scheme and video and audio on the media server in local mode', async () => {
    answer_with('load_workspace', { workspace: null, assetsDir: '/data/assets', recovered: false, backupAvailable: false });
    await facade.loadWorkspaceData();
    expect(facade.assetUrl('a.png')).toBe(`asset://localhost/${encodeURIComponent('/data/assets/a.png')}`);
    expect(facade.assetUrl('v.mp4', 'media')).toBe(`http://127.0.0.1:4100/${encodeURIComponent('/data/assets/v.mp4')}`);
  });

  it('answers nothing in cloud mode while the asset downloads, and the cloud address after', async () => {
    await to_cloud();
    let finish!: () => void;
    const download = new Promise<void>((resolve) => {
      finish = resolve;
    });
    downloads.registerAssetDownload('a.png', download);
    expect(facade.assetUrl('a.png')).toBe('');
    expect(facade.assetUrl('b.png')).toBe('cloudasset://localhost/2%2Fb.png');
    finish();
    await download;
    await tick();
    expect(facade.assetUrl('a.png')).toBe('cloudasset://localhost/2%2Fa.png');
    expect(facade.assetUrl('v.mp4', 'media')).toBe('http://127.0.0.1:4100/cloudasset/2%2Fv.mp4');
  });

  it('keeps holding back an asset whose earlier download settled while a later one runs', async () => {
    await to_cloud();
    let finishFirst!: () => void;
    const first = new Promise<void>((resolve) => {
      finishFirst = resolve;
    });
    downloads.registerAssetDownload('a.png', first);
    downloads.registerAssetDownload('a.png', new Promise(() => undefined));
    finishFirst();
    await first;
    await tick();
    expect(facade.assetUrl('a.png')).toBe('');
  });

  it('forgets a failed download too', async () => {
    await to_cloud();
    const download = Promise.reject(new Error('offline'));
    downloads.registerAssetDownload('a.png', download);
    await download.catch(() => undefined);
    await tick();
    expect(facade.assetUrl('a.png')).toBe('cloudasset://localhost/2%2Fa.png');
  });

  it('does not count a download registered before the last switch', async () => {
    await to_cloud();
    downloads.registerAssetDownload('a.png', new Promise(() => undefined));
    expect(facade.assetUrl('a.png')).toBe('');
    answer_with('cloud_workspace_select', { generation: 3, accountId: A, assetsDir: '/again' });
    await bridge.select_workspace(session, 'cloud');
    expect(downloads.pendingAssetDownload('a.png')).toBeUndefined();
    expect(facade.assetUrl('a.png')).toBe('cloudasset://localhost/3%2Fa.png');
  });
});

describe('reading a media file on the desktop', () => {
  const NOT_DOWNLOADED = '这张图片的原图还没有下载到这台设备，请等同步完成后再试。';

  it.each<[string, unknown, number[]]>([
    ['bytes', new Uint8Array([1, 2, 3]), [1, 2, 3]],
    ['a list of byte values', [4, 5], [4, 5]],
  ])('makes a typed file of %s', async (_name, bytes, expected) => {
    const args: unknown[] = [];
    host.answers.set('read_asset_bytes', (a) => {
      args.push(a);
      return bytes;
    });
    const file = await facade.readAssetFile('clip.webm');
    expect(args).toEqual([{ id: 'clip.webm', expectedGeneration: 1 }]);
    expect(file.type).toBe('video/webm');
    expect(await bytes_of(file)).toEqual(expected);
  });

  it('gives a file of an unknown kind no type', async () => {
    answer_with('read_asset_bytes', new Uint8Array([1]));
    expect((await facade.readAssetFile('notes.xyz')).type).toBe('');
  });

  it.each<[string, string]>([
    ['Media file is missing', NOT_DOWNLOADED],
    ['media FILE is MISSING', NOT_DOWNLOADED],
    ['open failed: No such file or directory', NOT_DOWNLOADED],
    ['read failed (os error 2)', NOT_DOWNLOADED],
    ['The system cannot find the file specified.', NOT_DOWNLOADED],
    ['Command read_asset_bytes not found', 'Command read_asset_bytes not found'],
    ['disk I/O error', 'disk I/O error'],
    ['os error 13', 'os error 13'],
  ])('turns the failure "%s" into "%s"', async (message, expected) => {
    host.answers.set('read_asset_bytes', () => {
      throw new Error(message);
    });
    await expect(facade.readAssetFile('a.png')).rejects.toThrow(expected);
  });

  it('waits up to a minute for a download that does not settle', async () => {
    vi.useFakeTimers();
    await to_cloud();
    downloads.registerAssetDownload('a.png', new Promise(() => undefined));
    const read = facade.readAssetFile('a.png');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(sent('read_asset_bytes')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent('read_asset_bytes')).toHaveLength(1);
    sent('read_asset_bytes')[0]?.resolve(new Uint8Array([9]));
    await expect(read).resolves.toBeInstanceOf(Blob);
  });

  it('reads as soon as the download settles, failed or not', async () => {
    vi.useFakeTimers();
    await to_cloud();
    let fail!: (error: Error) => void;
    downloads.registerAssetDownload(
      'a.png',
      new Promise((_resolve, reject) => {
        fail = reject;
      }),
    );
    const read = facade.readAssetFile('a.png');
    await vi.advanceTimersByTimeAsync(1000);
    expect(sent('read_asset_bytes')).toHaveLength(0);
    fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    sent('read_asset_bytes')[0]?.resolve(new Uint8Array([9]));
    await expect(read).resolves.toBeInstanceOf(Blob);
    expect(vi.getTimerCount()).toBe(0);
  });
});
