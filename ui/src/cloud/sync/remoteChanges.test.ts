import { describe, expect, it } from 'vitest';
import type { SyncState } from './engine';
import type { CanvasState } from './records';
import { DOWNLOAD_INCOMPLETE, RemoteChanges, type RemoteChangeDependencies } from './remoteChanges';
import { ACCOUNT, canvas_id, canvas_row, mutation_id } from './syncFixtures';
import type { ServerCanvasRow } from './watch';

function harness(states: CanvasState[] = [], options: { failing?: string[]; liveBound?: string[]; reloadFails?: () => boolean } = {}) {
  const log: string[] = [];
  let now = 1_000_000;
  let engine: SyncState | null = { status: 'synced', pendingCount: 0 };
  let mayHandle = true;
  const rows = new Map(states.map((row) => [row.canvasId, row]));
  const deps: RemoteChangeDependencies = {
    accountId: () => ACCOUNT,
    mayHandle: () => mayHandle,
    liveBound: (id) => options.liveBound?.includes(id) ?? false,
    mergeLive: (list) => log.push(`live ${list.map((row) => row.canvasId).join(',')}`),
    canvasState: (id) => rows.get(id) ?? null,
    engineState: () => engine,
    download: async (id) => {
      log.push(`download ${id}`);
      if (options.failing?.includes(id)) throw new Error('Download checksum mismatch');
    },
    reload: async (work) => {
      if (options.reloadFails?.()) throw new Error('A workspace change is already in progress.');
      log.push('reload start');
      await work();
      log.push('reload end');
    },
    notify: (message) => log.push(`notify ${message}`),
    now: () => now,
  };
  const remote = new RemoteChanges(deps);
  return {
    remote,
    log,
    rows,
    advance: (ms: number) => (now += ms),
    setEngine: (state: SyncState | null) => (engine = state),
    setMayHandle: (flag: boolean) => (mayHandle = flag),
  };
}

const server = (n: number, revision: string, extra: Partial<ServerCanvasRow> = {}): ServerCanvasRow => ({
  canvasId: canvas_id(n),
  revision,
  ...extra,
});

describe('RemoteChanges', () => {
  it('downloads changed canvases one after another inside one reload and stops at the first failure', async () => {
    const h = harness([], { failing: [canvas_id(2)] });
    const changed = [server(1, 'a'), server(2, 'b'), server(3, 'c')];
    await h.remote.handle(changed, changed);
    expect(h.log).toEqual([
      'reload start',
      `download ${canvas_id(1)}`,
      `download ${canvas_id(2)}`,
      `notify ${DOWNLOAD_INCOMPLETE}`,
      'reload end',
    ]);
    expect(h.remote.knownRows).toBe(changed);
  });

  it('a failed download and those after it are tried again by the next check, even under 60 s later', async () => {
    const failing = [canvas_id(2)];
    const h = harness([], { failing });
    const changed = [server(1, 'a'), server(2, 'b'), server(3, 'c')];
    await h.remote.handle(changed, changed);
    failing.length = 0;
    h.log.length = 0;
    h.advance(59_000);
    await h.remote.handle(changed, changed);
    expect(h.log).toEqual(['reload start', `download ${canvas_id(2)}`, `download ${canvas_id(3)}`, 'reload end']);
  });

  it('sends live, live-paused and live-bound rows to the live list only', async () => {
    const h = harness([], { liveBound: [canvas_id(3)] });
    const changed = [server(1, 'a', { live: true }), server(2, 'b', { livePaused: true }), server(3, 'c'), server(4, 'd')];
    await h.remote.handle(changed, changed);
    expect(h.log).toEqual([
      `live ${canvas_id(1)},${canvas_id(2)},${canvas_id(3)}`,
      'reload start',
      `download ${canvas_id(4)}`,
      'reload end',
    ]);
  });

  it('skips the same account, canvas and revision for 60 s, but not a new revision', async () => {
    const h = harness();
    await h.remote.handle([server(1, 'a')], []);
    h.advance(59_999);
    await h.remote.handle([server(1, 'a')], []);
    await h.remote.handle([server(1, 'b')], []);
    h.advance(1);
    await h.remote.handle([server(1, 'a')], []);
    expect(h.log.filter((line) => line.startsWith('download'))).toHaveLength(3);
  });

  it('a reload that could not start skips nothing: the next check downloads at once', async () => {
    let busy = true;
    const h = harness([], { reloadFails: () => busy });
    await expect(h.remote.handle([server(1, 'a')], [])).rejects.toThrow('already in progress');
    busy = false;
    await h.remote.handle([server(1, 'a')], []);
    expect(h.log).toEqual(['reload start', `download ${canvas_id(1)}`, 'reload end']);
  });

  it('does nothing but remember the rows while the workspace may not be touched', async () => {
    const h = harness();
    h.setMayHandle(false);
    const all = [server(1, 'a')];
    await h.remote.handle(all, all);
    expect(h.log).toEqual([]);
    expect(h.remote.knownRows).toBe(all);
  });

  it('leaves a canvas alone whose outbox reached the listed revision after the check read it', async () => {
    const h = harness([canvas_row(1, { pending: null, baseRevision: 'r2' })]);
    await h.remote.handle([server(1, 'r2')], []);
    expect(h.log).toEqual([]);
    expect(h.remote.hasConflict(canvas_id(1))).toBe(false);
  });

  it('marks a canvas with a pending mutation as a conflict and does not download it', async () => {
    const h = harness([canvas_row(1, { baseRevision: 'r1' })]);
    await h.remote.handle([server(1, 'r2')], []);
    expect(h.log).toEqual([]);
    expect(h.remote.hasConflict(canvas_id(1))).toBe(true);
  });

  it.each([
    ['syncing it', { status: 'syncing', pendingCount: 1, canvasId: canvas_id(1), mutationId: mutation_id(1) }, false],
    ['waiting to retry it', { status: 'backoff', pendingCount: 1, canvasId: canvas_id(1), retryInMs: 2000 }, false],
    ['syncing another canvas', { status: 'syncing', pendingCount: 2, canvasId: canvas_id(2) }, true],
    ['blocked', { status: 'blocked', pendingCount: 1, canvasId: canvas_id(1) }, true],
  ] as const)('with the engine %s the canvas is marked: %s', async (_name, engine, marked) => {
    const h = harness([canvas_row(1, { baseRevision: 'r1' })]);
    h.setEngine(engine);
    await h.remote.handle([server(1, 'r2')], []);
    expect(h.remote.hasConflict(canvas_id(1))).toBe(marked);
    expect(h.log).toEqual([]);
  });

  it('a canvas left unmarked while the engine held it is judged again by the next check', async () => {
    const h = harness([canvas_row(1, { baseRevision: 'r1' })]);
    h.setEngine({ status: 'syncing', pendingCount: 1, canvasId: canvas_id(1) });
    await h.remote.handle([server(1, 'r2')], []);
    h.setEngine({ status: 'synced', pendingCount: 0 });
    await h.remote.handle([server(1, 'r2')], []);
    expect(h.remote.hasConflict(canvas_id(1))).toBe(true);
  });

  it.each([
    ['the base revision reaches the marked one', { pending: null, baseRevision: 'r2' }, true],
    ['the acknowledgement names the marked one', { baseRevision: 'r1', lastAck: { mutationId: mutation_id(1), revision: 'r2' } }, true],
    ['another revision is acknowledged', { pending: null, baseRevision: 'r3' }, false],
  ] as const)('drops the mark when %s: %s', async (_name, row, dropped) => {
    const h = harness([canvas_row(1, { baseRevision: 'r1' })]);
    await h.remote.handle([server(1, 'r2')], []);
    expect(h.remote.pruneConflicts([canvas_row(1, row)])).toBe(dropped);
    expect(h.remote.hasConflict(canvas_id(1))).toBe(!dropped);
  });
});
