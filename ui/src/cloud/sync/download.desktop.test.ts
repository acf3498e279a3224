import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../frame/testing/fakeHost';
import type { Project } from '../../model/types';
import { picture, workspaceNamed } from '../../storage/testing/documents';
import { AssetTestService, TEST_ACCOUNT as A, file_bytes, test_context } from './assetTestService';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const CANVAS = '7e1d2c3b-4a59-4876-9a1b-2c3d4e5f6a7b';
const FILE = '5b0c8f0e-3c2a-4d7e-9f10-2a3b4c5d6e7f.png';

let download: typeof import('./download');
let operation: typeof import('../operation');
let downloads: typeof import('../../storage/assetDownloads');
let host: FakeHost;
let service: AssetTestService;
let state: unknown;
let client: import('../cloudClient').CloudClient;
let seen: { command: string; args: Record<string, unknown> }[];

const context = () => test_context(operation);

function answer(command: string, reply: (args: Record<string, unknown>) => unknown) {
  host.answers.set(command, (args) => {
    seen.push({ command, args: args as Record<string, unknown> });
    return reply(args as Record<string, unknown>);
  });
}

const commands = () => seen.map((call) => call.command).filter((command) => command !== 'cloud_api_request');

function publish(bytes = 20) {
  const assetId = service.add_asset(file_bytes(bytes));
  const project = { ...workspaceNamed('remote', [picture('i1', FILE)]).projects[0], id: CANVAS } as Project;
  const body = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId: CANVAS, project, assets: [{ localAssetId: FILE, assetId, bytes }] };
  service.manifests.set(CANVAS, { body, etag: '"r2"' });
  return { project, assetId };
}

function receiver() {
  return new download.CanvasDownload({ client: Object.assign(client, { getCanvasState: async () => state as never }) });
}

beforeEach(async () => {
  vi.resetModules();
  host = (await import('../../frame/testing/fakeHost')).fake_host();
  (await import('../../frame/bridge/transport')).set_host_transport(host);
  download = await import('./download');
  operation = await import('../operation');
  downloads = await import('../../storage/assetDownloads');
  const bridge = await import('../../frame/bridge/workspaceBridge');
  const { CloudClient } = await import('../cloudClient');
  service = new AssetTestService();
  state = null;
  seen = [];
  answer('cloud_auth_metadata', () => ({ generation: 1, accountId: A }));
  answer('cloud_workspace_select', () => ({ generation: 2, accountId: A, assetsDir: '/data/assets' }));
  answer('cloud_api_request', (args) => service.raw(args.method as string, args.path as string, args.body));
  answer('cloud_asset_download', (args) => ({ bytes: service.assets.get(args.assetId as string)?.bytes, id: args.localAssetId }));
  answer('cloud_outbox_adopt', () => ({ workspace: null, assetsDir: '/m' }));
  answer('cloud_outbox_resolve_conflict', () => ({ workspace: null, assetsDir: '/m' }));
  await bridge.select_workspace({ accountId: A, assertCurrent: () => undefined }, 'cloud');
  client = new CloudClient({ origin: null });
  seen = [];
});

describe('downloading a canvas on the desktop', () => {
  it.each<[string, boolean, unknown, string]>([
    ['adopts a canvas with nothing pending', false, null, 'cloud_outbox_adopt'],
    ['resolves a confirmed conflict', true, { pending: { mutationId: 'm' }, blocked: 'conflict' }, 'cloud_outbox_resolve_conflict'],
  ])('%s after the core has fetched its media', async (_name, resolve, current, command) => {
    const { project, assetId } = publish();
    state = current;
    let registered: unknown;
    answer('cloud_asset_download', (args) => {
      registered = downloads.pendingAssetDownload(FILE);
      return { bytes: 20, id: args.localAssetId };
    });
    // The core answers the workspace load the adoption left; it is passed on, checked.
    await expect(receiver().receiveCanvas(CANVAS, context(), resolve)).resolves.toEqual({
      canvasId: CANVAS,
      project,
      revision: 'r2',
      workspace: { workspace: null, assetsDir: '/m', recovered: false, backupAvailable: false },
    });
    expect(seen.filter((call) => call.command !== 'cloud_api_request').map(({ command, args }) => [command, args])).toEqual([
      ['cloud_asset_download', { localAssetId: FILE, assetId, expectedGeneration: 2 }],
      [command, { canvasId: CANVAS, project, revision: 'r2', expectedGeneration: 2 }],
    ]);
    expect(registered).toBeInstanceOf(Promise);
    expect(downloads.pendingAssetDownload(FILE)).toBeUndefined();
  });

  it.each<[string, unknown]>([
    ['another local name', { bytes: 20, id: 'other.png' }],
    ['another size', { bytes: 19, id: FILE }],
  ])('refuses a download answer naming %s and does not adopt', async (_name, reply) => {
    publish();
    answer('cloud_asset_download', () => reply);
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow('Asset descriptor mismatch');
    expect(commands()).toEqual(['cloud_asset_download']);
  });

  it('passes on a mismatching cached file from the core and leaves the outbox alone', async () => {
    publish();
    answer('cloud_asset_download', () => {
      throw new Error('cloud_cached_asset_mismatch');
    });
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toThrow('cloud_cached_asset_mismatch');
    expect(commands()).toEqual(['cloud_asset_download']);
  });

  it('refuses a canvas with a pending change before any request', async () => {
    publish();
    state = { pending: { mutationId: 'm' }, blocked: null };
    await expect(receiver().downloadCanvas(CANVAS, context())).rejects.toMatchObject({ code: 'conflict_pending' });
    expect(seen).toEqual([]);
  });
});
