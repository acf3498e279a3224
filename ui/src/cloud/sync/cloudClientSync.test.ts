import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { select_workspace, set_web_scope_services } from '../../frame/bridge/workspaceBridge';
import { CloudClient } from '../cloudClient';
import type { SyncState } from './engine';
import type { WatchPage } from './watch';
import {
  ACCOUNT,
  FakeWebOutbox,
  canvas_id,
  canvas_row,
  deferred,
  fake_service,
  mutation_id,
  operation_context,
  signed_in_scope,
  type FakeRoute,
} from './syncFixtures';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = false;
});

function fake_page() {
  const listeners = new Map<string, Set<() => void>>();
  const flags = { online: true, hidden: false };
  const add = (event: string, listener: () => void) => {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => set.delete(listener);
  };
  const page: WatchPage = {
    addWindowListener: add,
    addVisibilityListener: (listener) => add('visibilitychange', listener),
    online: () => flags.online,
    hidden: () => flags.hidden,
  };
  const fire = (event: string) => {
    for (const listener of [...(listeners.get(event) ?? [])]) listener();
  };
  return { page, flags, fire, listeners };
}

let revisions = 0;
const commits_ok: FakeRoute = (request) => {
  if (request.method === 'GET' && request.path.startsWith('/mutations/')) return { status: 404, body: { code: 'not_found' } };
  if (request.method === 'POST' && request.path.endsWith('/commits')) {
    revisions += 1;
    return { status: 201, body: { revision: `rev-${revisions}` } };
  }
  return undefined;
};

function failing_commits(status: number, code?: string): FakeRoute {
  return (request) =>
    request.method === 'POST' ? { status, body: { code: code ?? 'unavailable' } } : commits_ok(request);
}

async function setup(route: FakeRoute, rows = [canvas_row(1)], random = 0.5) {
  const outbox = new FakeWebOutbox(rows);
  set_web_scope_services({ open_outbox: async () => outbox, load_workspace: async () => null });
  await select_workspace({ accountId: ACCOUNT, assertCurrent() {} }, 'cloud');
  const service = fake_service(route);
  const fake = fake_page();
  const records: unknown[] = [];
  const client = new CloudClient({
    origin: null,
    fetch: service.fetch,
    random: () => random,
    page: fake.page,
    diagnostics: { engineFailure: (event) => records.push(event), record: (event) => records.push(event) },
  });
  const scope = signed_in_scope();
  return { client, outbox, service, fake, records, scope, context: operation_context(scope) };
}

beforeEach(() => {
  vi.useFakeTimers();
  revisions = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('syncNow', () => {
  it('resolves once the queue is empty, committing without a precondition for a new canvas', async () => {
    const { client, service, context, outbox } = await setup(commits_ok);
    await client.syncNow(context);
    const post = service.requests.find((r) => r.method === 'POST')!;
    expect(post.headers['If-None-Match']).toBe('*');
    expect(post.headers['If-Match']).toBeUndefined();
    expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-1`]);
  });

  it('sends the quoted base revision of a canvas that has one', async () => {
    const { client, service, context } = await setup(commits_ok, [canvas_row(1, { baseRevision: 'rev-0' })]);
    await client.syncNow(context);
    expect(service.requests.find((r) => r.method === 'POST')!.headers['If-Match']).toBe('"rev-0"');
  });

  it.each([
    // jitter, time of giving up: 1.6+4 s, 2+5 s, 2.4+6 s; the third wait would pass 12 s each time.
    [0, 5600],
    [0.5, 7000],
    [1, 8400],
  ])('with jitter %s gives up at %i ms, before a wait that would end past 12 s', async (random, at) => {
    const { client, context, outbox, service } = await setup(failing_commits(503), [canvas_row(1)], random);
    const started = Date.now();
    const posts = () => service.requests.filter((r) => r.method === 'POST').length;
    let failure: unknown;
    let failedAt = -1;
    let postsThen = -1;
    const done = client.syncNow(context).catch((error) => {
      failure = error;
      failedAt = Date.now() - started;
      postsThen = posts();
    });
    await vi.advanceTimersByTimeAsync(at);
    await done;
    expect(failure).toMatchObject({ reason: 'retryable', status: 503, stage: 'commit' });
    expect(failedAt).toBe(at);
    expect(postsThen).toBe(3);
    expect(outbox.changes()).toEqual([]);
  });

  it('rides out retries that fit in the budget', async () => {
    let fails = 2;
    const route: FakeRoute = (request) =>
      request.method === 'POST' && fails-- > 0 ? { status: 503, body: {} } : commits_ok(request);
    const { client, context } = await setup(route);
    const done = client.syncNow(context);
    await vi.advanceTimersByTimeAsync(7000);
    await expect(done).resolves.toBeUndefined();
    expect(client.engine(context).attempts).toBe(0);
  });

  it.each([
    [401, 'session_expired', 'needs_login'],
    [412, 'revision_mismatch', 'conflict'],
    [404, 'canvas_removed', 'remote_deleted'],
  ])('a %i (%s) fails with the blocked reason %s', async (status, code, reason) => {
    const { client, context, outbox } = await setup(failing_commits(status, code));
    await expect(client.syncNow(context)).rejects.toMatchObject({ reason, status });
    expect(outbox.rows.get(canvas_id(1))!.blocked).toBe(reason);
  });

  it('names the account-wide block of another canvas when the state names none', async () => {
    const { client, context } = await setup(commits_ok, [canvas_row(1), canvas_row(2, { blocked: 'quota_exceeded' })]);
    await expect(client.syncNow(context)).rejects.toMatchObject({ reason: 'quota_exceeded' });
  });

  it('a client fault fails with "Synchronization failed"', async () => {
    const route: FakeRoute = (request) => (request.method === 'POST' ? { status: 201, body: {} } : commits_ok(request));
    const { client, context } = await setup(route);
    await expect(client.syncNow(context)).rejects.toThrow('Synchronization failed');
  });

  it('runs again when the watch takes the context\'s engine slot in the middle of its run', async () => {
    let takeSlot = (): void => undefined;
    const route: FakeRoute = (request) => {
      if (request.method === 'POST') {
        takeSlot();
        takeSlot = () => undefined;
      }
      return commits_ok(request);
    };
    const { client, context, outbox } = await setup(route);
    takeSlot = () => void client.engine(context);
    await expect(client.syncNow(context, canvas_id(1))).resolves.toBeUndefined();
    expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-2`]);
  });

  it('refuses while another workspace is open', async () => {
    const { client, context } = await setup(commits_ok);
    await select_workspace(null, 'local');
    expect(() => client.engine(context)).toThrow('Select this account workspace first');
  });
});

describe('engine', () => {
  it('keeps one engine per context and filter, stops the one it replaces, and stops when the context ends', async () => {
    const { client, context, scope } = await setup(commits_ok);
    const all = client.engine(context);
    expect(client.engine(context)).toBe(all);
    await all.start();
    const one = client.engine(context, canvas_id(1));
    expect(one).not.toBe(all);
    await vi.advanceTimersByTimeAsync(0);
    expect(all.state.status).toBe('stopped');
    await one.start();
    scope.switchAccount(null);
    expect(one.state.status).toBe('stopped');
    expect(client.engine(operation_context(signed_in_scope()))).not.toBe(one);
  });

  it('works on the store a reload of the cloud workspace opened, never on the one it closed', async () => {
    const { client, context, outbox: closed } = await setup(commits_ok);
    const engine = client.engine(context);
    await engine.start();
    expect(closed.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-1`]);
    const reopened = new FakeWebOutbox([canvas_row(2)]);
    set_web_scope_services({ open_outbox: async () => reopened, load_workspace: async () => null });
    await select_workspace({ accountId: ACCOUNT, assertCurrent() {} }, 'cloud');
    closed.list = () => Promise.reject(new Error('The database connection is closing'));

    await engine.syncNow();
    expect(engine.state.status).toBe('synced');
    expect(reopened.changes()).toEqual([`ack ${canvas_id(2)} ${mutation_id(2)} rev-2`]);
  });
});

describe('uploadProject', () => {
  it('enables a canvas with no outbox row and answers its new revision', async () => {
    const { client, context, outbox } = await setup(commits_ok, []);
    await expect(client.uploadProject({ id: canvas_id(4) }, context)).resolves.toEqual({ canvasId: canvas_id(4), revision: 'rev-1' });
    expect(outbox.calls).toContain(`enable ${canvas_id(4)}`);
  });

  it.each(['needs_login', 'quota_exceeded', 'error'] as const)('resumes a canvas blocked with %s before syncing it', async (reason) => {
    const { client, context, outbox } = await setup(commits_ok, [canvas_row(1, { blocked: reason })]);
    await client.uploadProject({ id: canvas_id(1) }, context);
    expect(outbox.changes()).toEqual([`ack ${canvas_id(1)} ${mutation_id(1)} rev-1`]);
    expect(outbox.calls).toContain(`resume ${canvas_id(1)} ${reason}`);
  });

  it('syncs again every 200 ms while a save keeps a mutation pending, then fails verification after 12 s', async () => {
    const { client, context, outbox, records } = await setup(commits_ok);
    outbox.override_get = (id) => ({ ...outbox.rows.get(id)!, pending: canvas_row(1).pending });
    let failure: unknown;
    const done = client.uploadProject({ id: canvas_id(1) }, context).catch((error) => {
      failure = error;
    });
    await vi.advanceTimersByTimeAsync(13000);
    await done;
    expect(failure).toMatchObject({ reason: 'retryable', stage: 'verify', fault: 'client' });
    expect(records.at(-1)).toEqual({ outcome: 'error', reason: 'retryable', stage: 'verify', fault: 'client' });
    const passes = outbox.calls.filter((call) => call === 'drain').length;
    expect(passes).toBeGreaterThanOrEqual(55);
    expect(passes).toBeLessThanOrEqual(62);
  });

  it('passes on the block that stops the canvas', async () => {
    const { client, context } = await setup(failing_commits(412, 'revision_mismatch'));
    await expect(client.uploadProject({ id: canvas_id(1) }, context)).rejects.toMatchObject({ reason: 'conflict' });
  });
});

describe('listCanvases', () => {
  function rows(from: number, count: number) {
    return Array.from({ length: count }, (_, i) => ({ canvasId: canvas_id(from + i), revision: `r${from + i}` }));
  }

  it('follows the cursor until it is null', async () => {
    const route: FakeRoute = (request) => {
      if (request.path === '/canvases?limit=100') return { status: 200, body: { canvases: rows(0, 100), nextCursor: canvas_id(99) } };
      if (request.path === `/canvases?limit=100&cursor=${canvas_id(99)}`) return { status: 200, body: { canvases: rows(100, 3), nextCursor: null } };
      return undefined;
    };
    const { client, context } = await setup(route);
    const list = await client.listCanvases(context);
    expect(list.map((row) => row.canvasId)).toEqual(rows(0, 103).map((row) => row.canvasId));
  });

  it.each([
    ['a repeated cursor', () => ({ canvases: rows(0, 1), nextCursor: 'same' }), 'Pagination did not advance'],
    ['a page over 100 rows', () => ({ canvases: rows(0, 101), nextCursor: null }), 'Invalid canvas list'],
    ['no row array', () => ({ nextCursor: null }), 'Invalid canvas list'],
    ['a bad revision', () => ({ canvases: [{ canvasId: canvas_id(1), revision: 'a b' }], nextCursor: null }), 'Invalid cloud revision'],
    ['a bad cursor', () => ({ canvases: [], nextCursor: 'has/slash' }), 'Invalid cloud cursor'],
  ])('refuses %s', async (_name, page, message) => {
    // Every page is the same, so a cursor repeats on the second page.
    const route: FakeRoute = (request) =>
      request.path.startsWith('/canvases?') ? { status: 200, body: page() } : undefined;
    const { client, context } = await setup(route);
    await expect(client.listCanvases(context)).rejects.toThrow(message);
  });

  it('refuses a page that arrives after more than 10,000 rows', async () => {
    let page = 0;
    const route: FakeRoute = () => {
      page += 1;
      return { status: 200, body: { canvases: rows(page * 100, 100), nextCursor: canvas_id(page * 100 + 99) } };
    };
    const { client, context } = await setup(route);
    await expect(client.listCanvases(context)).rejects.toThrow('Invalid canvas list');
    expect(page).toBe(102);
  });
});

describe('watch', () => {
  const settled = () => [canvas_row(1, { pending: null, baseRevision: 'r1' })];

  function clock() {
    const t0 = Date.now();
    return () => Date.now() - t0;
  }

  function track_passes(outbox: FakeWebOutbox, elapsed: () => number) {
    const times: number[] = [];
    const drain = outbox.drain.bind(outbox);
    outbox.drain = async () => {
      times.push(elapsed());
      return drain();
    };
    return times;
  }

  it.each([
    ['two saves 1 s apart: one sync 3 s after the second', [1000, 2000], 10000, [0, 5000]],
    [
      'saves every 2 s for a minute: a sync at the latest 15 s after the first save since the last one',
      Array.from({ length: 30 }, (_, i) => 1000 + i * 2000),
      62500,
      [0, 16000, 32000, 48000, 60000, 62000],
    ],
  ])('%s', async (_name, saves, until, expected) => {
    const { client, context, outbox, fake } = await setup(commits_ok, settled());
    const elapsed = clock();
    const passes = track_passes(outbox, elapsed);
    const stop = client.watch(context, () => undefined);
    for (const at of saves) {
      await vi.advanceTimersByTimeAsync(at - elapsed());
      fake.fire('plumweft-cloud-workspace-saved');
    }
    await vi.advanceTimersByTimeAsync(until - elapsed());
    stop();
    expect(passes).toEqual(expected);
  });

  it('follows the network and reports the state every 300 ms while the context is current', async () => {
    const { client, context, fake, scope } = await setup(commits_ok, settled());
    const states: string[] = [];
    const stop = client.watch(context, (state) => states.push(state.status));
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe('synced');
    fake.flags.online = false;
    fake.fire('offline');
    expect(states.at(-1)).toBe('offline');
    fake.flags.online = true;
    fake.fire('online');
    await vi.advanceTimersByTimeAsync(0);
    expect(client.engine(context).state.status).toBe('synced');
    const before = states.length;
    await vi.advanceTimersByTimeAsync(900);
    expect(states.length - before).toBe(3);
    scope.switchAccount(null);
    const after = states.length;
    await vi.advanceTimersByTimeAsync(900);
    expect(states.length).toBe(after);
    stop();
  });

  it('reports live rows, rows at another revision and rows the outbox does not know as changed', async () => {
    const server = [
      { canvasId: canvas_id(1), revision: 'r1' },
      { canvasId: canvas_id(2), revision: 'r9' },
      { canvasId: canvas_id(3), revision: 'r3' },
      { canvasId: canvas_id(4), revision: 'r4', live: true },
      { canvasId: canvas_id(5), revision: 'r5', livePaused: true },
    ];
    const route: FakeRoute = (request) =>
      request.path.startsWith('/canvases?') ? { status: 200, body: { canvases: server, nextCursor: null } } : undefined;
    const rows = [
      canvas_row(1, { pending: null, baseRevision: 'r1' }),
      canvas_row(2, { pending: null, baseRevision: 'r2' }),
      canvas_row(4, { pending: null, baseRevision: 'r4' }),
      canvas_row(5, { pending: null, baseRevision: 'r5' }),
    ];
    const { client, context } = await setup(route, rows);
    const seen: Array<[string[], number]> = [];
    const stop = client.watch(context, () => undefined, (changed, all) => {
      seen.push([changed.map((row) => row.canvasId), all.length]);
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([[[canvas_id(2), canvas_id(3), canvas_id(4), canvas_id(5)], 5]]);
    stop();
  });

  it.each([
    ["the watch's own pass", false],
    ['an explicit sync of the canvas', true],
  ])("passes on the engine's state of the moment before a check's changes, so a commit awaiting its ack is known: %s", async (_name, explicit) => {
    const route: FakeRoute = (request) =>
      request.path.startsWith('/canvases?')
        ? { status: 200, body: { canvases: revisions > 0 ? [{ canvasId: canvas_id(1), revision: 'rev-1' }] : [], nextCursor: null } }
        : commits_ok(request);
    const { client, context, outbox, fake } = await setup(route, explicit ? [] : [canvas_row(1)]);
    const held = deferred();
    const acknowledge = outbox.acknowledge.bind(outbox);
    outbox.acknowledge = async (...args) => {
      await held.promise;
      return acknowledge(...args);
    };
    const seen: string[] = [];
    let last: SyncState | null = null;
    const stop = client.watch(
      context,
      (state) => (last = state),
      (changed) => {
        if (changed.length > 0) seen.push(`${changed.map((row) => row.revision).join()} while ${last?.status} ${last?.canvasId}`);
      },
    );
    await vi.advanceTimersByTimeAsync(0);
    if (explicit) {
      outbox.rows.set(canvas_id(1), canvas_row(1));
      client.syncNow(context, canvas_id(1)).catch(() => undefined);
      await vi.advanceTimersByTimeAsync(0);
    }
    // The commit is stored and its acknowledgement still coming, less than a report period on.
    fake.fire('visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([`rev-1 while syncing ${canvas_id(1)}`]);
    held.resolve();
    stop();
  });

  it('checks at start, every minute and on becoming visible, but not while hidden, offline or already checking', async () => {
    const route: FakeRoute = (request) =>
      request.path.startsWith('/canvases?') ? { status: 200, body: { canvases: [], nextCursor: null } } : undefined;
    const { client, context, fake } = await setup(route, settled());
    const elapsed = clock();
    const checks: number[] = [];
    let hold: Promise<void> | null = null;
    const stop = client.watch(context, () => undefined, () => {
      checks.push(elapsed());
      return hold ?? undefined;
    });
    await vi.advanceTimersByTimeAsync(60000);
    expect(checks).toEqual([0, 60000]);

    fake.flags.hidden = true;
    await vi.advanceTimersByTimeAsync(60000);
    fake.flags.hidden = false;
    fake.fire('visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    expect(checks).toEqual([0, 60000, 120000]);

    fake.flags.online = false;
    fake.fire('visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    fake.flags.online = true;

    let release!: () => void;
    hold = new Promise((resolve) => (release = resolve));
    fake.fire('visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    fake.fire('visibilitychange');
    await vi.advanceTimersByTimeAsync(0);
    release();
    expect(checks).toEqual([0, 60000, 120000, 120000]);
    stop();
  });

  it('cannot start outside the account workspace; unsubscribing stops timers, listeners and the engine', async () => {
    const { client, context, outbox, fake } = await setup(commits_ok, settled());
    const elapsed = clock();
    const passes = track_passes(outbox, elapsed);
    const stop = client.watch(context, () => undefined);
    await vi.advanceTimersByTimeAsync(0);
    stop();
    await vi.advanceTimersByTimeAsync(120000);
    fake.fire('plumweft-cloud-workspace-saved');
    await vi.advanceTimersByTimeAsync(20000);
    expect(passes).toEqual([0, 0]);
    expect(client.engine(context).state.status).toBe('stopped');
    expect([...fake.listeners.values()].every((set) => set.size === 0)).toBe(true);

    await select_workspace(null, 'local');
    expect(() => client.watch(context, () => undefined)).toThrow('Select this account workspace first');
  });
});
