// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Project } from '../model/types';
import { LiveJournal, type LiveJournalRecord } from './journal';
import { LiveSession, type LiveStatus } from './session';
import { LIVE_CANVAS, canvas, card } from './testing/liveFixtures';
import { SimulatedRoom, room_error, type RoomCall } from './testing/simulatedRoom';

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

// Lets IndexedDB and the session's promises run; fake timers move only when asked.
async function settle(rounds = 60): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

async function until(condition: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400; i += 1) {
    if (condition()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`never: ${what}`);
}

interface Client {
  session: LiveSession;
  statuses: LiveStatus[];
  projects: Project[];
  recoveries: Project[];
  modeChanges: number;
  delays: number[];
  online: boolean;
  view(): Project;
  record(): Promise<LiveJournalRecord>;
  edit(change: (project: Project) => Project): Promise<void>;
}

let factory: IDBFactory;
let room: SimulatedRoom;
const clients: Client[] = [];

function client(options: { journalFactory?: IDBFactory; ids?: string; watches?: () => boolean } = {}): Client {
  let next = 0;
  const prefix = options.ids ?? `m${clients.length}`;
  const state: Client = {
    statuses: [],
    projects: [],
    recoveries: [],
    modeChanges: 0,
    delays: [],
    online: true,
    view: () => state.projects.at(-1)!,
    record: async () => {
      const journal = new LiveJournal([ACCOUNT, LIVE_CANVAS], options.journalFactory ?? factory);
      try {
        return await journal.read();
      } finally {
        journal.close();
      }
    },
    edit: (change: (project: Project) => Project) => {
      const before = state.view();
      return state.session.edit(before, change(before));
    },
  } as unknown as Client;
  state.session = new LiveSession({
    accountId: ACCOUNT,
    canvasId: LIVE_CANVAS,
    baseRevision: 'rev-1',
    api: room.api(),
    indexedDB: options.journalFactory ?? factory,
    onStatus: (status) => state.statuses.push(status),
    onProject: (project) => state.projects.push(project),
    onRecovery: (project) => state.recoveries.push(project),
    onModeChanged: () => {
      state.modeChanges += 1;
    },
    online: () => state.online,
    newId: () => `${prefix}-${(next += 1)}`,
    ...(options.watches ? { watches: options.watches } : {}),
    timers: {
      setTimeout: (run, ms) => {
        state.delays.push(ms);
        return setTimeout(run, ms);
      },
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
  });
  clients.push(state);
  return state;
}

const moved = (id: string, x: number) => (project: Project): Project => ({
  ...project,
  items: project.items.map((item) => (item.id === id ? { ...item, x } : item)),
});

// Another author's commit straight into the room.
function someone_else(mutationId: string, ops: Parameters<SimulatedRoom['judge']>[0]['ops']): void {
  room.judge({ mutationId, baseSeq: room.seq, ops, assets: [], ...(room.generation ? { generation: room.generation } : {}) });
}

function fail_calls(call: RoomCall, times: number, error: () => Error, when: 'before' | 'after' = 'before'): () => number {
  let seen = 0;
  room[when] = (name) => {
    if (name !== call || seen >= times) return undefined;
    seen += 1;
    return error();
  };
  return () => seen;
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  factory = new IDBFactory();
  room = new SimulatedRoom(canvas([card('a'), card('b'), card('c')]));
});

afterEach(() => {
  for (const entry of clients.splice(0)) entry.session.stop();
  vi.useRealTimers();
});

async function started(entry = client()): Promise<Client> {
  await entry.session.start();
  await until(() => entry.statuses.at(-1) === 'synced', 'synced');
  return entry;
}

describe('held polls', () => {
  it('a session that may not watch sends its drafts without holding a wait, and watches once allowed', async () => {
    let waits = 0;
    room.before = (name) => {
      if (name === 'wait') waits += 1;
      return undefined;
    };
    let watching = false;
    const a = await started(client({ watches: () => watching }));
    await a.edit(moved('a', 10));
    await until(() => room.seq === 1, 'committed');
    await settle();
    expect(a.statuses.at(-1)).toBe('synced');
    expect(waits).toBe(0);
    watching = true;
    a.session.retry();
    await until(() => waits === 1, 'a held wait');
  });
});

describe('sending drafts', () => {
  it('sends two offline edits in order once online, each dropped by the replay of its acknowledgement', async () => {
    const a = await started();
    a.online = false;
    await a.edit(moved('a', 10));
    await a.edit(moved('b', 20));
    await settle();
    expect(a.statuses.at(-1)).toBe('offline');
    expect((await a.record()).drafts.map((draft) => draft.mutationId)).toEqual(['m0-1', 'm0-2']);
    expect(room.seq).toBe(0);

    // The page's "online" event.
    a.online = true;
    a.session.retry();
    await until(() => a.statuses.at(-1) === 'synced', 'synced again');
    expect(room.log.map((entry) => [entry.seq, entry.mutationId])).toEqual([[1, 'm0-1'], [2, 'm0-2']]);
    // The second draft was made before the first was acknowledged: it now builds on it.
    expect(room.log[1]!.digest).toContain('"baseSeq":1');
    const record = await a.record();
    expect(record).toMatchObject({ seq: 2, drafts: [] });
    expect(record.canonical).toEqual(room.canonical);
    expect(a.view()).toEqual(room.canonical);
  });

  it('rebases after a live conflict under a new mutation id, and waits for the timer on the third', async () => {
    // Each of A's first three sends meets a conflict: someone else moved "a" just before. The
    // long poll is held, so only the timer can start the next run.
    let conflicts = 0;
    room.before = (call) => {
      if (call === 'wait') return new Promise<undefined>(() => undefined);
      if (call !== 'commit' || conflicts >= 3) return undefined;
      conflicts += 1;
      someone_else(`other-${conflicts}`, [{ type: 'set', id: 'a', fields: { y: conflicts } }]);
      return undefined;
    };
    const a = await started();
    await a.edit(moved('a', 10));
    await until(() => conflicts === 3 && a.statuses.at(-1) === 'pending', 'third conflict');
    await settle();
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['other-1', 'other-2', 'other-3']);
    const waiting = (await a.record()).drafts;
    expect(waiting.map((draft) => draft.mutationId)).toEqual(['m0-4']);
    expect(a.delays).toContain(500);

    vi.advanceTimersByTime(500);
    await until(() => a.statuses.at(-1) === 'synced', 'synced after the timer');
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['other-1', 'other-2', 'other-3', 'm0-4']);
    expect(room.canonical.items[0]).toMatchObject({ id: 'a', x: 10, y: 3 });
  });

  it('rebases a draft whose item someone else moved elsewhere, keeping the server version as recovery', async () => {
    const a = await started();
    a.online = false;
    await a.edit(moved('a', 10));
    someone_else('other-1', [{ type: 'set', id: 'a', fields: { x: 7 } }]);
    a.online = true;
    a.session.retry();
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['other-1', 'm0-2']);
    expect(room.canonical.items[0]!.x).toBe(10);
    expect(a.recoveries.at(-1)!.items[0]!.x).toBe(7);
  });

  it('sends the stored payload again unchanged after a lost answer, and the room logs it once', async () => {
    const a = await started();
    const seen = fail_calls('commit', 1, () => room_error({ status: 503 }), 'after');
    await a.edit(moved('a', 10));
    await until(() => seen() === 1 && a.statuses.at(-1) === 'offline', 'lost answer');
    vi.advanceTimersByTime(500);
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['m0-1']);
  });

  it('queues one more run only for edits during a running sync', async () => {
    const a = await started();
    let release: () => void = () => undefined;
    let replays = 0;
    room.before = async (call) => {
      if (call !== 'changes') return undefined;
      replays += 1;
      if (replays === 1) await new Promise<void>((resolve) => (release = resolve));
      return undefined;
    };
    a.session.retry();
    await until(() => replays === 1, 'sync running');
    await a.edit(moved('a', 1));
    await a.edit(moved('b', 2));
    await a.edit(moved('c', 3));
    release();
    await until(() => a.statuses.at(-1) === 'synced' && room.seq === 3, 'all sent');
    await settle();
    // The held run, one queued run (which sends all three and replays after each), no more.
    expect(replays).toBe(1 + 1 + 3);
  });
});

describe('blocking', () => {
  it('blocks a draft as permanent when the room reports a conflict without any new change', async () => {
    const a = await started();
    fail_calls('commit', 1, () => room_error({ status: 409, code: 'live_conflict' }));
    await a.edit(moved('a', 10));
    await until(() => a.statuses.at(-1) === 'conflict', 'conflict');
    expect(await a.record()).toMatchObject({ blocked: 'm0-1', blockedReason: 'permanent', seq: 0 });
    expect(a.recoveries.at(-1)!.items[0]!.x).toBe(10);
    expect(a.session.getRecovery()!.items[0]!.x).toBe(10);
  });

  it('blocks a 413 as permanent; use-cloud drops the draft and shows the room’s canvas', async () => {
    const a = await started();
    fail_calls('commit', 1, () => room_error({ status: 413, code: 'manifest_too_large' }));
    await a.edit(moved('a', 10));
    await until(() => a.statuses.at(-1) === 'conflict', 'conflict');
    expect(await a.record()).toMatchObject({ blockedReason: 'permanent' });
    await a.session.resolveConflict('use-cloud');
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
    const record = await a.record();
    expect(record.drafts).toEqual([]);
    expect(record.recovery!.items[0]!.x).toBe(10);
    expect(a.view()).toEqual(room.canonical);
    expect(room.seq).toBe(0);
  });

  it('refuses keep-local for a draft editing a card someone else deleted', async () => {
    const a = await started();
    a.online = false;
    await a.edit(moved('a', 10));
    someone_else('other-1', [{ type: 'remove', id: 'a' }]);
    a.online = true;
    a.session.retry();
    await until(() => a.statuses.at(-1) === 'conflict', 'conflict');
    expect(await a.record()).toMatchObject({ blockedReason: 'conflict' });
    // The draft shows the card back until it is resolved.
    expect(a.view().items.map((item) => item.id)).toEqual(['b', 'c', 'a']);
    await expect(a.session.resolveConflict('keep-local')).rejects.toThrow('Recover this card as a copy');
    expect((await a.record()).blocked).toBe('m0-1');
    a.session.stop();
    await expect(a.session.resolveConflict('use-cloud')).rejects.toThrow('Live session closed');
  });

  it('keep-local replaces the blocked draft by one made against the room’s canvas', async () => {
    const a = await started();
    fail_calls('commit', 1, () => room_error({ status: 422, code: 'invalid_asset_binding' }));
    await a.edit(moved('a', 10));
    await until(() => a.statuses.at(-1) === 'conflict', 'conflict');
    await a.session.resolveConflict('keep-local');
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['m0-2']);
    expect(room.canonical.items[0]!.x).toBe(10);
  });
});

describe('replay and retries', () => {
  it('fails a replay that skips a sequence number and leaves the journal where it was', async () => {
    for (let n = 1; n <= 5; n += 1) someone_else(`other-${n}`, [{ type: 'set', id: 'a', fields: { x: n } }]);
    const a = await started();
    expect((await a.record()).seq).toBe(5);
    someone_else('other-6', [{ type: 'set', id: 'b', fields: { x: 6 } }]);
    someone_else('other-7', [{ type: 'set', id: 'c', fields: { x: 7 } }]);
    const real = room.changes.bind(room);
    room.changes = (after) => {
      const page = real(after);
      return { ...page, changes: page.changes.filter((change) => change.seq !== 6) };
    };
    a.session.retry();
    await until(() => a.statuses.at(-1) === 'offline', 'offline');
    const record = await a.record();
    expect(record.seq).toBe(5);
    expect(record.canonical!.items.map((item) => item.x)).toEqual([5, 0, 0]);
  });

  it('waits 500 ms after the first network failure, doubling up to 30 s, and back to 500 after a success', async () => {
    const seen = fail_calls('changes', 9, () => new TypeError('Failed to fetch'));
    const a = client();
    await a.session.start();
    for (let n = 1; n <= 9; n += 1) {
      await until(() => seen() === n && a.statuses.at(-1) === 'offline', `failure ${n}`);
      await settle(5);
      vi.advanceTimersByTime(30_000);
    }
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
    expect(a.delays.filter((ms) => ms !== 100)).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    fail_calls('changes', 1, () => new TypeError('Failed to fetch'));
    a.session.retry();
    await until(() => a.delays.filter((ms) => ms !== 100).length === 10, 'one more retry');
    expect(a.delays.filter((ms) => ms !== 100).at(-1)).toBe(500);
  });

  it.each([
    ['canvas_removed', 409, false],
    ['live_disabled', 409, true],
    ['live_generation_changed', 409, true],
  ])('reports a mode change on %s', async (code, status, retries) => {
    const a = await started();
    const delays = a.delays.length;
    fail_calls('changes', 1, () => room_error({ status, code }));
    a.session.retry();
    await until(() => a.modeChanges > 0 && a.statuses.at(-1) === 'offline', 'mode change');
    await settle();
    expect(a.delays.slice(delays).includes(500)).toBe(retries);
  });

  it('keeps the view as recovery on a client failure and schedules no retry', async () => {
    const a = await started();
    fail_calls('commit', 1, () => room_error({ status: 400, code: 'invalid_ops' }));
    const delays = a.delays.length;
    await a.edit(moved('a', 10));
    await until(() => a.statuses.at(-1) === 'error', 'error');
    await settle();
    expect((await a.record()).recovery!.items[0]!.x).toBe(10);
    expect(a.recoveries.at(-1)!.items[0]!.x).toBe(10);
    expect(a.delays.slice(delays).filter((ms) => ms !== 100)).toEqual([]);
  });

  it('keeps the previous record when the journal write of an edit fails', async () => {
    const a = await started();
    const before = await a.record();
    const spy = vi.spyOn(LiveJournal.prototype, 'change').mockRejectedValueOnce(new Error('Live journal write failed'));
    await expect(a.edit(moved('a', 10))).rejects.toThrow('Live journal write failed');
    spy.mockRestore();
    expect(a.statuses.at(-1)).toBe('error');
    expect(await a.record()).toEqual(before);
  });
});

describe('media', () => {
  it('uploads a new picture once, sends its binding with the draft, and downloads what the canvas uses', async () => {
    const a = await started();
    let uploads = 0;
    const hydrated: string[] = [];
    room.before = (call, argument) => {
      if (call === 'upload') uploads += 1;
      if (call === 'hydrate') hydrated.push((argument as { localAssetId: string }).localAssetId);
      return undefined;
    };
    const picture = card('p', { type: 'image', assetId: 'pic.png', shape: undefined });
    delete picture.shape;
    await a.edit((project) => ({ ...project, items: [...project.items, picture] }));
    await until(() => a.statuses.at(-1) === 'synced' && room.seq === 1, 'sent');
    await a.edit(moved('p', 40));
    await until(() => room.seq === 2 && a.statuses.at(-1) === 'synced', 'moved');
    expect(uploads).toBe(1);
    expect(room.log.map((entry) => entry.assets.map((binding) => binding.localAssetId))).toEqual([['pic.png'], []]);
    expect((await a.record()).assets).toEqual([{ localAssetId: 'pic.png', assetId: 'upload-1', bytes: 107 }]);
    expect(hydrated).toEqual(['pic.png']);
  });

  it('reports a failed download as an error and tries again on the timer', async () => {
    room.bindings.set('pic.png', { localAssetId: 'pic.png', assetId: 'u-1', bytes: 5 });
    const picture = card('p', { type: 'image', assetId: 'pic.png' });
    delete picture.shape;
    room.canonical = { ...room.canonical, items: [...room.canonical.items, picture] };
    const seen = fail_calls('hydrate', 1, () => new TypeError('Failed to fetch'));
    const a = client();
    await a.session.start();
    await until(() => seen() === 1 && a.statuses.includes('error'), 'download failed');
    vi.advanceTimersByTime(500);
    await until(() => a.statuses.at(-1) === 'synced', 'synced');
  });
});

describe('two tabs on one journal', () => {
  it('send one draft once: the payload is set once and a replay answers the stored seq', async () => {
    const a = await started(client({ ids: 'a' }));
    const b = await started(client({ ids: 'b' }));
    // Both tabs see the draft; the room loses the first answer so both send it.
    fail_calls('commit', 1, () => room_error({ status: 503 }), 'after');
    await a.edit(moved('a', 10));
    b.session.retry();
    await until(() => room.seq === 1, 'committed');
    vi.advanceTimersByTime(500);
    await until(() => a.statuses.at(-1) === 'synced' && b.statuses.at(-1) === 'synced', 'both synced');
    expect(room.log.map((entry) => entry.mutationId)).toEqual(['a-1']);
    expect((await a.record()).drafts).toEqual([]);
  });

  it('shows the canvas the other tab fetched into the journal after this one started', async () => {
    const b = client({ ids: 'b' });
    b.online = false;
    await b.session.start();
    expect(b.statuses.at(-1)).toBe('offline');
    await started(client({ ids: 'a' }));
    b.online = true;
    vi.advanceTimersByTime(500);
    await until(() => b.statuses.at(-1) === 'synced', 'synced');
    expect(b.projects.at(-1)).toEqual(room.canonical);
  });
});
