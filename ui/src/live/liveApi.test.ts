import { describe, expect, it } from 'vitest';
import type { CloudOperationContext } from '../cloud/operation';
import { liveApi, type LiveCloudClient } from './liveApi';
import type { LiveAssetBinding } from './ops';
import { LIVE_CANVAS, canvas, card } from './testing/liveFixtures';

const ASSET = 'a0000000-0000-4000-8000-00000000000a';
const picture = card('p', { type: 'image', assetId: 'pic.png', shape: undefined });
const withPicture = canvas([picture]);
const pictureBinding = { localAssetId: 'pic.png', assetId: ASSET, bytes: 5 };

interface Call {
  method: string;
  path: string;
  body: unknown;
  signal: AbortSignal | undefined;
}

function fake(answer: (call: Call) => unknown) {
  const calls: Call[] = [];
  const hydrated: LiveAssetBinding[] = [];
  const client: LiveCloudClient = {
    request: async <T>(method: string, path: string, body?: unknown, _context?: CloudOperationContext, signal?: AbortSignal) => {
      const call = { method, path, body, signal };
      calls.push(call);
      return answer(call) as T;
    },
    uploadAsset: async (localAssetId) => ({ localAssetId, assetId: ASSET, bytes: 1 }),
    receiveAsset: async (binding, _context, reuseLocal) => {
      expect(reuseLocal).toBe(true);
      hydrated.push(binding);
    },
    quota: async () => ({ usedBytes: 0, reservedBytes: 0, quotaBytes: 1, historyDays: 30, liveCanvasLimit: 3, liveCanvasCount: 3 }),
  };
  return { client, calls, hydrated };
}

const context: CloudOperationContext = {
  session: { accountId: 'acc', signal: new AbortController().signal } as unknown as CloudOperationContext['session'],
  signal: new AbortController().signal,
  assertCurrent: () => undefined,
};

function cursor(fields: Record<string, unknown> = {}, manifest: Record<string, unknown> = {}) {
  return {
    seq: 4,
    generation: 1,
    baseRevision: 'r1',
    manifest: { canvasId: LIVE_CANVAS, project: withPicture, assets: [pictureBinding], ...manifest },
    ...fields,
  };
}

describe('liveApi requests', () => {
  it('sends each call to its route under the canvas', async () => {
    const { client, calls } = fake((call) => {
      if (call.path.endsWith('/snapshot')) return cursor({ live: true });
      if (call.path.endsWith('/remove')) return { removed: true, complete: false };
      if (call.path.includes('/mode')) return { generation: 2, seq: 9, live: false };
      if (call.path.endsWith('/history')) return { checkpoints: [{ seq: 3, createdAt: 100 }] };
      if (call.path.endsWith('/removed')) return { removed: true };
      return cursor();
    });
    const api = liveApi(LIVE_CANVAS, context, client);
    await api.open('r1');
    await api.snapshot();
    await api.enable('r1', 1);
    expect(await api.remove('r1', 1, 4)).toEqual({ removed: true, complete: false });
    expect(await api.waitMode(1)).toEqual({ generation: 2, seq: 9, live: false });
    expect(await api.history()).toEqual({ checkpoints: [{ seq: 3, createdAt: 100 }] });
    expect(await api.wasRemoved()).toBe(true);
    const signal = new AbortController().signal;
    await api.changes(7, signal);
    await api.wait(7, signal);
    await api.commit({ mutationId: 'm', ops: [], assets: [] } as never, signal);
    const base = `/canvases/${LIVE_CANVAS}/live`;
    expect(calls.map((call) => [call.method, call.path, call.body])).toEqual([
      ['POST', `${base}/open`, { baseRevision: 'r1' }],
      ['GET', `${base}/snapshot`, undefined],
      ['POST', `${base}/enable`, { baseRevision: 'r1', expectedGeneration: 1 }],
      ['POST', `${base}/remove`, { baseRevision: 'r1', expectedGeneration: 1, expectedSeq: 4 }],
      ['GET', `${base}/mode?generation=1`, undefined],
      ['GET', `${base}/history`, undefined],
      ['GET', `${base}/removed`, undefined],
      ['GET', `${base}?after=7`, undefined],
      ['GET', `${base}/wait?after=7`, undefined],
      ['POST', `${base}/ops`, { mutationId: 'm', ops: [], assets: [] }],
    ]);
  });

  it('refuses a canvas id that is not one before any request', () => {
    const { client, calls } = fake(() => cursor());
    expect(() => liveApi('../other', context, client)).toThrow('Invalid cloud canvas');
    expect(calls).toEqual([]);
  });

  it('ends a request when either the operation or the caller aborts', async () => {
    const { client, calls } = fake(() => ({ seq: 1, generation: 0 }));
    const operation = new AbortController();
    const own = new AbortController();
    const api = liveApi(LIVE_CANVAS, { ...context, signal: operation.signal }, client);
    await api.wait(0, own.signal);
    await api.wait(0, new AbortController().signal);
    own.abort();
    expect(calls[0]!.signal!.aborted).toBe(true);
    expect(calls[1]!.signal!.aborted).toBe(false);
    operation.abort();
    expect(calls[1]!.signal!.aborted).toBe(true);
  });

  it('a room that answers anything but removed true was not removed', async () => {
    for (const answer of [{ removed: false }, { removed: 'true' }, null, {}]) {
      const { client } = fake(() => answer);
      expect(await liveApi(LIVE_CANVAS, context, client).wasRemoved()).toBe(false);
    }
  });
});

describe('live cursor checks', () => {
  const otherCanvas = 'c0000000-0000-4000-8000-000000000002';
  it.each([
    ['seq missing', cursor({ seq: undefined }), 'Invalid live cursor'],
    ['seq negative', cursor({ seq: -1 }), 'Invalid live cursor'],
    ['seq fractional', cursor({ seq: 1.5 }), 'Invalid live cursor'],
    ['generation negative', cursor({ generation: -2 }), 'Invalid live cursor'],
    ['revision empty', cursor({ baseRevision: '' }), 'Invalid live cursor'],
    ['revision with a quote', cursor({ baseRevision: 'a"b' }), 'Invalid live cursor'],
    ['not an object', 'cursor', 'Invalid live cursor'],
    ['manifest of another canvas', cursor({}, { canvasId: otherCanvas }), 'Invalid live manifest'],
    ['project of another id', cursor({}, { project: { ...withPicture, id: otherCanvas } }), 'Invalid live manifest'],
    ['project not a canvas', cursor({}, { project: { id: LIVE_CANVAS } }), 'Invalid live manifest'],
    ['assets not a list', cursor({}, { assets: {} }), 'Invalid live manifest'],
    ['asset id not an id', cursor({}, { assets: [{ ...pictureBinding, assetId: 'x/y' }] }), 'Invalid live asset'],
    ['asset the canvas does not use', cursor({}, { assets: [pictureBinding, { ...pictureBinding, localAssetId: 'other.png' }] }), 'Invalid live asset'],
    ['asset listed twice', cursor({}, { assets: [pictureBinding, pictureBinding] }), 'Invalid live asset'],
    ['asset of 0 bytes', cursor({}, { assets: [{ ...pictureBinding, bytes: 0 }] }), 'Invalid live asset'],
    ['asset above 512 MiB', cursor({}, { assets: [{ ...pictureBinding, bytes: 536_870_913 }] }), 'Invalid live asset'],
    ['asset not an object', cursor({}, { assets: ['pic.png'] }), 'Invalid live asset'],
    ['media without a binding', cursor({}, { assets: [] }), 'Missing live asset'],
  ])('%s', async (_name, answer, message) => {
    const { client } = fake(() => answer);
    await expect(liveApi(LIVE_CANVAS, context, client).open('r1')).rejects.toThrow(message);
  });

  it('takes an absent generation as 0 and keeps an asset of exactly 512 MiB', async () => {
    const { client } = fake(() => cursor({ generation: undefined }, { assets: [{ ...pictureBinding, bytes: 536_870_912 }] }));
    const opened = await liveApi(LIVE_CANVAS, context, client).open('r1');
    expect(opened.generation).toBe(0);
    expect(opened.manifest.assets).toEqual([{ ...pictureBinding, bytes: 536_870_912 }]);
  });

  it('a snapshot must say whether the room is live', async () => {
    const { client } = fake(() => cursor());
    await expect(liveApi(LIVE_CANVAS, context, client).snapshot()).rejects.toThrow('Invalid live cursor');
  });
});

describe('other live answers', () => {
  it.each([
    ['removal', (api: ReturnType<typeof liveApi>) => api.remove('r1', 0, 0), { removed: true }, 'Invalid removal receipt'],
    ['removal refused', (api: ReturnType<typeof liveApi>) => api.remove('r1', 0, 0), { removed: false, complete: true }, 'Invalid removal receipt'],
    ['mode', (api: ReturnType<typeof liveApi>) => api.waitMode(0), { generation: 1, seq: 2, live: 'yes' }, 'Invalid mode signal'],
    ['mode without seq', (api: ReturnType<typeof liveApi>) => api.waitMode(0), { generation: 1, live: true }, 'Invalid mode signal'],
    ['history', (api: ReturnType<typeof liveApi>) => api.history(), { checkpoints: [{ seq: -1, createdAt: 1 }] }, 'Invalid live history'],
    ['history without a list', (api: ReturnType<typeof liveApi>) => api.history(), {}, 'Invalid live history'],
  ])('%s', async (_name, call, answer, message) => {
    const { client } = fake(() => answer);
    await expect(call(liveApi(LIVE_CANVAS, context, client))).rejects.toThrow(message);
  });
});

describe('checkpoints', () => {
  it('hydrates every asset of the checkpoint and answers its canvas', async () => {
    const { client, calls, hydrated } = fake(() => ({ seq: 3, createdAt: 10, manifest: cursor().manifest }));
    const project = await liveApi(LIVE_CANVAS, context, client).checkpoint(3);
    expect(calls[0]!.path).toBe(`/canvases/${LIVE_CANVAS}/live/history/3`);
    expect(project).toEqual(withPicture);
    expect(hydrated).toEqual([pictureBinding]);
  });

  it.each([
    ['a negative seq', -1, 'Invalid checkpoint'],
    ['a fractional seq', 0.5, 'Invalid checkpoint'],
  ])('refuses %s before any request', async (_name, seq, message) => {
    const { client, calls } = fake(() => ({}));
    await expect(liveApi(LIVE_CANVAS, context, client).checkpoint(seq)).rejects.toThrow(message);
    expect(calls).toEqual([]);
  });

  it.each([
    ['another seq', { seq: 4, createdAt: 10, manifest: cursor().manifest }, 'Invalid checkpoint response'],
    ['no time', { seq: 3, manifest: cursor().manifest }, 'Invalid checkpoint response'],
    ['no manifest', { seq: 3, createdAt: 10 }, 'Invalid checkpoint response'],
    ['an unbound picture', { seq: 3, createdAt: 10, manifest: { ...cursor().manifest, assets: [] } }, 'Missing live asset'],
  ])('refuses an answer with %s and hydrates nothing', async (_name, answer, message) => {
    const { client, hydrated } = fake(() => answer);
    await expect(liveApi(LIVE_CANVAS, context, client).checkpoint(3)).rejects.toThrow(message);
    expect(hydrated).toEqual([]);
  });
});

describe('live media', () => {
  it('uploads through the media transfer and hydrates with local reuse', async () => {
    const { client, hydrated } = fake(() => ({}));
    const api = liveApi(LIVE_CANVAS, context, client);
    expect(await api.upload('pic.png')).toEqual({ localAssetId: 'pic.png', assetId: ASSET, bytes: 1 });
    await api.hydrate(pictureBinding);
    expect(hydrated).toEqual([pictureBinding]);
  });
});
