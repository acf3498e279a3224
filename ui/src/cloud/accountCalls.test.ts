import { afterEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeHost } from '../frame/testing/fakeHost';
import {
  check_challenge,
  check_collaborations,
  check_device_id,
  check_devices,
  check_profile,
  check_quota,
} from './accountAnswers';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const PAGE = globalThis.location.origin;
const NOW_MS = 1_800_000_000_500;
const NOW_S = 1_800_000_000;
const CHALLENGE = 'A'.repeat(40) + '_-9';
const TOKEN = 'b'.repeat(43);
const DEVICE_ID = '3f2b8c1e-5d4a-4b7e-9c0f-1a2b3c4d5e6f';

type ClientModule = typeof import('./cloudClient');
let client_module: ClientModule;
let operation: typeof import('./operation');
let host: FakeHost;

async function load(desktop: boolean) {
  vi.resetModules();
  globalThis.__PLUMWEFT_DESKTOP__ = desktop;
  host = fake_host();
  host.answers.set('cloud_auth_metadata', () => ({ accountId: null, expiresAt: null, generation: 1 }));
  (await import('../frame/bridge/transport')).set_host_transport(host);
  client_module = await import('./cloudClient');
  operation = await import('./operation');
}

afterEach(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const device = (change: Record<string, unknown> = {}) => ({
  id: DEVICE_ID,
  kind: 'desktop',
  platform: null,
  signedInAt: 1,
  lastUsedAt: 2,
  current: true,
  ...change,
});

const collaboration = (change: Record<string, unknown> = {}) => ({
  token: TOKEN,
  canvasId: 'canvas-1',
  name: '看板',
  ownerName: '林',
  updatedAt: 10,
  firstEditedAt: 5,
  ...change,
});

const quota = (change: Record<string, unknown> = {}) => ({
  usedBytes: 1,
  reservedBytes: 0,
  quotaBytes: 10,
  historyDays: 30,
  ...change,
});

describe('answer checks', () => {
  it.each([
    ['challenge of 42 characters', () => check_challenge({ challenge: CHALLENGE.slice(1), expiresAt: 1 }), 'Invalid challenge'],
    ['challenge with "="', () => check_challenge({ challenge: CHALLENGE.slice(1) + '=', expiresAt: 1 }), 'Invalid challenge'],
    ['challenge expiry not integer', () => check_challenge({ challenge: CHALLENGE, expiresAt: 1.5 }), 'Invalid challenge'],
    ['profile name of 81', () => check_profile({ profile: { name: 'x'.repeat(81) } }), 'Invalid profile'],
    ['job title of 121', () => check_profile({ profile: { jobTitle: 'x'.repeat(121) } }), 'Invalid profile'],
    ['bad welcome canvas', () => check_profile({ profile: { welcomeCanvasId: '-x' } }), 'Invalid cloud canvas'],
    ['negative used bytes', () => check_quota(quota({ usedBytes: -1 })), 'Invalid quota'],
    ['missing history days', () => check_quota(quota({ historyDays: undefined })), 'Invalid quota'],
    ['live limit as text', () => check_quota(quota({ liveCanvasLimit: '3' })), 'Invalid live quota'],
    ['live count null', () => check_quota(quota({ liveCanvasCount: null })), 'Invalid live quota'],
    ['email without @', () => check_quota(quota({ accountEmail: 'nobody' })), 'Invalid account email'],
    ['email of 255', () => check_quota(quota({ accountEmail: `${'a'.repeat(253)}@x` })), 'Invalid account email'],
    ['51 sessions', () => check_devices({ sessions: Array.from({ length: 51 }, () => device()) }), 'Invalid sessions'],
    ['session platform linux', () => check_devices({ sessions: [device({ platform: 'linux' })] }), 'Invalid sessions'],
    ['session id upper case', () => check_devices({ sessions: [device({ id: DEVICE_ID.toUpperCase() })] }), 'Invalid sessions'],
    ['current as text', () => check_devices({ sessions: [device({ current: 'yes' })] }), 'Invalid sessions'],
    ['device id not canonical', () => check_device_id('3f2b8c1e5d4a-4b7e-9c0f-1a2b-3c4d5e6f'), 'Invalid session'],
    ['device id with path', () => check_device_id('../../quota'), 'Invalid session'],
    ['101 collaborations', () => check_collaborations({ canvases: Array.from({ length: 101 }, () => collaboration()) }), 'Invalid collaborations'],
    ['collaboration name of 513', () => check_collaborations({ canvases: [collaboration({ name: 'x'.repeat(513) })] }), 'Invalid collaborations'],
    ['collaboration bad token', () => check_collaborations({ canvases: [collaboration({ token: 'short' })] }), 'Invalid collaborations'],
    ['collaborations missing', () => check_collaborations({}), 'Invalid collaborations'],
  ])('%s', (_name, run, message) => {
    expect(run).toThrow(message);
  });

  it('accepts the edges of every rule', () => {
    expect(check_challenge({ challenge: CHALLENGE, expiresAt: 5 })).toEqual({ challenge: CHALLENGE, expiresAt: 5 });
    expect(check_profile({})).toBeNull();
    expect(check_profile({ profile: { name: 'x'.repeat(80), jobTitle: 'y'.repeat(120) } })).toEqual({
      name: 'x'.repeat(80),
      jobTitle: 'y'.repeat(120),
    });
    expect(check_quota(quota({ liveCanvasLimit: null, accountEmail: `${'a'.repeat(252)}@x` }))).toMatchObject({
      liveCanvasLimit: null,
      liveCanvasCount: 0,
    });
    expect(check_devices({ sessions: Array.from({ length: 50 }, () => device({ platform: 'safari', kind: 'web' })) })).toHaveLength(50);
    expect(check_collaborations({ canvases: [collaboration({ extra: 1 })] })).toEqual([collaboration()]);
  });
});

function context() {
  const scope = new operation.CloudSessionScope('production');
  scope.switchAccount(ACCOUNT);
  return operation.create_operation_context({
    scope,
    signedIn: () => ({ accountId: ACCOUNT, expiresAt: 2_000_000_000 }),
    viewOpen: () => true,
    nowSeconds: () => NOW_S,
  });
}

describe('desktop account calls', () => {
  const status = (change: Record<string, unknown> = {}) => ({
    accountId: ACCOUNT,
    expiresAt: NOW_S + 60,
    generation: 4,
    mode: 'local',
    offline: false,
    signInUnreadable: false,
    signedOutReason: null,
    ...change,
  });

  it.each([
    [{ accountId: null, expiresAt: null }, { state: 'none' }],
    [{ expiresAt: NOW_S }, { state: 'expired' }],
    [{}, { state: 'stored', session: { accountId: ACCOUNT, expiresAt: NOW_S + 60 } }],
  ])('localSession of %o', async (change, expected) => {
    await load(true);
    host.answers.set('cloud_auth_metadata', () => status(change));
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    await expect(client.localSession()).resolves.toEqual(expected);
  });

  it('me tracks the status: reason table and the literal true of signInUnreadable', async () => {
    await load(true);
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    const cases: [unknown, unknown, string | null, boolean][] = [
      ['session_device_limit', true, 'device_limit', true],
      ['session_signed_out_remotely', 'true', 'remote', false],
      ['remote', 1, 'remote', false],
      ['expired', false, null, false],
    ];
    let generation = 5;
    for (const [reason, unreadable, mapped, flag] of cases) {
      host.answers.set('cloud_auth_status', () =>
        status({ accountId: null, expiresAt: null, generation: generation++, signedOutReason: reason, signInUnreadable: unreadable }),
      );
      await expect(client.me()).resolves.toBeNull();
      expect([client.signedOutReason(), client.signInUnreadable()]).toEqual([mapped, flag]);
    }
    host.answers.set('cloud_auth_status', () => status({ generation }));
    await expect(client.me()).resolves.toEqual({ accountId: ACCOUNT, expiresAt: NOW_S + 60, nativeGeneration: generation });
  });

  it('sign-in commands send their fields and check the session', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('cloud_auth_request', (args) => {
      seen.push(args);
      return { challenge: CHALLENGE, expiresAt: NOW_S + 600 };
    });
    host.answers.set('cloud_auth_password', (args) => {
      seen.push(args);
      return status({ expiresAt: NOW_S });
    });
    host.answers.set('cloud_auth_verify', (args) => {
      seen.push(args);
      return status();
    });
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    await expect(client.requestOtp('a@b.test')).resolves.toEqual({ challenge: CHALLENGE, expiresAt: NOW_S + 600 });
    await expect(client.signInPassword('a@b.test', '秘密')).rejects.toThrow('Invalid session response');
    await expect(client.verifyOtp(CHALLENGE, '123456')).resolves.toMatchObject({ accountId: ACCOUNT, nativeGeneration: 4 });
    expect(seen).toEqual([
      { email: 'a@b.test' },
      { email: 'a@b.test', password: '秘密' },
      { challenge: CHALLENGE, token: '123456' },
    ]);
  });

  it('logout sends the bridge generation; an aborted signal stops before the command', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('cloud_auth_logout', (args) => {
      seen.push(args);
      return status({ accountId: null, expiresAt: null, generation: 7 });
    });
    const bridge = await import('../frame/bridge/workspaceBridge');
    bridge.adopt_native_session({ accountId: ACCOUNT, generation: 6 });
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    await client.logout();
    expect(seen).toEqual([{ expectedGeneration: 6 }]);
    const aborted = AbortSignal.abort();
    await expect(client.logout(aborted)).rejects.toMatchObject({ name: 'AbortError' });
    expect(seen).toHaveLength(1);
  });

  it('account data goes through cloud_api_request and is checked', async () => {
    await load(true);
    const paths: unknown[] = [];
    const bodies: Record<string, unknown> = {
      '/quota': quota(),
      '/account/profile': { profile: { name: 'x'.repeat(81) } },
      '/account/sessions': { sessions: [device()] },
      '/collaborations': { canvases: [collaboration()] },
      [`/account/sessions/${DEVICE_ID}/revoke`]: {},
    };
    host.answers.set('cloud_auth_metadata', () => status({ generation: 3 }));
    host.answers.set('cloud_api_request', (sent) => {
      const args = sent as Record<string, unknown>;
      paths.push([args.method, args.path, args.body]);
      return { status: 200, body: bodies[args.path as string] };
    });
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    await expect(client.quota(context())).resolves.toMatchObject({ quotaBytes: 10 });
    await expect(client.profile(context())).rejects.toThrow('Invalid profile');
    await expect(client.devices(context())).resolves.toEqual([device()]);
    await expect(client.collaborations(context())).resolves.toEqual([collaboration()]);
    await client.signOutDevice(DEVICE_ID, context());
    await expect(client.signOutDevice('x/../y', context())).rejects.toThrow('Invalid session');
    expect(paths).toEqual([
      ['GET', '/quota', undefined],
      ['GET', '/account/profile', undefined],
      ['GET', '/account/sessions', undefined],
      ['GET', '/collaborations', undefined],
      ['POST', `/account/sessions/${DEVICE_ID}/revoke`, {}],
    ]);
  });
});

describe('sharing calls', () => {
  const CANVAS = 'c0000000-0000-4000-8000-000000000001';
  it('reads and saves sharing settings and leaves a collaboration, refusing ids and tokens that are none', async () => {
    await load(true);
    const seen: unknown[] = [];
    host.answers.set('cloud_auth_metadata', () => ({ accountId: ACCOUNT, expiresAt: NOW_S + 60, generation: 3, mode: 'local' }));
    host.answers.set('cloud_api_request', (sent) => {
      const args = sent as Record<string, unknown>;
      seen.push([args.method, args.path, args.body]);
      if (args.path === `/shared/${TOKEN}/leave`) return { status: 200, body: {} };
      return { status: 200, body: { visibility: 'link', members: [{ email: 'a@x.cn', role: 'editor' }], token: TOKEN, version: 2 } };
    });
    const client = new client_module.CloudClient({ origin: null, now: () => NOW_MS });
    await expect(client.sharing(CANVAS, context())).resolves.toEqual({ visibility: 'link', members: [{ email: 'a@x.cn', role: 'editor' }], token: TOKEN, version: 2 });
    const body = { visibility: 'link' as const, version: 2, members: [], rotate: true };
    await client.sharing(CANVAS, context(), body);
    await client.leaveCollaboration(TOKEN, context());
    await expect(client.sharing('../quota', context())).rejects.toThrow('Invalid cloud canvas');
    await expect(client.leaveCollaboration('a/../../b', context())).rejects.toThrow('Invalid share');
    expect(seen).toEqual([
      ['GET', `/canvases/${CANVAS}/sharing`, undefined],
      ['POST', `/canvases/${CANVAS}/sharing`, body],
      ['POST', `/shared/${TOKEN}/leave`, {}],
    ]);
  });
});

describe('web account calls', () => {
  const json = (value: unknown, status = 200) => new Response(JSON.stringify(value), { status });

  function web_client(reply: (url: string, init: RequestInit) => Response, webOrigin = PAGE) {
    const sent: [string, string | undefined, unknown][] = [];
    const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
      sent.push([String(url).slice(PAGE.length), init?.method, init?.body ? JSON.parse(String(init.body)) : undefined]);
      return reply(String(url), init ?? {});
    }) as unknown as typeof globalThis.fetch;
    return { client: new client_module.CloudClient({ origin: null, webOrigin, fetch, now: () => NOW_MS }), sent };
  }

  it('me: 401 gives null with the body reason, 200 must pass the session check, others fail', async () => {
    await load(false);
    let answer = json({ code: 'session_device_limit' }, 401);
    const { client, sent } = web_client(() => answer);
    await expect(client.me()).resolves.toBeNull();
    expect(client.signedOutReason()).toBe('device_limit');
    answer = json({ accountId: ACCOUNT, expiresAt: NOW_S + 5 });
    await expect(client.me()).resolves.toEqual({ accountId: ACCOUNT, expiresAt: NOW_S + 5, nativeGeneration: 0 });
    answer = json({ accountId: ACCOUNT, expiresAt: NOW_S });
    await expect(client.me()).rejects.toThrow('Invalid session response');
    answer = json({ code: 'busy' }, 503);
    await expect(client.me()).rejects.toMatchObject({ reason: 'retryable', status: 503 });
    expect(sent[0]).toEqual(['/api/cloud/v1/me', 'GET', undefined]);
  });

  it('sign-in posts to the service paths', async () => {
    await load(false);
    const { client, sent } = web_client((url) =>
      url.endsWith('/auth/otp/request')
        ? json({ challenge: CHALLENGE, expiresAt: NOW_S + 600 })
        : url.endsWith('/auth/logout')
          ? json({})
          : json({ accountId: ACCOUNT, expiresAt: NOW_S + 60 }),
    );
    await client.requestOtp('a@b.test');
    await client.verifyOtp(CHALLENGE, '123456');
    await client.signInPassword('a@b.test', 'pw');
    await client.logout();
    expect(sent).toEqual([
      ['/api/cloud/v1/auth/otp/request', 'POST', { email: 'a@b.test' }],
      ['/api/cloud/v1/auth/otp/verify', 'POST', { challenge: CHALLENGE, token: '123456' }],
      ['/api/cloud/v1/auth/password/login', 'POST', { email: 'a@b.test', password: 'pw' }],
      ['/api/cloud/v1/auth/logout', 'POST', {}],
    ]);
  });

  it('off the service origin: sign-in refuses, me is null, nothing is sent', async () => {
    await load(false);
    const { client, sent } = web_client(() => json({}), 'https://other.example');
    await expect(client.requestOtp('a@b.test')).rejects.toThrow('Cloud is unavailable');
    await expect(client.signInPassword('a@b.test', 'pw')).rejects.toThrow('Cloud is unavailable');
    await expect(client.me()).resolves.toBeNull();
    await expect(client.localSession()).resolves.toEqual({ state: 'none' });
    expect(sent).toEqual([]);
  });
});
