import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import { CloudSyncError } from '../operation';
import type { CloudViewSession } from '../session';
import { AccountController, TEXTS, type AccountClient, type AccountControllerDeps } from './accountController';
import { BUSY_TEXT, CANCELLED_TEXT, CODE_REJECTED_TEXT, refused_as_busy } from './operationGuard';
import { resend_label } from './resendCountdown';
import { FIRST_CHECK_DELAY_MS, MAX_TIMER_DELAY_MS } from './sessionTimers';

const ACCOUNT = 'account-1';
const START = Date.UTC(2027, 0, 1);
const DAY_MS = 24 * 3600 * 1000;
const CHALLENGE = 'c'.repeat(43);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const seconds = (ms: number) => Math.floor(ms / 1000);
const session = (expiresInMs = DAY_MS, accountId = ACCOUNT): CloudViewSession => ({
  accountId,
  expiresAt: seconds(Date.now() + expiresInMs),
  nativeGeneration: 1,
});

interface Fixture {
  controller: AccountController;
  client: { [K in keyof AccountClient]: AccountClient[K] extends (...args: infer A) => infer R ? ReturnType<typeof vi.fn<(...args: A) => R>> : AccountClient[K] };
  log: string[];
  records: [string, unknown, string | undefined][];
  online: { value: boolean };
  fire: (event: 'online' | 'offline' | 'focus') => void;
  endSession: () => void;
  signedOut: unknown[];
}

function fixture(change: Partial<AccountControllerDeps> = {}, enabled = true): Fixture {
  const log: string[] = [];
  const records: [string, unknown, string | undefined][] = [];
  const listeners = new Map<string, Set<() => void>>();
  const online = { value: true };
  let ended: () => void = () => undefined;
  const signedOut: unknown[] = [];
  const client = {
    enabled,
    localSession: vi.fn(async () => ({ state: 'none' as const })),
    me: vi.fn(async () => null as CloudViewSession | null),
    requestOtp: vi.fn(async () => ({ challenge: CHALLENGE, expiresAt: seconds(Date.now()) + 600 })),
    verifyOtp: vi.fn(async () => session()),
    signInPassword: vi.fn(async () => session()),
    signInBrowser: vi.fn(async () => session()),
    logout: vi.fn(async () => {
      log.push('logout');
    }),
    devices: vi.fn(async () => []),
    signOutDevice: vi.fn(async () => undefined),
    signedOutReason: vi.fn(() => null),
    signInUnreadable: vi.fn(() => false),
    onSessionEnded: vi.fn((listener: () => void) => {
      ended = listener;
      return () => undefined;
    }),
    quota: vi.fn(async () => ({
      usedBytes: 1,
      reservedBytes: 0,
      quotaBytes: 9,
      historyDays: 30,
      liveCanvasLimit: null,
      liveCanvasCount: 0,
    })),
    listCanvases: vi.fn(async () => []),
    profile: vi.fn(async () => ({ name: '林' })),
    collaborations: vi.fn(async () => []),
  };
  let mode: 'local' | 'cloud' = 'local';
  const controller = new AccountController({
    client: client as unknown as AccountClient,
    workspace: {
      mode: () => mode,
      switchTo: async (next) => {
        log.push(`switch:${next}`);
        mode = next;
      },
      flush: async () => {
        log.push('flush');
      },
      forgetCanvasSync: () => log.push('forget-sync'),
    },
    sync: {
      pause: () => log.push('pause'),
      resume: () => log.push('resume'),
      stopWatcher: () => log.push('stop-watcher'),
    },
    page: {
      online: () => online.value,
      hidden: () => false,
      on: (event, listener) => {
        const set = listeners.get(event) ?? new Set();
        set.add(listener);
        listeners.set(event, set);
        return () => set.delete(listener);
      },
    },
    messageOf: (error) =>
      error instanceof Error && error.message === 'cloud_credential_unavailable'
        ? { message: TEXTS.unreadable, detail: 'cloud_credential_unavailable', credential: true }
        : { message: 'generic', detail: 'HTTP 500' },
    recordFailure: (op, error, note) => records.push([op, error, note]),
    desktop: true,
    onSignedOut: (notice) => signedOut.push(notice),
    ...change,
  });
  const fire = (event: 'online' | 'offline' | 'focus') => {
    if (event === 'online') online.value = true;
    if (event === 'offline') online.value = false;
    for (const listener of listeners.get(event) ?? []) listener();
  };
  return {
    controller,
    client: client as unknown as Fixture['client'],
    log,
    records,
    online,
    fire,
    endSession: () => ended(),
    signedOut,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  set_ui_language('zh-CN');
  vi.useFakeTimers();
  vi.setSystemTime(START);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('busy guard', () => {
  it.each([
    ['without pass-on: nothing happens', false, true, null, undefined],
    ['with pass-on: refused, told and recorded', true, true, BUSY_TEXT, 'Busy with requesting'],
    ['unavailable with pass-on: refused and recorded, not told busy', true, false, null, 'Cloud unavailable'],
  ])('%s', async (_name, passOn, available, notice, note) => {
    const { controller, client, records } = fixture({}, available);
    const hold = deferred<never>();
    client.requestOtp.mockReturnValue(hold.promise);
    if (available) void controller.requestCode('a@b.test');
    const work = vi.fn(async () => 'done');
    const second = controller.run_cloud_operation('uploading', work, passOn as true);
    if (passOn) {
      const refusal = await second.then(() => null, (error: unknown) => error);
      expect(refusal).toMatchObject({ name: 'AbortError' });
      // Only a refusal because another operation runs may be tried again once it ended.
      expect(refused_as_busy(refusal)).toBe(available);
    } else await expect(second).resolves.toBeUndefined();
    expect(work).not.toHaveBeenCalled();
    expect(controller.state.notice?.message ?? null).toBe(notice);
    expect(records.map((row) => row[2])).toEqual(note === undefined ? [] : [note]);
    expect(controller.state.activity).toBe(available ? 'requesting' : null);
  });

  it('a failure is recorded and shown; pass-on passes it on; sign-in kinds are not recorded', async () => {
    const { controller, records } = fixture();
    const failure = new CloudSyncError('retryable', { status: 500 });
    await expect(controller.run_cloud_operation('uploading', () => Promise.reject(failure), true)).rejects.toBe(failure);
    expect(controller.state.notice).toEqual({ message: 'generic', error: true, detail: 'HTTP 500' });
    expect(controller.state.activity).toBeNull();
    await controller.run_cloud_operation('signing_in', () => Promise.reject(failure));
    expect(records.map((row) => row[0])).toEqual(['uploading']);
  });
});

describe('cancel', () => {
  it('drops a pending request, tells the user, and ignores the late answer', async () => {
    const { controller, client, log } = fixture();
    const hold = deferred<{ challenge: string; expiresAt: number }>();
    client.requestOtp.mockReturnValue(hold.promise);
    const request = controller.requestCode('a@b.test');
    controller.cancel();
    expect(controller.state).toMatchObject({ activity: null, notice: { message: CANCELLED_TEXT, error: false } });
    expect(log).toEqual(['stop-watcher', 'pause']);
    hold.resolve({ challenge: CHALLENGE, expiresAt: seconds(Date.now()) + 600 });
    await request;
    expect(controller.state.hasChallenge).toBe(false);
    expect(controller.state.notice?.message).toBe(CANCELLED_TEXT);
  });

  it('while idle says nothing', () => {
    const { controller } = fixture();
    controller.cancel();
    expect(controller.state.notice).toBeNull();
  });
});

describe('code challenge', () => {
  it('sends the address trimmed and lower-cased; the cooldown runs 60 to 1, also after a failure', async () => {
    const { controller, client } = fixture();
    client.requestOtp.mockRejectedValueOnce(new Error('cloud_network_unavailable'));
    await controller.requestCode('  Someone@Example.TEST ');
    expect(client.requestOtp).toHaveBeenCalledWith('someone@example.test', expect.any(AbortSignal));
    expect(controller.state.hasChallenge).toBe(false);
    const labels: string[] = [];
    for (let second = 0; second <= 60; second += 1) {
      labels.push(resend_label(controller.state.resendAt, Date.now()));
      if (second < 59) await controller.requestCode('someone@example.test');
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(labels).toEqual([...Array.from({ length: 60 }, (_, i) => `${60 - i} 秒后可重发`), '发送验证码']);
    expect(client.requestOtp).toHaveBeenCalledTimes(1);
    await controller.requestCode('someone@example.test');
    expect(client.requestOtp).toHaveBeenCalledTimes(2);
    expect(controller.state).toMatchObject({ hasChallenge: true, challengeEmail: 'someone@example.test' });
  });

  it.each([
    ['expires at its time', 600, 600_000],
    ['already past: dropped at once', -5, 0],
  ])('a challenge %s', async (_name, expiresIn, wait) => {
    const { controller, client } = fixture();
    client.requestOtp.mockResolvedValue({ challenge: CHALLENGE, expiresAt: seconds(Date.now()) + expiresIn });
    const request = controller.requestCode('a@b.test');
    await settle();
    await request;
    if (wait > 0) {
      await vi.advanceTimersByTimeAsync(wait - 1000);
      expect(controller.state.hasChallenge).toBe(true);
      await vi.advanceTimersByTimeAsync(1000);
    }
    expect(controller.state).toMatchObject({
      hasChallenge: false,
      notice: { message: TEXTS.challengeExpired, error: true },
    });
  });

  it('a wrong code keeps the challenge; the right one signs in', async () => {
    const { controller, client, records } = fixture();
    await controller.requestCode('a@b.test');
    client.verifyOtp.mockRejectedValueOnce(new Error('cloud_otp_invalid'));
    await controller.verifyCode('111111');
    expect(controller.state).toMatchObject({ hasChallenge: true, notice: { message: CODE_REJECTED_TEXT, error: true } });
    expect(records).toEqual([]);
    await controller.verifyCode('123456');
    expect(client.verifyOtp).toHaveBeenLastCalledWith(CHALLENGE, '123456', expect.any(AbortSignal));
    expect(controller.state).toMatchObject({
      signedIn: true,
      hasChallenge: false,
      notice: { message: TEXTS.signedIn, error: false },
      profile: { name: '林' },
    });
  });

  it('a credential failure of verifying shows the credential message', async () => {
    const { controller, client } = fixture();
    await controller.requestCode('a@b.test');
    client.verifyOtp.mockRejectedValueOnce(new Error('cloud_credential_unavailable'));
    await controller.verifyCode('123456');
    expect(controller.state.notice).toEqual({ message: TEXTS.unreadable, error: true, detail: 'cloud_credential_unavailable' });
  });
});

describe('start-up check', () => {
  type Case = [string, Partial<Record<'stored' | 'reason' | 'unreadable', unknown>>, string | null];
  it.each<Case>([
    ['device limit', { reason: 'device_limit' }, TEXTS.deviceLimit],
    ['remote', { reason: 'remote' }, TEXTS.remote],
    ['stored but expired', { stored: 'expired' }, TEXTS.expired],
    ['unreadable wins over a reason', { unreadable: true, reason: 'remote' }, TEXTS.unreadable],
    ['nothing stored', {}, null],
  ])('no session, %s', async (_name, given, message) => {
    const { controller, client, signedOut } = fixture();
    client.localSession.mockResolvedValue({ state: (given.stored ?? 'none') as 'none' });
    client.signedOutReason.mockReturnValue((given.reason ?? null) as null);
    client.signInUnreadable.mockReturnValue(given.unreadable === true);
    const check = controller.startupCheck();
    expect(controller.state.activity).toBe('checking');
    await check;
    const notice = message === null ? null : { message, error: true };
    expect(controller.state).toMatchObject({ activity: null, signedIn: false, notice });
    expect(signedOut).toEqual([notice]);
  });

  it('offline: tells so and checks again on "online"', async () => {
    const { controller, client, fire } = fixture();
    client.me.mockRejectedValueOnce(new CloudSyncError('retryable', { fault: 'network' }));
    client.me.mockResolvedValueOnce(session());
    await controller.startupCheck();
    expect(controller.state.notice).toEqual({ message: TEXTS.checkOffline, error: true });
    fire('online');
    await settle();
    expect(client.me).toHaveBeenCalledTimes(2);
    expect(controller.state).toMatchObject({ signedIn: true, notice: null });
  });

  it('an "online" event while a retryable check runs repeats it at once', async () => {
    const { controller, client, fire } = fixture();
    const first = deferred<CloudViewSession | null>();
    client.me.mockReturnValueOnce(first.promise);
    client.me.mockResolvedValueOnce(session());
    const check = controller.startupCheck();
    await settle();
    fire('online');
    first.reject(new Error('cloud_network_unavailable'));
    await check;
    await settle();
    expect(client.me).toHaveBeenCalledTimes(2);
    expect(controller.state.signedIn).toBe(true);
  });

  // Until the check has ended, signed out means not known yet (a deep link waits on it).
  it.each<[string, (client: Fixture['client']) => void]>([
    ['answered with a session', (client) => client.me.mockResolvedValueOnce(session())],
    ['answered with none', (client) => client.me.mockResolvedValueOnce(null)],
    ['failed', (client) => client.me.mockRejectedValueOnce(new Error('cloud_network_unavailable'))],
  ])('counts as checked only once it has ended: %s', async (_name, answer) => {
    const { controller, client } = fixture();
    answer(client);
    expect(controller.state.checked).toBe(false);
    const check = controller.startupCheck();
    expect(controller.state.checked).toBe(false);
    await check;
    expect(controller.state.checked).toBe(true);
  });

  it('without a service there is nothing to check', () => {
    expect(fixture({}, false).controller.state.checked).toBe(true);
  });

  it('another failure offers a new sign-in; a credential failure shows its own text', async () => {
    const { controller, client } = fixture();
    client.me.mockRejectedValueOnce(new Error('Invalid session response'));
    await controller.startupCheck();
    expect(controller.state.notice?.message).toBe(TEXTS.checkFailed);
    client.me.mockRejectedValueOnce(new Error('cloud_credential_unavailable'));
    await controller.startupCheck();
    expect(controller.state.notice).toEqual({ message: TEXTS.unreadable, error: true, detail: 'cloud_credential_unavailable' });
  });
});

it('a sign-in that finishes during the start-up check is not undone by its answer', async () => {
  const { controller, client } = fixture();
  const answer = deferred<CloudViewSession | null>();
  client.me.mockReturnValueOnce(answer.promise);
  const check = controller.startupCheck();
  await controller.signInPassword('a@b.test', 'pw');
  answer.resolve(null);
  await check;
  expect(controller.state).toMatchObject({ signedIn: true, activity: null });
});

describe('background checks', () => {
  it('a session-ended signal starts one check per 30 s', async () => {
    const { controller, client, endSession } = fixture();
    controller.adopt_view_session(session());
    client.me.mockResolvedValue(session());
    endSession();
    endSession();
    await vi.advanceTimersByTimeAsync(29_999);
    endSession();
    // The 5-second check after adoption ran too.
    expect(client.me).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    endSession();
    await settle();
    expect(client.me).toHaveBeenCalledTimes(3);
  });

  it('runs 5 s after adoption, then every 360 min; no session ends the view session with the reason', async () => {
    const { controller, client, log, signedOut } = fixture();
    controller.adopt_view_session(session(30 * DAY_MS));
    client.me.mockResolvedValue(session(30 * DAY_MS));
    await vi.advanceTimersByTimeAsync(5000);
    expect(client.me).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(360 * 60_000 - 1);
    expect(client.me).toHaveBeenCalledTimes(1);
    client.me.mockResolvedValue(null);
    client.signedOutReason.mockReturnValue('remote' as never);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state).toMatchObject({ signedIn: false, notice: { message: TEXTS.remote, error: true } });
    expect(log).toContain('switch:local');
    expect(signedOut).toEqual([{ message: TEXTS.remote, error: true }]);
  });

  it('is skipped offline and a later expiry for the same account is kept', async () => {
    const { controller, client, fire } = fixture();
    controller.adopt_view_session(session(DAY_MS));
    fire('offline');
    await vi.advanceTimersByTimeAsync(5000);
    expect(client.me).not.toHaveBeenCalled();
    fire('online');
    client.me.mockResolvedValue({ accountId: ACCOUNT, expiresAt: seconds(START + 2 * DAY_MS), nativeGeneration: 1 });
    await vi.advanceTimersByTimeAsync(360 * 60_000);
    expect(controller.session?.expiresAt).toBe(seconds(START + 2 * DAY_MS));
    expect(controller.state.session).toEqual({ accountId: ACCOUNT, expiresAt: seconds(START + 2 * DAY_MS) });
    await vi.advanceTimersByTimeAsync(DAY_MS);
    expect(controller.state.signedIn).toBe(true);
  });
});

describe('expiry timer', () => {
  it('ends a 30-day session exactly at its expiry, never asking a timer for more than 2^31 - 1 ms', async () => {
    const delays: number[] = [];
    const timers = {
      setTimeout: (fn: () => void, ms: number) => {
        delays.push(ms);
        return setTimeout(fn, ms);
      },
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    const { controller, client } = fixture({ timers });
    client.me.mockImplementation(async () => controller.session);
    controller.adopt_view_session(session(30 * DAY_MS));
    expect(delays).toContain(MAX_TIMER_DELAY_MS);
    await vi.advanceTimersByTimeAsync(30 * DAY_MS - 1);
    expect(controller.state.signedIn).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(controller.state).toMatchObject({ signedIn: false, notice: { message: TEXTS.expired, error: true } });
    expect(Math.max(...delays)).toBeLessThanOrEqual(MAX_TIMER_DELAY_MS);
  });

  it('ends an expiry already past at once', async () => {
    const { controller } = fixture();
    controller.adopt_view_session({ accountId: ACCOUNT, expiresAt: seconds(START) - 1, nativeGeneration: 1 });
    await settle();
    expect(controller.state).toMatchObject({ signedIn: false, notice: { message: TEXTS.expired } });
  });
});

describe('sign-in and sign-out', () => {
  it('password sign-in trims and lower-cases the address only', async () => {
    const { controller, client, log } = fixture();
    await controller.signInPassword(' A@B.Test ', ' Pw ');
    expect(client.signInPassword).toHaveBeenCalledWith('a@b.test', ' Pw ', expect.any(AbortSignal));
    expect(log).toContain('resume');
    expect(controller.state).toMatchObject({ signedIn: true, quota: { quotaBytes: 9 } });
    await controller.signInPassword('a@b.test', 'pw');
    expect(client.signInPassword).toHaveBeenCalledTimes(1);
    expect(controller.state.notice?.error).toBe(true);
  });

  it('signs out in order from a cloud workspace, and a failed logout keeps the session', async () => {
    const { controller, client, log } = fixture();
    await controller.signInPassword('a@b.test', 'pw');
    await controller.enterAccount();
    log.length = 0;
    client.logout.mockRejectedValueOnce(new Error('cloud_state_failed'));
    await controller.signOut();
    expect(controller.state.signedIn).toBe(true);
    expect(controller.state.notice?.error).toBe(true);
    log.length = 0;
    await controller.signOut();
    expect(log).toEqual(['stop-watcher', 'pause', 'flush', 'logout', 'stop-watcher']);
    expect(controller.state).toMatchObject({ signedIn: false, notice: { message: TEXTS.signedOut, error: false } });
  });

  it.each([
    ['a request refused as signed out', (f: Fixture) => f.endSession()],
    ['the regular background check', () => vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS)],
  ])('a sign-out stays a sign-out when %s finds the session gone while the logout runs', async (_, meanwhile) => {
    const f = fixture();
    const { controller, client } = f;
    await controller.signInPassword('a@b.test', 'pw');
    const logout = deferred<void>();
    client.logout.mockReturnValueOnce(logout.promise);
    const signingOut = controller.signOut();
    await vi.waitFor(() => expect(client.logout).toHaveBeenCalledTimes(1));
    client.me.mockClear();
    meanwhile(f);
    await vi.waitFor(() => expect(client.me).toHaveBeenCalled());
    await settle();
    logout.resolve();
    await signingOut;
    expect(controller.state).toMatchObject({ signedIn: false, activity: null, notice: { message: TEXTS.signedOut, error: false } });
    expect(f.signedOut).toEqual([]);
  });

  it('a sign-out cancelled between its steps stops before the logout', async () => {
    const hold = deferred<void>();
    const { controller, client } = fixture({
      workspace: { mode: () => 'local', switchTo: async () => undefined, flush: () => hold.promise, forgetCanvasSync: () => undefined },
    });
    await controller.signInPassword('a@b.test', 'pw');
    const signingOut = controller.signOut();
    expect(controller.state.activity).toBe('signing_out');
    controller.cancel();
    hold.resolve();
    await signingOut;
    expect(client.logout).not.toHaveBeenCalled();
    expect(controller.state).toMatchObject({ signedIn: true, notice: { message: CANCELLED_TEXT } });
  });

  it('first switches a cloud workspace to local before logging out', async () => {
    const { controller, log } = fixture();
    await controller.signInPassword('a@b.test', 'pw');
    await controller.enterAccount();
    log.length = 0;
    await controller.signOut();
    expect(log.slice(0, 4)).toEqual(['stop-watcher', 'pause', 'switch:local', 'logout']);
  });

  it('entering the account says when its workspace is open, before the account data has loaded', async () => {
    const { controller, client, log } = fixture();
    await controller.signInPassword('a@b.test', 'pw');
    const late = deferred<never>();
    client.quota.mockReturnValueOnce(late.promise as never);
    log.length = 0;
    const switched = vi.fn(() => log.push('switched'));
    const entering = controller.enterAccount(switched);
    await vi.waitFor(() => expect(switched).toHaveBeenCalledTimes(1));
    expect(log).toEqual(['switch:cloud', 'resume', 'switched']);
    expect(controller.state.activity).toBe('refreshing');
    late.resolve({ usedBytes: 5, reservedBytes: 0, quotaBytes: 9, historyDays: 1, liveCanvasLimit: 1, liveCanvasCount: 0 } as never);
    await entering;
    expect(controller.state.activity).toBeNull();
  });

  it('the profile counts as known only once its answer came or failed, after the quota, and again anew for each session', async () => {
    const { controller, client } = fixture();
    await controller.signInPassword('a@b.test', 'pw');
    expect(controller.state.profileKnown).toBe(true);
    controller.adopt_view_session(session(DAY_MS, 'account-2'));
    expect(controller.state.profileKnown).toBe(false);
    const profile = deferred<{ name: string }>();
    client.profile.mockReturnValueOnce(profile.promise as never);
    const loading = controller.loadAccountData();
    await vi.waitFor(() => expect(controller.state.quota).not.toBeNull());
    expect(controller.state.profileKnown).toBe(false);
    profile.reject(new Error('offline'));
    await loading;
    expect(controller.state).toMatchObject({ profileKnown: true, profile: null });
  });

  it('account data of an account that is no longer signed in is dropped', async () => {
    const { controller, client } = fixture();
    await controller.signInPassword('a@b.test', 'pw');
    const late = deferred<never>();
    client.quota.mockReturnValueOnce(late.promise as never);
    const loading = controller.loadAccountData();
    controller.adopt_view_session(session(DAY_MS, 'account-2'));
    late.resolve({ usedBytes: 5 } as never);
    await loading.catch(() => undefined);
    expect(controller.state.quota).toBeNull();
  });
});

describe('a service out of reach at start', () => {
  const QUOTA = { usedBytes: 1, reservedBytes: 0, quotaBytes: 9, historyDays: 30, liveCanvasLimit: null, liveCanvasCount: 0 };

  it.each([
    ['a network error or time-out leaves the service out of reach', new Error('cloud_network_unavailable'), false],
    ['a 503 answer leaves the service out of reach', new CloudSyncError('retryable', { status: 503, code: 'unavailable' }), false],
    ['a busy answer leaves the service out of reach', new CloudSyncError('retryable', { status: 429 }), false],
    ['a refusal is an answer of the service', new CloudSyncError('error', { status: 403 }), true],
  ])('%s', async (_name, error, reachable) => {
    const { controller, client } = fixture();
    client.me.mockResolvedValueOnce(session());
    client.quota.mockRejectedValue(error);
    await controller.startupCheck();
    await settle();
    expect(controller.state).toMatchObject({ signedIn: true, quota: null, reachable });
  });

  it('another answer of the service loads the account data again, once at a time, and only while out of reach', async () => {
    const { controller, client } = fixture();
    client.me.mockResolvedValueOnce(session());
    client.quota.mockRejectedValue(new Error('cloud_network_unavailable'));
    await controller.startupCheck();
    await settle();
    expect(controller.state.reachable).toBe(false);

    const answer = deferred<typeof QUOTA>();
    client.quota.mockReset();
    client.quota.mockReturnValue(answer.promise as never);
    controller.serviceAnswered();
    controller.serviceAnswered();
    expect(client.quota).toHaveBeenCalledTimes(1);
    answer.resolve(QUOTA);
    await settle();
    expect(controller.state).toMatchObject({ reachable: true, quota: { quotaBytes: 9 } });

    controller.serviceAnswered();
    expect(client.quota).toHaveBeenCalledTimes(1);
  });

  it('a new session starts reachable', async () => {
    const { controller, client } = fixture();
    client.me.mockResolvedValueOnce(session());
    client.quota.mockRejectedValueOnce(new Error('cloud_network_unavailable'));
    await controller.startupCheck();
    await settle();
    controller.adopt_view_session(session(DAY_MS, 'account-2'));
    expect(controller.state.reachable).toBe(true);
  });
});

describe('messages from the account message table', () => {
  it.each([
    ['a wrong password', 'signing_in', new Error('cloud_password_login_failed'), '邮箱或密码不正确，请重试，或通过邮箱重设密码。'],
    ['an unreadable credential while verifying', 'verifying', new Error('cloud_credential_unavailable'), TEXTS.unreadable],
    ['a rejected code', 'verifying', new Error('cloud_otp_invalid'), CODE_REJECTED_TEXT],
  ])('%s', async (_name, kind, error, message) => {
    const { controller, client } = fixture({ messageOf: undefined, recordFailure: () => undefined });
    if (kind === 'signing_in') {
      client.signInPassword.mockRejectedValueOnce(error);
      await controller.signInPassword('a@b.test', 'wrong');
    } else {
      await controller.requestCode('a@b.test');
      client.verifyOtp.mockRejectedValueOnce(error);
      await controller.verifyCode('123456');
    }
    expect(controller.state.notice).toMatchObject({ message, error: true });
    expect(controller.state.signedIn).toBe(false);
  });
});

it('notices follow the interface language', async () => {
  set_ui_language('en');
  const { controller } = fixture();
  controller.adopt_view_session({ accountId: ACCOUNT, expiresAt: seconds(START) - 1, nativeGeneration: 1 });
  await settle();
  expect(controller.state.notice?.message).not.toBe(TEXTS.expired);
  expect(controller.state.notice?.message).toMatch(/[a-z]/);
});
