import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CANCELLED_ACCOUNT_CHANGED,
  CANCELLED_OPERATION_STOPPED,
  CANCELLED_VIEW_CLOSED,
  check_cloud_id,
  check_cloud_revision,
  cloud_failure_reason,
  CloudSessionScope,
  CloudSyncError,
  create_operation_context,
  failure_detail,
  map_native_cloud_error,
  on_session_ended,
  SESSION_CHANGED,
  with_stage,
} from './operation';

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const OTHER = 'account_9f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
const REQUEST_ID = '3f2b8c1e-5d4a-4b7e-9c0f-1a2b3c4d5e6f';

function caught(fn: () => unknown): unknown {
  try {
    fn();
  } catch (error) {
    return error;
  }
  throw new Error('did not throw');
}

describe('cloud_failure_reason', () => {
  let ended: ReturnType<typeof vi.fn>;
  let remove: () => void;
  beforeEach(() => {
    ended = vi.fn();
    remove = on_session_ended(ended as () => void);
    return () => remove();
  });

  it.each([
    [401, 'session_device_limit', 'needs_login', 1],
    [401, 'session_expired', 'needs_login', 1],
    [401, 'bad_password', 'needs_login', 0],
    [401, undefined, 'needs_login', 0],
    [404, 'canvas_removed', 'remote_deleted', 0],
    [412, 'canvas_removed', 'remote_deleted', 0],
    [412, 'revision_mismatch', 'conflict', 0],
    [413, 'quota_exceeded', 'quota_exceeded', 0],
    [409, 'live_canvas_limit', 'quota_exceeded', 0],
    [429, 'slow_down', 'retryable', 0],
    [503, 'maintenance', 'retryable', 0],
    [409, 'upload_busy', 'retryable', 0],
    [400, undefined, 'error', 0],
    [400, 'invalid_request', 'error', 0],
  ] as const)('status %i with code %s is %s', (status, code, reason, listenerCalls) => {
    const error = caught(() => cloud_failure_reason({ status, body: code === undefined ? {} : { code } }));
    expect(error).toBeInstanceOf(CloudSyncError);
    expect(error).toMatchObject({ reason, status, message: `Cloud synchronization transport failed: ${reason}` });
    expect((error as CloudSyncError).code).toBe(code);
    expect(ended).toHaveBeenCalledTimes(listenerCalls);
  });

  it('calls every listener even when one throws, and not after removal', () => {
    const second = vi.fn();
    const stopSecond = on_session_ended(() => {
      second();
      throw new Error('listener failed');
    });
    const third = vi.fn();
    const stopThird = on_session_ended(third);
    caught(() => cloud_failure_reason({ status: 401, body: { code: 'session_required' } }));
    expect([ended.mock.calls.length, second.mock.calls.length, third.mock.calls.length]).toEqual([1, 1, 1]);
    stopSecond();
    stopThird();
    remove();
    caught(() => cloud_failure_reason({ status: 401, body: { code: 'session_required' } }));
    expect(ended).toHaveBeenCalledTimes(1);
  });

  it.each([
    [REQUEST_ID, REQUEST_ID],
    [REQUEST_ID.toUpperCase(), REQUEST_ID.toUpperCase()],
    [REQUEST_ID.slice(1), undefined],
    [`${REQUEST_ID.slice(1)}g`, undefined],
    [42, undefined],
  ])('keeps the request id %s only when it has the form', (given, kept) => {
    const error = caught(() => cloud_failure_reason({ status: 500, body: { requestId: given } })) as CloudSyncError;
    expect(error.requestId).toBe(kept);
  });
});

describe('map_native_cloud_error', () => {
  it.each([
    ['cloud_network_unavailable', { reason: 'retryable', fault: 'network' }],
    ['cloud_invalid_response', { reason: 'retryable', fault: 'invalid_response' }],
    ['cloud_http_412', { reason: 'conflict', status: 412 }],
    [`cloud_http_503:upload_busy:${REQUEST_ID}`, { reason: 'retryable', code: 'upload_busy', requestId: REQUEST_ID }],
    ['cloud_http_404:canvas_removed:', { reason: 'remote_deleted', code: 'canvas_removed' }],
    ['cloud_http_401::', { reason: 'needs_login', status: 401 }],
  ])('%s', (text, expected) => {
    const error = caught(() => map_native_cloud_error(text));
    expect(error).toBeInstanceOf(CloudSyncError);
    expect(error).toMatchObject(expected);
  });

  it.each(['cloud_stale_session', 'cloud_http_41', 'cloud_http_412:UPPER:', 'cloud_http_412x', 'Workspace changed'])(
    'passes %s on unchanged',
    (text) => {
      expect(caught(() => map_native_cloud_error(text))).toBe(text);
    },
  );
});

describe('with_stage and failure detail', () => {
  it('keeps the innermost stage', async () => {
    const error = await with_stage('commit', () =>
      with_stage('asset_part', () => {
        throw new CloudSyncError('retryable');
      }),
    ).catch((e: unknown) => e);
    expect((error as CloudSyncError).stage).toBe('asset_part');
    expect(failure_detail(error)).toEqual({ stage: 'asset_part' });
  });

  it('replaces a stage that is not one, and leaves a frozen error alone', async () => {
    const odd = Object.assign(new Error('x'), { stage: 'nowhere' });
    await expect(with_stage('verify', () => Promise.reject(odd))).rejects.toMatchObject({ stage: 'verify' });
    const frozen = Object.freeze(new Error('frozen'));
    await expect(with_stage('verify', () => Promise.reject(frozen))).rejects.toBe(frozen);
  });

  it('has no detail when all five fields are missing', () => {
    expect(failure_detail(new Error('plain'))).toBeNull();
    expect(failure_detail('text')).toBeNull();
    expect(failure_detail(new CloudSyncError('error', { status: 400, code: 'x', fault: 'client' }))).toEqual({
      code: 'x',
      status: 400,
      fault: 'client',
    });
  });
});

describe('identifier and revision rules', () => {
  it.each([
    ['a', true],
    ['A1_-', true],
    ['x'.repeat(128), true],
    ['x'.repeat(129), false],
    ['_a', false],
    ['-a', false],
    ['a.b', false],
    ['', false],
  ])('id %s accepted: %s', (id, ok) => {
    if (ok) expect(check_cloud_id(id, 'canvas')).toBe(id);
    else expect(() => check_cloud_id(id, 'canvas')).toThrow('Invalid cloud canvas');
  });

  it('names no kind when none is given', () => {
    expect(() => check_cloud_id(3)).toThrow('Invalid cloud identifier');
  });

  it.each([
    ['r1', true],
    ['!#~', true],
    ['r'.repeat(128), true],
    ['r'.repeat(129), false],
    ['', false],
    ['a b', false],
    ['a"b', false],
    ['é', false],
  ])('revision %s accepted: %s', (revision, ok) => {
    if (ok) expect(check_cloud_revision(revision)).toBe(revision);
    else expect(() => check_cloud_revision(revision)).toThrow('Invalid cloud revision');
  });
});

describe('CloudSessionScope', () => {
  it('refuses an unknown environment and a capture without an account', () => {
    expect(() => new CloudSessionScope('staging')).toThrow('Invalid cloud environment');
    expect(() => new CloudSessionScope('production').capture()).toThrow('A signed-in account is required.');
  });

  it('ends every lease of the previous account on a switch', () => {
    const scope = new CloudSessionScope('production');
    scope.switchAccount(ACCOUNT);
    const lease = scope.capture();
    expect(Object.isFrozen(lease)).toBe(true);
    expect(lease).toMatchObject({ accountId: ACCOUNT, environment: 'production', generation: 1 });
    expect(scope.isCurrent(lease)).toBe(true);
    scope.switchAccount(ACCOUNT);
    expect(lease.signal.aborted).toBe(true);
    expect((lease.signal.reason as Error).message).toBe(SESSION_CHANGED);
    expect(scope.isCurrent(lease)).toBe(false);
    expect(() => scope.assertCurrent(lease)).toThrow(SESSION_CHANGED);
    expect(() => scope.switchAccount('bad id')).toThrow('Invalid cloud account');
  });

  it('asserts the lease after run, also when the work failed', async () => {
    const scope = new CloudSessionScope('development');
    scope.switchAccount(ACCOUNT);
    await expect(scope.run(async () => 5)).resolves.toBe(5);
    await expect(
      scope.run(async () => {
        scope.switchAccount(OTHER);
        throw new Error('work failed');
      }),
    ).rejects.toThrow(SESSION_CHANGED);
  });
});

describe('create_operation_context', () => {
  function source(overrides: Partial<Parameters<typeof create_operation_context>[0]> = {}) {
    const scope = new CloudSessionScope('production');
    scope.switchAccount(ACCOUNT);
    let signedIn: { accountId: string; expiresAt: number } | null = { accountId: ACCOUNT, expiresAt: 101 };
    let open = true;
    const controller = new AbortController();
    const made = {
      scope,
      signedIn: () => signedIn,
      viewOpen: () => open,
      nowSeconds: () => 100,
      signal: controller.signal,
      ...overrides,
    };
    return {
      made,
      controller,
      sign: (value: typeof signedIn) => (signedIn = value),
      close: () => (open = false),
    };
  }

  it('needs a signed-in account whose session has not expired', () => {
    const expired = source({ nowSeconds: () => 101 });
    expect(caught(() => create_operation_context(expired.made))).toMatchObject({ code: 'needs_login' });
    const none = source({ signedIn: () => null });
    expect(caught(() => create_operation_context(none.made))).toMatchObject({ code: 'needs_login' });
  });

  it.each([
    ['view closed', (s: ReturnType<typeof source>) => s.close(), CANCELLED_VIEW_CLOSED],
    ['operation stopped', (s: ReturnType<typeof source>) => s.controller.abort(), CANCELLED_OPERATION_STOPPED],
    ['account changed', (s: ReturnType<typeof source>) => s.sign({ accountId: OTHER, expiresAt: 200 }), CANCELLED_ACCOUNT_CHANGED],
    ['signed out', (s: ReturnType<typeof source>) => s.sign(null), CANCELLED_ACCOUNT_CHANGED],
  ])('%s', (_name, change, text) => {
    const s = source();
    const context = create_operation_context(s.made);
    context.assertCurrent();
    change(s);
    const error = caught(() => context.assertCurrent()) as DOMException;
    expect([error.name, error.message]).toEqual(['AbortError', text]);
  });

  it('is aborted when its lease ends, and asserts the lease', () => {
    const s = source();
    const context = create_operation_context(s.made);
    s.made.scope.switchAccount(ACCOUNT);
    expect(context.signal.aborted).toBe(true);
    expect(() => context.assertCurrent()).toThrow(SESSION_CHANGED);
  });
});
