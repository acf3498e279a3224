import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host, type FakeCall, type FakeHost } from '../frame/testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

const ORIGIN = 'https://cloud.test:8443';
const LOGIN_ID = '3f2b8c1e-5d4a-4b7e-9c0f-1a2b3c4d5e6f';
const LOGIN_URL = `${ORIGIN}/auth?desktop=${LOGIN_ID}`;
const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const NOW_MS = 1_800_000_000_500;
const NOW_S = 1_800_000_000;

type ClientModule = typeof import('./cloudClient');
let client_module: ClientModule;
let bridge: typeof import('../frame/bridge/workspaceBridge');
let language: typeof import('../frame/i18n/language');
let host: FakeHost;
let cancels: number;
let taken: Set<FakeCall>;

async function load(desktop: boolean) {
  vi.resetModules();
  globalThis.__PLUMWEFT_DESKTOP__ = desktop;
  host = fake_host();
  cancels = 0;
  taken = new Set();
  host.answers.set('cloud_auth_browser_cancel', () => {
    cancels += 1;
    return null;
  });
  (await import('../frame/bridge/transport')).set_host_transport(host);
  client_module = await import('./cloudClient');
  bridge = await import('../frame/bridge/workspaceBridge');
  language = await import('../frame/i18n/language');
}

beforeEach(() => load(true));

function new_client(origin: string | null = ORIGIN) {
  return new client_module.CloudClient({ origin, now: () => NOW_MS });
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

// The oldest call of a command that the test has not taken yet, once the code under test
// has made it.
async function call(command: string): Promise<FakeCall> {
  for (let i = 0; i < 20; i += 1) {
    const found = host.calls.find((c) => c.command === command && !taken.has(c));
    if (found) {
      taken.add(found);
      return found;
    }
    await tick();
  }
  throw new Error(`no ${command}; calls: ${host.calls.map((c) => c.command).join()}`);
}

function commands() {
  return host.calls.map((c) => c.command);
}

function auth_status(overrides: Record<string, unknown> = {}) {
  return {
    accountId: ACCOUNT,
    expiresAt: NOW_S + 86_400,
    generation: 3,
    mode: 'local',
    offline: false,
    signInUnreadable: false,
    signedOutReason: null,
    ...overrides,
  };
}

// Drives one sign-in up to the pending finish call.
async function up_to_finish(signal?: AbortSignal) {
  const result = new_client().signInBrowser(signal);
  (await call('cloud_auth_browser_start')).resolve({ url: LOGIN_URL, expiresAt: NOW_S + 300 });
  (await call('opener.open_url')).resolve(null);
  return { result, finish: await call('cloud_auth_browser_finish') };
}

async function expect_cancelled(result: Promise<unknown>) {
  const error = await result.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(DOMException);
  expect(error).toMatchObject({ name: 'AbortError', message: 'Cancelled' });
}

describe('browser sign-in', () => {
  it('starts in the interface language, opens the checked address in that language, then waits for the finish', async () => {
    language.set_ui_language('zh-TW');
    const result = new_client().signInBrowser();

    const start = await call('cloud_auth_browser_start');
    expect(start.args).toEqual({ language: 'zh-TW' });
    start.resolve({ url: LOGIN_URL, expiresAt: NOW_S + 300 });

    const opener = await call('opener.open_url');
    expect(opener.args).toEqual({ url: `${LOGIN_URL}&lang=zh-TW` });
    await tick();
    expect(commands()).not.toContain('cloud_auth_browser_finish');
    opener.resolve(null);

    const finish = await call('cloud_auth_browser_finish');
    expect(finish.args).toBeUndefined();
    finish.resolve(auth_status({ generation: 7, expiresAt: NOW_S + 1 }));

    await expect(result).resolves.toEqual({ accountId: ACCOUNT, expiresAt: NOW_S + 1, nativeGeneration: 7 });
    expect(bridge.adopted_generation()).toBe(7);
    expect(commands()).toEqual(['cloud_auth_browser_start', 'opener.open_url', 'cloud_auth_browser_finish']);
    expect(cancels).toBe(0);
  });

  it.each([
    ['another origin', `https://evil.test/auth?desktop=${LOGIN_ID}`],
    ['the origin over http', `http://cloud.test:8443/auth?desktop=${LOGIN_ID}`],
    ['a longer port', `https://cloud.test:84430/auth?desktop=${LOGIN_ID}`],
    ['an upper-case id', `${ORIGIN}/auth?desktop=${LOGIN_ID.toUpperCase()}`],
    ['a 35-character id', `${ORIGIN}/auth?desktop=${LOGIN_ID.slice(1)}`],
    ['more after the id', `${LOGIN_URL}&next=https://evil.test`],
    ['another path', `${ORIGIN}/authx?desktop=${LOGIN_ID}`],
    ['no text', 42],
    ['no url', undefined],
  ])('refuses a start answer with %s and cancels once', async (_, url) => {
    const result = new_client().signInBrowser();
    (await call('cloud_auth_browser_start')).resolve({ url, expiresAt: NOW_S + 300 });
    await expect(result).rejects.toThrow('Invalid login URL');
    expect(commands()).toEqual(['cloud_auth_browser_start']);
    expect(cancels).toBe(1);
  });

  it.each([
    ['a signed-out answer', { accountId: null }, 'Invalid cloud account'],
    ['an account the bridge refuses', { accountId: 'account_ABC' }, 'Invalid cloud account'],
    ['an expiry equal to now', { expiresAt: NOW_S }, 'Invalid session response'],
    ['a fractional expiry', { expiresAt: NOW_S + 0.5 }, 'Invalid session response'],
    ['an expiry as text', { expiresAt: String(NOW_S + 100) }, 'Invalid session response'],
    ['no expiry', { expiresAt: null }, 'Invalid session response'],
    ['no generation', { generation: undefined }, 'Stale native session'],
  ])('refuses a finish answer with %s and cancels once', async (_, overrides, message) => {
    const { result, finish } = await up_to_finish();
    finish.resolve(auth_status(overrides));
    await expect(result).rejects.toThrow(message);
    expect(cancels).toBe(1);
  });

  it('passes a command error on as the raw text, after the cancel call settled, whose failure is ignored', async () => {
    host.answers.delete('cloud_auth_browser_cancel');
    const result = new_client().signInBrowser();
    let settled = false;
    result.catch(() => undefined).finally(() => (settled = true));
    (await call('cloud_auth_browser_start')).reject('cloud_auth_busy');

    const cancel = await call('cloud_auth_browser_cancel');
    expect(cancel.args).toBeUndefined();
    await tick();
    expect(settled).toBe(false);
    cancel.reject('cloud_state_failed');
    await expect(result).rejects.toBe('cloud_auth_busy');
  });

  it('refuses a second sign-in while one runs, on any client, and allows one after it ended', async () => {
    const first = new_client().signInBrowser();
    const start = await call('cloud_auth_browser_start');
    await expect(new_client().signInBrowser()).rejects.toThrow('Browser login already in progress');
    expect(commands()).toEqual(['cloud_auth_browser_start']);
    expect(cancels).toBe(0);

    start.reject('cloud_network_unavailable');
    await expect(first).rejects.toBe('cloud_network_unavailable');

    const { result, finish } = await up_to_finish();
    finish.resolve(auth_status());
    await expect(result).resolves.toMatchObject({ accountId: ACCOUNT });
  });

  it.each([
    ['outside the desktop edition', false, ORIGIN],
    ['without a cloud service origin', true, null],
  ])('is unavailable %s', async (_, desktop, origin) => {
    await load(desktop);
    await expect(new_client(origin).signInBrowser()).rejects.toThrow('Browser login unavailable');
    expect(commands()).toEqual([]);
    expect(cancels).toBe(0);
  });

  it.each(['https://cloud.test/', 'https://cloud.test/auth', 'http://cloud.test', 'cloud.test', 'https://user@cloud.test'])(
    'refuses the origin setting %j',
    (origin) => {
      expect(() => new_client(origin)).toThrow('Invalid cloud service origin');
    },
  );
});

describe('cancelling a browser sign-in', () => {
  it('fails at once without any command when the signal is already aborted, and leaves the page free', async () => {
    const controller = new AbortController();
    controller.abort();
    await expect_cancelled(new_client().signInBrowser(controller.signal));
    expect(commands()).toEqual([]);
    expect(cancels).toBe(0);

    new_client().signInBrowser();
    await call('cloud_auth_browser_start');
  });

  it('cancels once when aborted during the finish and passes the finish failure on', async () => {
    const controller = new AbortController();
    const { result, finish } = await up_to_finish(controller.signal);
    controller.abort();
    await tick();
    expect(cancels).toBe(1);
    finish.reject('cloud_stale_session');
    await expect(result).rejects.toBe('cloud_stale_session');
    expect(cancels).toBe(1);

    const next = await up_to_finish();
    next.finish.resolve(auth_status());
    await expect(next.result).resolves.toMatchObject({ nativeGeneration: 3 });
  });

  it('forgets the signal once the sign-in ended, so a late abort cancels nothing', async () => {
    const controller = new AbortController();
    const { result, finish } = await up_to_finish(controller.signal);
    finish.resolve(auth_status());
    await result;
    controller.abort();
    await tick();
    expect(cancels).toBe(0);
  });

  it('does not open the browser when aborted while the start was answered', async () => {
    const controller = new AbortController();
    const result = new_client().signInBrowser(controller.signal);
    const start = await call('cloud_auth_browser_start');
    controller.abort();
    start.resolve({ url: LOGIN_URL, expiresAt: NOW_S + 300 });
    await expect_cancelled(result);
    expect(commands()).toEqual(['cloud_auth_browser_start']);
    expect(cancels).toBe(1);
  });

  it('fails with the cancellation when the finish succeeds after an abort', async () => {
    const controller = new AbortController();
    const { result, finish } = await up_to_finish(controller.signal);
    controller.abort();
    finish.resolve(auth_status({ generation: 4 }));
    await expect_cancelled(result);
    // The core's status was still handed on: the bridge must not fall behind the core.
    expect(bridge.adopted_generation()).toBe(4);
    expect(cancels).toBe(1);
  });
});

describe('tracking the native status', () => {
  it.each([
    ['device_limit', 'device_limit'],
    ['remote', 'remote'],
    ['session_device_limit', 'device_limit'],
    ['session_signed_out_remotely', 'remote'],
    ['constructor', null],
    [null, null],
  ])('maps the signed-out reason %j to %j', (reason, expected) => {
    const client = new_client();
    client.track(auth_status({ accountId: null, expiresAt: null, signedOutReason: reason }));
    expect(client.signedOutReason()).toBe(expected);
  });

  it.each([
    [true, true],
    ['true', false],
    [1, false],
  ])('takes signInUnreadable %j as %j', (value, expected) => {
    const client = new_client();
    client.track(auth_status({ accountId: null, signInUnreadable: value }));
    expect(client.signInUnreadable()).toBe(expected);
  });

  it('keeps what it knew when the bridge refuses a stale status', () => {
    const client = new_client();
    client.track(auth_status({ generation: 5, accountId: null, signedOutReason: 'remote', signInUnreadable: true }));
    expect(() => client.track(auth_status({ generation: 4, signedOutReason: null }))).toThrow('Stale native session');
    expect(client.signedOutReason()).toBe('remote');
    expect(client.signInUnreadable()).toBe(true);
    expect(bridge.adopted_generation()).toBe(5);
  });
});
