// @vitest-environment node
// Convergence: several sessions, each with its own journal, edit one simulated room while a
// scheduler drops, holds, reorders and duplicates their calls, takes them offline, and pauses
// and restarts the room. Once the faults stop and everything settles, every journal holds
// the room's canvas, every view shows it unless a draft is blocked, the log holds each
// mutation once, and no edit is lost: it is in the log, in a blocked draft or in a recovery.
//
// Replay a failure with PLUMWEFT_LIVE_SEED=<seed> PLUMWEFT_LIVE_PATH=<path> (both printed);
// PLUMWEFT_LIVE_RUNS sets the number of runs.
import { IDBFactory } from 'fake-indexeddb';
import fc from 'fast-check';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { isValidProject } from '../model/document';
import { mulberry32, randomItem, randomProject, type Rng } from '../model/testing/randomWorkspace';
import type { CanvasItem, Project } from '../model/types';
import { LiveJournal, seed_live_journal } from './journal';
import { compose_live_view, merge_undo_step } from './ops';
import { LiveSession, type LiveApi } from './session';
import { SimulatedRoom, room_error } from './testing/simulatedRoom';

const CANVAS = 'c0000000-0000-4000-8000-0000000000aa';
const env = globalThis.process?.env ?? {};
const SEED = env.PLUMWEFT_LIVE_SEED ? Number(env.PLUMWEFT_LIVE_SEED) : Date.now() % 2 ** 31;
const PATH = env.PLUMWEFT_LIVE_PATH;
const RUNS = env.PLUMWEFT_LIVE_RUNS ? Number(env.PLUMWEFT_LIVE_RUNS) : 100;

type Command =
  | { kind: 'edit'; client: number; seed: number }
  | { kind: 'release'; pick: number }
  | { kind: 'tick'; ms: number }
  | { kind: 'offline' | 'online'; client: number }
  | { kind: 'pause' | 'restart' };

const command: fc.Arbitrary<Command> = fc.oneof(
  { weight: 8, arbitrary: fc.record({ kind: fc.constant('edit' as const), client: fc.nat(4), seed: fc.integer() }) },
  { weight: 4, arbitrary: fc.record({ kind: fc.constant('release' as const), pick: fc.nat() }) },
  { weight: 3, arbitrary: fc.record({ kind: fc.constant('tick' as const), ms: fc.integer({ min: 0, max: 4000 }) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constantFrom('offline' as const, 'online' as const), client: fc.nat(4) }) },
  { weight: 1, arbitrary: fc.record({ kind: fc.constantFrom('pause' as const, 'restart' as const) }) },
);

async function turn(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

const int = (rng: Rng, n: number) => Math.floor(rng() * n);

// Calls held back, released in any order: the reordering and delaying of the scheduler.
class Scheduler {
  faults = true;
  readonly held: (() => void)[] = [];
  constructor(private readonly rng: Rng) {}

  release(pick: number): void {
    if (this.held.length > 0) this.held.splice(pick % this.held.length, 1)[0]!();
  }
  releaseAll(): void {
    while (this.held.length > 0) this.held.shift()!();
  }
  private hold(): Promise<void> {
    return new Promise((resolve) => this.held.push(resolve));
  }

  // The room's adapter for one session, with faults before and after the room acts.
  wrap(api: LiveApi): LiveApi {
    const faulty = <A extends unknown[], R>(call: (...args: A) => Promise<R>, repeatable: boolean) =>
      async (...args: A): Promise<R> => {
        if (!this.faults) return call(...args);
        const draw = this.rng();
        if (draw < 0.06) throw new TypeError('Failed to fetch');
        if (draw < 0.09) throw room_error({ status: 503 });
        if (draw < 0.11) throw room_error({ status: 429, code: 'rate_limited' });
        if (draw < 0.25) await this.hold();
        const answer = await call(...args);
        if (repeatable && draw > 0.92) await call(...args);
        if (draw > 0.95) throw new TypeError('Failed to fetch');
        if (draw > 0.85 && draw <= 0.92) await this.hold();
        return answer;
      };
    return {
      open: faulty(api.open, true),
      changes: faulty(api.changes, true),
      wait: faulty(api.wait, false),
      commit: faulty(api.commit, true),
      upload: faulty(api.upload, false),
      hydrate: faulty(api.hydrate, true),
    };
  }
}

interface Client {
  index: number;
  factory: IDBFactory;
  session: LiveSession | null;
  view: Project | null;
  history: { before: Project; after: Project }[];
  online: boolean;
  paused: boolean;
  reseeding: Promise<void> | null;
  ids: number;
}

function token_of(run: number, edit: number): string {
  return `tok-${run}-${edit}-`;
}

interface World {
  room: SimulatedRoom;
  scheduler: Scheduler;
  clients: Client[];
  recoveries: string[];
  tokens: string[];
  run: number;
}

function journal_of(client: Client): LiveJournal {
  return new LiveJournal(['account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01', CANVAS], client.factory);
}

async function read(client: Client) {
  const journal = journal_of(client);
  try {
    return await journal.read();
  } finally {
    journal.close();
  }
}

function start_session(world: World, client: Client): void {
  const session = new LiveSession({
    accountId: 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01',
    canvasId: CANVAS,
    baseRevision: 'rev-1',
    api: world.scheduler.wrap(world.room.api()),
    indexedDB: client.factory,
    onStatus: () => undefined,
    onProject: (project) => {
      if (client.session === session) client.view = project;
    },
    onRecovery: (project) => world.recoveries.push(JSON.stringify(project)),
    onModeChanged: () => {
      if (client.session !== session) return;
      client.reseeding ??= reseed(world, client).finally(() => {
        client.reseeding = null;
      });
    },
    online: () => client.online,
    newId: () => `${crypto.randomUUID()}`,
  });
  client.session = session;
  void session.start();
}

// The page's answer to a changed room: stop, seed the journal from a snapshot with the local
// version as a draft, start again; a paused room waits for its restart.
async function reseed(world: World, client: Client): Promise<void> {
  totals.reseeds += 1;
  client.session?.stop();
  client.session = null;
  if (!world.room.live) {
    client.paused = true;
    return;
  }
  const record = await read(client);
  // What the journal held is kept, as the page keeps a recovery copy.
  if (record.drafts.length > 0) world.recoveries.push(JSON.stringify(record.drafts));
  const local = record.drafts.length > 0 ? compose_live_view(record) : undefined;
  await seed_live_journal('account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01', CANVAS, world.room.snapshot(), local, client.factory);
  client.paused = false;
  start_session(world, client);
}

function fresh_item(rng: Rng, id: string, title: string, media: boolean): CanvasItem {
  const item = randomItem(rng, id, media ? 'image' : undefined) as unknown as CanvasItem;
  item.title = title;
  if (item.assetId) item.assetId = `${crypto.randomUUID()}.png`;
  return item;
}

// One random edit of the view; answers the new version, or null when there is nothing to do.
function edit_of(view: Project, rng: Rng, token: string, client: Client): Project | 'undo' | null {
  const items = view.items;
  const target = items.length > 0 ? items[int(rng, items.length)]! : null;
  const replace = (next: CanvasItem) => ({ ...view, items: items.map((item) => (item.id === next.id ? next : item)) });
  switch (int(rng, 9)) {
    case 0:
      return target ? replace({ ...target, x: target.x + 1 + int(rng, 50), y: int(rng, 500) }) : null;
    case 1:
      return target ? replace({ ...target, title: token }) : null;
    case 2: {
      if (!target || target.type !== 'text') return { ...view, name: token };
      const content = `${token}${int(rng, 9)}`;
      return replace({ ...target, content, textRuns: [{ text: content.slice(0, 3), bold: true }, { text: content.slice(3) }] });
    }
    case 3:
      return { ...view, name: token };
    case 4:
    case 5:
      return { ...view, items: [...items, fresh_item(rng, `i-${client.index}-${(client.ids += 1)}`, token, int(rng, 3) === 0)] };
    case 6:
      return target ? { ...view, items: items.filter((item) => item !== target) } : null;
    case 7: {
      if (items.length < 2) return null;
      const moved = [...items];
      const [item] = moved.splice(int(rng, moved.length), 1);
      moved.splice(int(rng, moved.length + 1), 0, item!);
      return { ...view, items: moved };
    }
    default:
      return 'undo';
  }
}

async function apply_edit(world: World, client: Client, seed: number): Promise<void> {
  if (client.reseeding) await client.reseeding;
  const session = client.session;
  const view = client.view;
  if (!session || !view) return void (skips.noView += 1);
  const rng = mulberry32(seed);
  const token = token_of(world.run, world.tokens.length);
  let after = edit_of(view, rng, token, client);
  if (after === 'undo') {
    const step = client.history.pop();
    if (!step) return;
    after = merge_undo_step(view, step.after, step.before, () => `u-${client.index}-${(client.ids += 1)}`);
  }
  if (!after) return void (skips.nothing += 1);
  if (!isValidProject(after)) return void (skips.invalid += 1);
  const carriesToken = JSON.stringify(after).includes(token);
  try {
    await session.edit(view, after);
  } catch {
    skips.failed += 1;
    return; // a session stopped under the edit: the view was never changed
  }
  if (carriesToken) world.tokens.push(token);
  client.history.push({ before: view, after });
  if (client.session === session) client.view = after;
}

async function settle(world: World): Promise<void> {
  world.scheduler.faults = false;
  world.scheduler.releaseAll();
  world.room.live = true;
  for (const client of world.clients) {
    client.online = true;
    if (client.paused) {
      client.paused = false;
      client.reseeding ??= reseed(world, client).finally(() => {
        client.reseeding = null;
      });
    }
  }
  for (let round = 0; round < 120; round += 1) {
    world.scheduler.releaseAll();
    vi.advanceTimersByTime(31_000);
    for (const client of world.clients) client.session?.retry();
    await turn(40);
    const records = await Promise.all(world.clients.map(read));
    const quiet = world.clients.every((client, index) => {
      const record = records[index]!;
      return !client.reseeding && client.session && record.seq === world.room.seq &&
        (record.generation ?? 0) === world.room.generation && (record.drafts.length === 0 || !!record.blocked);
    });
    if (quiet) return;
  }
  throw new Error('the sessions never settled');
}

async function check(world: World): Promise<void> {
  const ids = world.room.log.map((entry) => entry.mutationId);
  expect(new Set(ids).size).toBe(ids.length);
  const everything = [JSON.stringify(world.room.log.map((entry) => entry.ops)), ...world.recoveries];
  for (const client of world.clients) {
    const record = await read(client);
    expect(record.canonical).toEqual(world.room.canonical);
    if (record.blocked) totals.blocked += 1;
    if (record.blocked) everything.push(JSON.stringify(record.drafts));
    else expect(client.view).toEqual(world.room.canonical);
  }
  const all = everything.join('\n');
  const lost = world.tokens.filter((token) => !all.includes(token));
  expect(lost).toEqual([]);
}

let runs = 0;
const totals = { commits: 0, edits: 0, reseeds: 0, blocked: 0, recoveries: 0, restarts: 0 };
const skips = { noView: 0, nothing: 0, invalid: 0, failed: 0 };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
});
afterEach(() => {
  vi.useRealTimers();
});

it('converges on the room once faults stop', async () => {
  console.info(`live convergence: seed ${SEED}${PATH ? `, path ${PATH}` : ''}, ${RUNS} runs`);
  await fc.assert(
    fc.asyncProperty(fc.integer({ min: 2, max: 5 }), fc.integer(), fc.integer(), fc.array(command, { minLength: 5, maxLength: 50 }), async (count, canvasSeed, scheduleSeed, commands) => {
      const run = (runs += 1);
      const start = randomProject(mulberry32(canvasSeed), CANVAS) as unknown as Project;
      for (const item of start.items) if (item.assetId) item.assetId = `${crypto.randomUUID()}.png`;
      const room = new SimulatedRoom(start);
      for (const item of start.items) if (item.assetId) room.bindings.set(item.assetId, { localAssetId: item.assetId, assetId: `seed-${item.id}`, bytes: 10 });
      const world: World = { room, scheduler: new Scheduler(mulberry32(scheduleSeed)), clients: [], recoveries: [], tokens: [], run };
      for (let index = 0; index < count; index += 1) {
        const client: Client = { index, factory: new IDBFactory(), session: null, view: null, history: [], online: true, paused: false, reseeding: null, ids: 0 };
        world.clients.push(client);
        await seed_live_journal('account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01', CANVAS, room.snapshot(), undefined, client.factory);
        start_session(world, client);
      }
      try {
        await turn(20);
        for (const step of commands) {
          const client = 'client' in step ? world.clients[step.client % count]! : null;
          if (step.kind === 'edit') await apply_edit(world, client!, step.seed);
          else if (step.kind === 'release') world.scheduler.release(step.pick);
          else if (step.kind === 'tick') vi.advanceTimersByTime(step.ms);
          else if (step.kind === 'offline') client!.online = false;
          else if (step.kind === 'online') {
            client!.online = true;
            client!.session?.retry();
          } else if (step.kind === 'pause') room.live = false;
          else if (!room.live || step.kind === 'restart') {
            room.live = true;
            room.restart();
            for (const paused of world.clients.filter((entry) => entry.paused)) {
              paused.reseeding ??= reseed(world, paused).finally(() => {
                paused.reseeding = null;
              });
            }
          }
          await turn(6);
        }
        await settle(world);
        await check(world);
        totals.commits += room.seq;
        totals.recoveries += world.recoveries.length;
        totals.restarts += room.generation;
        totals.edits += world.tokens.length;
      } finally {
        world.scheduler.releaseAll();
        for (const client of world.clients) client.session?.stop();
      }
    }),
    { seed: SEED, ...(PATH ? { path: PATH } : {}), numRuns: RUNS, endOnFailure: true },
  );
  // A property that never commits anything proves nothing.
  console.info('live convergence:', JSON.stringify({ ...totals, skipped: skips }));
  expect(totals.commits).toBeGreaterThan(0);
}, 600_000);
