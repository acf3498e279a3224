import { afterEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const PAGE = globalThis.location.origin;

type ClientModule = typeof import('./cloudClient');
type OperationModule = typeof import('./operation');
let client_module: ClientModule;
let operation: OperationModule;
let host: FakeHost;

async function load(desktop: boolean) {
  vi.resetModules();
  globalThis.__PLUMWEFT_DESKTOP__ = desktop;
  host = fake_host();
  host.answers.set('cloud_auth_metadata', () => ({ accountId: ACCOUNT, generation: 3 }));
  (await import('../frame/bridge/transport')).set_host_transport(host);
  client_module = await import('./cloudClient');
  operation = await import('./operation');
}

afterEach(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

function context(signal?: AbortSignal) {
  const scope = new operation.CloudSessionScope('production');
  scope.switchAccount(ACCOUNT);
  return operation.create_operation_context({
    scope,
    signedIn: () => ({ accountId: ACCOUNT, expiresAt: 2_000_000_000 }),
    viewOpen: () => true,
    nowSeconds: () => 1_800_000_000,
    signal,
  });
}

describe('desktop transport', () => {
  it('sends through cloud_api_request with the generation and uses the answer as it is', async () => {
    await load(true);
    const answer = { status: 404, body: { code: 'not_found' }, etag: null };
    host.answers.set('cloud_api_request', () => answer);
    const client = new client_module.CloudClient({ origin: null });
    expect(client.enabled).toBe(true);
    expect(client.explicitRetryBudgetMs).toBe(12000);
    await expect(client.raw('GET', '/quota', undefined, context())).resolves.toEqual(answer);
    await expect(client.request('GET', '/quota', undefined, context())).rejects.toMatchObject({
      reason: 'error',
      status: 404,
      code: 'not_found',
    });
  });

  it('passes body and revision, and maps native failures', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('cloud_api_request', (args) => {
      seen.push(args);
      throw new Error('cloud_http_412:revision_mismatch:');
    });
    const client = new client_module.CloudClient({ origin: null });
    await expect(
      client.request('POST', '/canvases/c/commits', { baseRevision: 'r1' }, context(), undefined, 'r1'),
    ).rejects.toMatchObject({ reason: 'conflict', code: 'revision_mismatch' });
    expect(seen).toEqual([
      { method: 'POST', path: '/canvases/c/commits', body: { baseRevision: 'r1' }, revision: 'r1', expectedGeneration: 3 },
    ]);
    host.answers.set('cloud_api_request', () => {
      throw new Error('cloud_stale_session');
    });
    await expect(client.raw('GET', '/quota', undefined, context())).rejects.toThrow('cloud_stale_session');
    host.answers.set('cloud_api_request', () => {
      throw new Error('cloud_network_unavailable');
    });
    await expect(client.raw('GET', '/quota', undefined, context())).rejects.toMatchObject({
      reason: 'retryable',
      fault: 'network',
    });
  });
});

interface Sent {
  url: string;
  init: RequestInit;
}

function web_client(reply: (sent: Sent) => Response | Promise<Response>, webOrigin = PAGE) {
  const sent: Sent[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    const entry = { url: String(url), init: init ?? {} };
    sent.push(entry);
    return reply(entry);
  }) as unknown as typeof globalThis.fetch;
  return { client: new client_module.CloudClient({ origin: null, webOrigin, fetch }), sent };
}

const json = (value: unknown, status = 200, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(value), { status, headers });

describe('web transport', () => {
  it('is enabled only on the cloud service origin', async () => {
    await load(false);
    expect(web_client(() => json({})).client.enabled).toBe(true);
    const elsewhere = web_client(() => json({}), 'https://other.example');
    expect(elsewhere.client.enabled).toBe(false);
    await expect(elsewhere.client.raw('GET', '/quota')).rejects.toThrow('Cloud is unavailable on this origin');
    expect(elsewhere.sent).toEqual([]);
  });

  it.each([
    ['GET', undefined, undefined, { Accept: 'application/json' }],
    ['GET', undefined, null, { Accept: 'application/json', 'If-None-Match': '*' }],
    ['DELETE', undefined, undefined, { Accept: 'application/json', 'X-Plumweft-CSRF': '1' }],
    [
      'POST',
      { a: 1 },
      'r-1',
      { Accept: 'application/json', 'X-Plumweft-CSRF': '1', 'Content-Type': 'application/json', 'If-Match': '"r-1"' },
    ],
    [
      'POST',
      { a: 1 },
      null,
      { Accept: 'application/json', 'X-Plumweft-CSRF': '1', 'Content-Type': 'application/json', 'If-None-Match': '*' },
    ],
  ] as const)('%s with body %j and revision %s', async (method, body, revision, headers) => {
    await load(false);
    const { client, sent } = web_client(() => json({ ok: 1 }, 200, { ETag: '"e1"' }));
    const answer = await client.raw(method, '/canvases?limit=5', body, undefined, undefined, revision);
    expect(answer).toEqual({ status: 200, body: { ok: 1 }, etag: '"e1"' });
    expect(sent).toHaveLength(1);
    expect(sent[0]?.url).toBe(`${PAGE}/api/cloud/v1/canvases?limit=5`);
    expect(sent[0]?.init).toMatchObject({
      method,
      credentials: 'same-origin',
      cache: 'no-store',
      redirect: 'error',
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    expect(sent[0]?.init.headers).toEqual(headers);
  });

  it('reads up to the limit and stops one byte past it', async () => {
    await load(false);
    const limit = client_module.WEB_RESPONSE_LIMIT;
    const at = `"${'a'.repeat(limit - 2)}"`;
    const { client } = web_client(() => new Response(at));
    expect(((await client.raw('GET', '/quota')).body as string).length).toBe(limit - 2);
    const over = web_client(() => new Response(`${at} `));
    await expect(over.client.raw('GET', '/quota')).rejects.toThrow('Response too large');
  });

  it.each([
    ['no body', () => new Response(null, { status: 200 }), { message: 'Empty response' }],
    ['2xx not JSON', () => new Response('<html>', { status: 200 }), { message: 'Invalid cloud response' }],
    ['5xx not JSON', () => new Response('oops', { status: 502 }), { reason: 'retryable', fault: 'invalid_response', status: 502 }],
    ['4xx not JSON', () => new Response('no', { status: 400 }), { reason: 'error', fault: 'invalid_response' }],
    ['fetch fails', () => Promise.reject(new TypeError('Failed to fetch')), { reason: 'retryable', fault: 'network' }],
  ])('%s', async (_name, reply, expected) => {
    await load(false);
    const { client } = web_client(reply as () => Response);
    await expect(client.raw('GET', '/quota')).rejects.toMatchObject(expected);
  });

  it('request returns the body of a 2xx answer and classifies the rest', async () => {
    await load(false);
    const ok = web_client(() => json({ used: 1 }));
    await expect(ok.client.request('GET', '/quota')).resolves.toEqual({ used: 1 });
    const gone = web_client(() => json({ code: 'canvas_removed' }, 404));
    await expect(gone.client.request('GET', '/quota')).rejects.toMatchObject({ reason: 'remote_deleted' });
  });

  it('is cancelled before sending and after the answer', async () => {
    await load(false);
    const before = new AbortController();
    before.abort();
    const first = web_client(() => json({}));
    await expect(first.client.raw('GET', '/quota', undefined, undefined, before.signal)).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(first.sent).toEqual([]);

    const after = new AbortController();
    const second = web_client(() => {
      after.abort();
      return json({});
    });
    await expect(second.client.raw('GET', '/quota', undefined, undefined, after.signal)).rejects.toMatchObject({
      name: 'AbortError',
    });
    expect(second.sent).toHaveLength(1);
  });

  it('a failed fetch of a cancelled operation is a cancellation, not a network fault', async () => {
    await load(false);
    const controller = new AbortController();
    const { client } = web_client(() => {
      controller.abort();
      return Promise.reject(new DOMException('aborted', 'AbortError'));
    });
    await expect(client.raw('GET', '/quota', undefined, undefined, controller.signal)).rejects.toMatchObject({
      name: 'AbortError',
      message: 'Cancelled',
    });
  });
});
