import { createHash } from 'node:crypto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHost } from '../../frame/testing/fakeHost';
import { AssetTestService, TEST_ACCOUNT as A, descriptor_parts, file_bytes, test_context } from './assetTestService';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const FILE = '5b0c8f0e-3c2a-4d7e-9f10-2a3b4c5d6e7f.png';
const PART = 8_388_608;

let media: typeof import('./media');
let operation: typeof import('../operation');
let host: FakeHost;
let service: AssetTestService;
let transfers: Map<string, unknown>;
let file: Uint8Array;
let info: (data: Uint8Array) => unknown;

const context = () => test_context(operation);

function calls(command: string) {
  return host.calls.filter((call) => call.command === command).map((call) => call.args as Record<string, unknown>);
}

const replies = new Map<string, (args: Record<string, unknown>) => unknown>();

// The host records every command and answers the scripted ones at once.
function answer(command: string, reply: (args: Record<string, unknown>) => unknown) {
  replies.set(command, reply);
  host.answers.set(command, (args) => {
    host.calls.push({ command, args, options: undefined, resolve: () => undefined, reject: () => undefined });
    return reply(args as Record<string, unknown>);
  });
}

beforeEach(async () => {
  vi.resetModules();
  host = (await import('../../frame/testing/fakeHost')).fake_host();
  (await import('../../frame/bridge/transport')).set_host_transport(host);
  media = await import('./media');
  operation = await import('../operation');
  const bridge = await import('../../frame/bridge/workspaceBridge');
  const { CloudClient } = await import('../cloudClient');
  service = new AssetTestService();
  transfers = new Map();
  file = file_bytes(2 * PART + 3);
  info = (data) => ({ bytes: data.length, partBytes: PART, partCount: 3, parts: descriptor_parts(data) });

  answer('cloud_auth_metadata', () => ({ generation: 1, accountId: A }));
  answer('cloud_workspace_select', () => ({ generation: 2, accountId: A, assetsDir: '/data/assets' }));
  answer('cloud_api_request', (args) => service.raw(args.method as string, args.path as string, args.body));
  answer('cloud_asset_info', () => info(file));
  answer('cloud_transfer_get', (args) => transfers.get(args.key as string) ?? null);
  answer('cloud_transfer_put', (args) => {
    transfers.set(args.key as string, structuredClone(args.value));
    return null;
  });
  // The native part upload: the core reads the part from the file and sends it.
  answer('cloud_asset_upload_part', (args) => {
    const number = args.partNumber as number;
    const data = file.subarray((number - 1) * PART, Math.min(file.length, number * PART));
    const upload = service.uploads.get(args.uploadId as string);
    const sha256 = createHash('sha256').update(data).digest('hex');
    upload?.parts.set(number, { partNumber: number, bytes: data.length, sha256, data });
    return { bytes: data.length, partNumber: number, sha256 };
  });
  await bridge.select_workspace({ accountId: A, assertCurrent: () => undefined }, 'cloud');
  client = new CloudClient({ origin: null });
});

let client: import('../cloudClient').CloudClient;
const uploader = () => new media.MediaTransfer({ client });

describe('uploading a media file on the desktop', () => {
  it('describes the file with cloud_asset_info, sends each part through the core and completes it', async () => {
    const binding = await uploader().uploadAsset(FILE, context());
    expect(calls('cloud_asset_info')).toEqual([{ assetId: FILE, source: 'cloud', expectedGeneration: 2 }]);
    const [upload] = [...service.uploads.values()];
    expect(calls('cloud_asset_upload_part')).toEqual(
      descriptor_parts(file).map((part) => ({
        assetId: FILE,
        source: 'cloud',
        uploadId: upload?.uploadId,
        partNumber: part.partNumber,
        sha256: part.sha256,
        expectedGeneration: 2,
      })),
    );
    expect(binding).toEqual({ localAssetId: FILE, assetId: upload?.assetId, bytes: file.length });
    expect([...transfers.values()]).toEqual([
      { mutationId: expect.any(String), bytes: file.length, uploadId: upload?.uploadId, assetId: upload?.assetId, complete: true },
    ]);
  });

  it('names the transfer record by the part values, whatever order the core wrote their keys in', async () => {
    const reordered = descriptor_parts(file).map(({ partNumber, bytes, sha256 }) => ({ sha256, partNumber, bytes }));
    const expected = `asset:${FILE}:${createHash('sha256')
      .update(JSON.stringify(descriptor_parts(file).map(({ partNumber, bytes, sha256 }) => ({ partNumber, bytes, sha256 }))))
      .digest('hex')}`;
    const keys: unknown[] = [];
    for (const parts of [descriptor_parts(file), reordered]) {
      info = () => ({ parts, partCount: 3, bytes: file.length, partBytes: PART });
      keys.push(((await uploader().prepareAsset(FILE, context())) as { key: string }).key);
    }
    expect(keys).toEqual([expected, expected]);
  });

  it.each<[string, unknown, Record<string, unknown>]>([
    ['a file above 50,000,000 bytes', { bytes: 50_000_001, parts: [] }, { code: 'invalid_upload_size' }],
    ['parts that do not follow the division', { bytes: 10, parts: [{ partNumber: 1, bytes: 9, sha256: 'a'.repeat(64) }] },
      { message: 'Invalid asset part' }],
    ['a digest in upper case', { bytes: 10, parts: [{ partNumber: 1, bytes: 10, sha256: 'A'.repeat(64) }] },
      { message: 'Invalid asset part' }],
  ])('refuses %s before any request', async (_name, described, failure) => {
    info = () => described;
    await expect(uploader().uploadAsset(FILE, context())).rejects.toMatchObject({ ...failure, stage: 'asset_prepare' });
    expect(service.log).toEqual([]);
  });

  it.each<[string, string, Record<string, unknown>]>([
    ['a busy part', 'cloud_http_429:part_busy:', { reason: 'retryable', code: 'part_busy', stage: 'asset_part' }],
    ['no network', 'cloud_network_unavailable', { reason: 'retryable', fault: 'network', stage: 'asset_part' }],
    ['a file changed under the upload', 'cloud_content_changed', { message: 'cloud_content_changed', stage: 'asset_part' }],
  ])('passes on %s from the core with its stage, and resumes without the parts already sent', async (_name, text, failure) => {
    let sent = 0;
    const send = replies.get('cloud_asset_upload_part');
    answer('cloud_asset_upload_part', (args) => {
      sent += 1;
      if (sent === 2) throw new Error(text);
      return send?.(args);
    });
    await expect(uploader().uploadAsset(FILE, context())).rejects.toMatchObject(failure);
    await uploader().uploadAsset(FILE, context());
    expect(calls('cloud_asset_upload_part').map((args) => args.partNumber)).toEqual([1, 2, 2, 3]);
    expect(service.requests(/^POST \/assets\/uploads$/)).toHaveLength(1);
  });
});
