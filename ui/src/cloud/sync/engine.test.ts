import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudSyncError, cloud_failure_reason } from '../operation';
import { SyncEngine, type SyncFailureEvent } from './engine';
import type { CanvasState } from './records';
import { retry_delay_ms } from './retry';
import {
  FakeOutbox,
  FakeTransport,
  OTHER_ACCOUNT,
  canvas_id,
  canvas_row,
  deferred,
  mutation_id,
  scope_session,
  signed_in_scope,
} from './syncFixtures';

describe('retry_delay_ms', () => {
  it.each([
    [0, 2000],
    [1, 5000],
    [2, 15000],
    [3, 30000],
    [4, 60000],
    [5, 120000],
    [6, 240000],
    [7, 300000],
    [40, 300000],
  ])('attempt %i stays within ±20 %% of %i ms and never above 300 s', (attempt, base) => {
    expect(retry_delay_ms(attempt, () => 0)).toBe(Math.round(base * 0.8));
    expect(retry_delay_ms(attempt, () => 0.5)).toBe(base);
    expect(retry_delay_ms(attempt, () => 1)).toBe(Math.min(300000, Math.round(base * 1.2)));
  });

  it.each([
    [-1, 0.5, 'Invalid retry attempt'],
    [1.5, 0.5, 'Invalid retry attempt'],
    [Number.MAX_SAFE_INTEGER + 1, 0.5, 'Invalid retry attempt'],
    [Number.NaN, 0.5, 'Invalid retry attempt'],
    [0, -0.01, 'Invalid retry jitter'],
    [0, 1.01, 'Invalid retry jitter'],
    [0, Number.NaN, 'Invalid retry jitter'],
    [0, Number.POSITIVE_INFINITY, 'Invalid retry jitter'],
  ])('attempt %s with jitter %s fails with %s', (attempt, r, message) => {
    expect(() => retry_delay_ms(attempt, () => r)).toThrow(message);
  });
});

// The failure the transport would throw for such an answer.
function failure(status: number, code?: string): CloudSyncError {
  try {
    cloud_failure_reason({ status, body: { code } });
  } catch (error) {
    (error as CloudSyncError).stage = 'commit';
    return error as CloudSyncError;
  }
}

function failing_commits(...errors: CloudSyncError[]): FakeTransport {
  const transport = new FakeTransport();
  for (const error of errors) {
    transport.commitAnswers.push(() => {
      throw error;
    });
  }
  return transport;
}

describe('SyncEngine', () => {
  let events: SyncFailureEvent[];

  beforeEach(() => {
    vi.useFakeTimers();
    events = [];
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function build(outbox: FakeOutbox, transport = new FakeTransport(), scope = signed_in_scope(), options = {}) {
    const engine = new SyncEngine(outbox, scope_session(scope), transport, {
      random: () => 0.5,
      onFailure: (event) => events.push(event),
      ...options,
    });
    return { engine, transport, scope, outbox };
  }

  it('commits every pending canvas in list order, skips rows without a mutation, and ends synced', async () => {
    const outbox = new FakeOutbox([canvas_row(2), canvas_row(1), canvas_row(3, { pending: null })]);
    const { engine, transport } = build(outbox);
    await engine.start();
    expect(transport.commits).toEqual([mutation_id(1), mutation_id(2)]);
    expect(outbox.changes()).toEqual([
      `ack ${canvas_id(1)} ${mutation_id(1)} rev-1`,
      `ack ${canvas_id(2)} ${mutation_id(2)} rev-2`,
    ]);
    expect(engine.state).toEqual({ status: 'synced', pendingCount: 0 });
    expect(Object.isFrozen(engine.state)).toBe(true);
  });

  it('acknowledges a mutation whose commit answer was lost with the revision the query finds, without a second commit', async () => {
    const outbox = new FakeOutbox([canvas_row(1)]);
    const transport = new FakeTransport();
    transport.queryAnswers.push((m) => ({ status: 'committed', receipt: { mutationId: m.mutationId, revision: 'rev-9' } }));
    const { engine } = build(outbox, transport);
    await engine.start();
    expect(transport.commits).toEqual([]);
    expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-9`]);
  });

  // An outbox that hands its rows over (read for this call alone) has its mutation frozen in
  // place; one whose rows it still holds has it copied first.
  it.each([
    { name: 'an outbox that keeps its rows gets a frozen copy', handsOver: false },
    { name: 'an outbox that hands its rows over gets its own row frozen', handsOver: true },
  ])('$name', async ({ handsOver }) => {
    const outbox = new FakeOutbox([canvas_row(1)]);
    const kept = outbox.rows.get(canvas_row(1).canvasId)!.pending!;
    const listed: CanvasState[] = [];
    if (handsOver) {
      Object.assign(outbox, { handsOverRows: true });
      const list = outbox.list.bind(outbox);
      outbox.list = async () => {
        const rows = structuredClone(await list());
        listed.push(...rows);
        return rows;
      };
    }
    const transport = new FakeTransport();
    let seen: unknown;
    transport.commitAnswers.push((m) => {
      seen = m;
      expect(Object.isFrozen(m.snapshot.project)).toBe(true);
      return { mutationId: m.mutationId, revision: 'r1' };
    });
    const { engine } = build(outbox, transport);
    await engine.start();
    expect(seen).toEqual(canvas_row(1).pending);
    if (handsOver) expect(seen).toBe(listed[0]!.pending);
    else expect(seen).not.toBe(kept);
    // The record the outbox keeps is never frozen under it.
    expect(Object.isFrozen(kept.snapshot.project)).toBe(false);
  });

  describe('failures', () => {
    it.each([
      { name: '503 retries', error: failure(503), outcome: 'retry', status: 'backoff', change: null },
      { name: '429 retries', error: failure(429, 'part_busy'), outcome: 'retry', status: 'backoff', change: null },
      { name: '412 blocks with conflict', error: failure(412), outcome: 'blocked', status: 'blocked', change: 'conflict' },
      { name: '404 canvas_removed', error: failure(404, 'canvas_removed'), outcome: 'blocked', status: 'blocked', change: 'remote_deleted' },
      { name: '401 needs_login', error: failure(401), outcome: 'blocked', status: 'blocked', change: 'needs_login' },
      { name: '413 quota', error: failure(413, 'quota_exceeded'), outcome: 'blocked', status: 'blocked', change: 'quota_exceeded' },
      { name: '400 error', error: failure(400), outcome: 'blocked', status: 'blocked', change: 'error' },
    ])('$name', async ({ error, outcome, status, change }) => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = failing_commits(error);
      const { engine } = build(outbox, transport);
      await engine.start();
      expect(engine.state.status).toBe(status);
      expect(engine.state.canvasId).toBe(canvas_id(1));
      expect(engine.state.lastFailure).toMatchObject({ status: error.status, stage: 'commit' });
      expect(events).toEqual([
        expect.objectContaining({ outcome, reason: error.reason, attempt: 0, error }),
      ]);
      expect(outbox.changes()).toEqual(change ? [`block ${canvas_id(1)} ${mutation_id(1)} ${change}`] : []);
    });

    it('a 412 blocks only its canvas; the next canvas still syncs', async () => {
      const outbox = new FakeOutbox([canvas_row(1), canvas_row(2)]);
      const transport = failing_commits(failure(412));
      const { engine } = build(outbox, transport);
      await engine.start();
      expect(engine.state).toMatchObject({ status: 'blocked', canvasId: canvas_id(1) });
      await engine.syncNow();
      expect(outbox.changes()).toEqual([
        `block ${canvas_id(1)} ${mutation_id(1)} conflict`,
        `ack ${canvas_id(2)} ${mutation_id(2)} rev-1`,
      ]);
      expect(engine.state).toEqual({ status: 'blocked', pendingCount: 1 });
    });

    it.each(['needs_login', 'quota_exceeded'] as const)('a canvas blocked with %s stops every canvas of the account', async (reason) => {
      const outbox = new FakeOutbox([canvas_row(1), canvas_row(2, { blocked: reason })]);
      const { engine, transport } = build(outbox);
      await engine.start();
      expect(transport.queries).toEqual([]);
      expect(engine.state).toEqual({ status: 'blocked', pendingCount: 2 });
    });

    it('a thrown value that is no transport failure is a client fault: error state, report, and the run fails', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = new FakeTransport();
      transport.commitAnswers.push((m) => ({ mutationId: mutation_id(99), revision: 'r' }));
      const { engine } = build(outbox, transport);
      await expect(engine.start()).rejects.toThrow('Server acknowledged a different mutation');
      expect(engine.state).toMatchObject({ status: 'error', pendingCount: 1, errorCode: 'transport_failed', lastFailure: { fault: 'client' } });
      expect(events.map((e) => e.outcome)).toEqual(['error']);
      expect(outbox.changes()).toEqual([]);
      // The next request starts again.
      await engine.syncNow();
      expect(engine.state.status).toBe('synced');
    });

    it('an invalid revision in the receipt is refused', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = new FakeTransport();
      transport.commitAnswers.push((m) => ({ mutationId: m.mutationId, revision: 'has space' }));
      const { engine } = build(outbox, transport);
      await expect(engine.start()).rejects.toThrow('Invalid cloud revision');
      expect(outbox.changes()).toEqual([]);
    });

    it('an outbox failure is a storage fault of stage outbox, reported once', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      outbox.listFailure = new Error('Cannot read cloud outbox');
      const { engine } = build(outbox);
      await expect(engine.start()).rejects.toThrow('Cannot read cloud outbox');
      expect(engine.state).toEqual({
        status: 'error',
        pendingCount: null,
        errorCode: 'storage_failed',
        lastFailure: { stage: 'outbox', fault: 'client' },
      });
      expect(events).toHaveLength(1);
    });

    it('refuses a pending mutation of another account before any request', async () => {
      const outbox = new FakeOutbox([canvas_row(1, { accountId: OTHER_ACCOUNT })]);
      const { engine, transport } = build(outbox);
      await expect(engine.start()).rejects.toThrow('Pending mutation account mismatch');
      expect(transport.queries).toEqual([]);
    });

    it('swallows a failing failure listener', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = failing_commits(failure(503));
      const { engine } = build(outbox, transport, signed_in_scope(), {
        onFailure: () => {
          throw new Error('recorder broke');
        },
      });
      await engine.start();
      expect(engine.state.status).toBe('backoff');
    });
  });

  describe('retries', () => {
    it('retries on the schedule, leaves the outbox alone meanwhile, and resets the attempt after the ack', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = failing_commits(failure(503), failure(503), failure(503));
      const { engine } = build(outbox, transport);
      await engine.start();
      const waits: number[] = [];
      for (const expected of [2000, 5000, 15000]) {
        expect(engine.state).toMatchObject({ status: 'backoff', retryInMs: expected, mutationId: mutation_id(1) });
        waits.push(engine.state.retryInMs!);
        await vi.advanceTimersByTimeAsync(expected - 1);
        expect(transport.commits).toHaveLength(waits.length);
        await vi.advanceTimersByTimeAsync(1);
      }
      expect(engine.state.status).toBe('synced');
      expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-1`]);
      expect(events.map((e) => e.attempt)).toEqual([0, 1, 2]);
      expect(engine.attempts).toBe(0);
    });

    it('keeps the attempt number across a block', async () => {
      const outbox = new FakeOutbox([canvas_row(1), canvas_row(2)]);
      const transport = failing_commits(failure(503), failure(400));
      const { engine } = build(outbox, transport);
      await engine.start();
      await vi.advanceTimersByTimeAsync(2000);
      expect(engine.attempts).toBe(1);
      expect(outbox.changes()[0]).toBe(`block ${canvas_id(1)} ${mutation_id(1)} error`);
    });

    it('an explicit request during the wait runs at once and drops the timer', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = failing_commits(failure(503));
      const { engine } = build(outbox, transport);
      await engine.start();
      await engine.syncNow();
      expect(engine.state.status).toBe('synced');
      await vi.advanceTimersByTimeAsync(10000);
      expect(transport.commits).toHaveLength(2);
    });
  });

  describe('runs and cancellation', () => {
    it('coalesces requests during a run into one more pass', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = new FakeTransport();
      const gate = deferred();
      transport.commitAnswers.push(async (m) => {
        await gate.promise;
        return { mutationId: m.mutationId, revision: 'r1' };
      });
      const { engine } = build(outbox, transport);
      const first = engine.start();
      await vi.advanceTimersByTimeAsync(0);
      const second = engine.syncNow();
      const third = engine.syncNow();
      gate.resolve();
      await Promise.all([first, second, third]);
      expect(outbox.calls.filter((c) => c === 'list')).toHaveLength(3);
      expect(transport.commits).toHaveLength(1);
    });

    it('refuses work before start', async () => {
      const { engine } = build(new FakeOutbox());
      await expect(engine.syncNow()).rejects.toThrow('Start the cloud sync engine before requesting work');
    });

    it('refuses an outbox of another account', async () => {
      const { engine } = build(new FakeOutbox([], OTHER_ACCOUNT));
      await expect(engine.start()).rejects.toThrow('The session and outbox belong to different accounts or environments');
    });

    it.each([
      ['going offline', (engine: SyncEngine) => engine.setOnline(false), 'offline'],
      ['an account switch', (_e: SyncEngine, scope: ReturnType<typeof signed_in_scope>) => scope.switchAccount(OTHER_ACCOUNT), 'stopped'],
      ['stop', (engine: SyncEngine) => void engine.stop(), 'stopped'],
    ] as const)('%s during a commit cancels the run without touching the outbox or reporting', async (_name, act, status) => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = new FakeTransport();
      const gate = deferred<{ mutationId: string; revision: string }>();
      transport.commitAnswers.push(() => gate.promise);
      const { engine, scope } = build(outbox, transport);
      const run = engine.start();
      run.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      expect(engine.state.status).toBe('syncing');
      act(engine, scope);
      gate.resolve({ mutationId: mutation_id(1), revision: 'late' });
      await expect(run).rejects.toThrow('Cloud synchronization run cancelled');
      await vi.advanceTimersByTimeAsync(0);
      expect(engine.state).toEqual({ status, pendingCount: null });
      expect(outbox.changes()).toEqual([]);
      expect(events).toEqual([]);
    });

    it('a request right after a cancelled run waits for it to end, then runs afresh', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = new FakeTransport();
      const gate = deferred<{ mutationId: string; revision: string }>();
      transport.commitAnswers.push(() => gate.promise);
      const { engine } = build(outbox, transport);
      const first = engine.start();
      first.catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
      engine.setOnline(false);
      engine.setOnline(true);
      await vi.advanceTimersByTimeAsync(0);
      gate.resolve({ mutationId: mutation_id(1), revision: 'late' });
      await vi.advanceTimersByTimeAsync(0);
      expect(engine.state.status).toBe('synced');
      expect(transport.commits).toEqual([mutation_id(1), mutation_id(1)]);
      expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-1`]);
    });

    it('offline answers at once and coming back online runs again', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const { engine, transport } = build(outbox, new FakeTransport(), signed_in_scope(), { online: false });
      await engine.start();
      expect(engine.state).toEqual({ status: 'offline', pendingCount: null });
      expect(transport.queries).toEqual([]);
      engine.setOnline(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(engine.state.status).toBe('synced');
    });

    it('going offline drops a scheduled retry', async () => {
      const outbox = new FakeOutbox([canvas_row(1)]);
      const transport = failing_commits(failure(503));
      const { engine } = build(outbox, transport);
      await engine.start();
      engine.setOnline(false);
      await vi.advanceTimersByTimeAsync(60000);
      expect(transport.commits).toHaveLength(1);
    });

    it('stop drains the outbox; a failing drain is a storage error and is passed on', async () => {
      const outbox = new FakeOutbox([]);
      const { engine } = build(outbox);
      await engine.start();
      outbox.drainFailure = new Error('A local cloud snapshot was not saved; save it again before continuing');
      await expect(engine.stop()).rejects.toThrow('A local cloud snapshot was not saved');
      expect(engine.state).toEqual({ status: 'error', pendingCount: null, errorCode: 'storage_failed' });
      await expect(engine.syncNow()).rejects.toThrow('Start the cloud sync engine');
    });
  });
});
