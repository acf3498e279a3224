// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { SHARE_RETURN_KEY } from '../cloud/sharing/shareReturn';
import type { LiveSessionOptions, LiveStatus } from '../live/session';
import { SharedCanvasClient, type SharedSnapshot } from '../live/sharedCanvasClient';
import { LIVE_CANVAS, canvas, card } from '../live/testing/liveFixtures';
import {
  EDIT_FAILED,
  OPEN_FAILED,
  OPEN_FAILED_SIGN_IN,
  REFRESH_MS,
  SharedCanvasState,
  UPLOAD_FAILED,
  UPLOAD_TOO_LARGE,
  asks_before_leaving,
  media_item,
  refresh_outcome,
  status_label,
  type SessionLike,
  type SharedClientLike,
} from './sharedCanvasState';

const TOKEN = 'T'.repeat(43);
const NOW = '2026-05-05T05:05:05.000Z';

const failure = (status?: number, code?: string) => Object.assign(new Error('Sharing request failed'), status === undefined ? {} : { status }, code === undefined ? {} : { code });

function snap(fields: Partial<SharedSnapshot> = {}, items = [card('a')]): SharedSnapshot {
  return {
    manifest: { canvasId: LIVE_CANVAS, project: canvas(items), assets: [] },
    role: 'editor',
    live: true,
    viewerAccountId: 'acc-b',
    baseRevision: 'r1',
    seq: 3,
    generation: 0,
    ...fields,
  };
}

// Timers run only when the test says so.
function manual_timers() {
  const pending = new Map<number, { run: () => void; ms: number }>();
  let next = 0;
  return {
    setTimeout: (run: () => void, ms: number) => {
      pending.set(++next, { run, ms });
      return next;
    },
    clearTimeout: (handle: unknown) => void pending.delete(handle as number),
    delays: () => [...pending.values()].map((entry) => entry.ms),
    fire() {
      const all = [...pending.entries()];
      pending.clear();
      for (const [, entry] of all) entry.run();
    },
  };
}

function fake_session() {
  const calls: string[] = [];
  const edits: Array<{ before: unknown; after: unknown }> = [];
  let fail = false;
  let options: LiveSessionOptions | undefined;
  const session: SessionLike = {
    start: async () => void calls.push('start'),
    edit: async (before, after) => {
      edits.push({ before, after });
      if (fail) throw new Error('Live journal write failed');
    },
    retry: () => void calls.push('retry'),
    stop: () => void calls.push('stop'),
  };
  return {
    calls,
    edits,
    failEdits: () => (fail = true),
    options: () => options!,
    start: (given: LiveSessionOptions) => {
      options = given;
      calls.push(`session ${given.accountId} ${given.canvasId} ${given.baseRevision}`);
      return session;
    },
  };
}

function journal(drafts = false) {
  const calls: string[] = [];
  return {
    calls,
    store: {
      moveRotated: async (viewer: string, token: string, canvasId: string) => void calls.push(`move ${viewer} ${token === TOKEN} ${canvasId}`),
      hasDrafts: async (key: string) => (calls.push(`drafts? ${key}`), drafts),
      seed: async (key: string, _canvasId: string, snapshot: SharedSnapshot) => void calls.push(`seed ${key} ${snapshot.seq}`),
    },
  };
}

function page(answers: Array<SharedSnapshot | Error>, options: { drafts?: boolean; client?: Partial<SharedClientLike> } = {}) {
  const timers = manual_timers();
  const session = fake_session();
  const store = journal(options.drafts);
  const snapshots = vi.fn(async () => {
    const next = answers.length > 1 ? answers.shift()! : answers[0]!;
    if (next instanceof Error) throw next;
    return next;
  });
  const returned = new Map<string, string>([[SHARE_RETURN_KEY, `/s/${TOKEN}`]]);
  const client: SharedClientLike = {
    snapshot: snapshots,
    upload: async () => {
      throw new Error('unexpected upload');
    },
    api: () => ({}) as never,
    assetUrl: () => '',
    ...options.client,
  };
  let id = 0;
  const state = new SharedCanvasState({
    token: TOKEN,
    client,
    journal: store.store,
    startSession: session.start,
    timers,
    returnStore: { removeItem: (key: string) => void returned.delete(key) },
    env: { newId: () => `new-${++id}`, nowIso: () => NOW },
    pictureRatio: async () => 2,
  });
  return { state, timers, session, store, snapshots, returned };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the rules of the page', () => {
  it.each<[LiveStatus, string]>([
    ['synced', '已同步'],
    ['pending', '正在同步'],
    ['connecting', '正在连接'],
    ['offline', '连接已中断'],
    ['error', '更改尚未同步'],
    ['conflict', '更改尚未同步'],
  ])('labels the status %s "%s"', (status, label) => {
    expect(status_label(status)).toBe(label);
  });

  it.each<[boolean, LiveStatus, boolean]>([
    [true, 'pending', true],
    [true, 'offline', true],
    [true, 'conflict', true],
    [true, 'error', true],
    [true, 'synced', false],
    [true, 'connecting', false],
    [false, 'offline', false],
  ])('with a session %s and status %s, leaving asks: %s', (hasSession, status, asks) => {
    expect(asks_before_leaving(hasSession, status)).toBe(asks);
  });

  it.each<[string, SharedSnapshot | { error: unknown }, string]>([
    ['the same visitor and role', snap({ seq: 9 }), 'replace'],
    ['another role', snap({ role: 'viewer' }), 'reload'],
    ['another visitor', snap({ viewerAccountId: 'acc-c' }), 'reload'],
    ['a signed-out visitor', snap({ viewerAccountId: undefined }), 'reload'],
    ['a room that stopped taking edits', snap({ live: false }), 'reload'],
    ...[401, 403, 404, 410].map((status): [string, { error: unknown }, string] => [`status ${status}`, { error: failure(status) }, 'reload']),
    ['status 500', { error: failure(500) }, 'offline'],
    ['no answer', { error: new TypeError('Failed to fetch') }, 'offline'],
  ])('a refresh with %s: %s', (_name, next, outcome) => {
    expect(refresh_outcome(snap(), next)).toBe(outcome);
  });

  const env = { newId: () => 'item', nowIso: () => NOW };
  const binding = { localAssetId: 'u.png', assetId: 'up', bytes: 5 };
  it.each([
    ['a picture at the drop point', { name: 'a.png', type: 'image/png', ratio: 2 }, 0, { x: 40, y: 50 }, { x: 40, y: 50, width: 320, height: 160, type: 'image' }],
    ['the third file of a drop', { name: 'a.png', type: 'image/png', ratio: 2 }, 2, { x: 40, y: 50 }, { x: 100, y: 110 }],
    ['a picture of unknown shape, without a point', { name: 'a.webp', type: 'image/webp' }, 0, undefined, { x: 100, y: 100, height: 320 / 1.5 }],
    ['a video', { name: 'clip.mp4', type: 'video/mp4' }, 1, undefined, { x: 130, y: 130, height: 320 / 1.5, type: 'video' }],
    ['a sound', { name: 'song.ogg', type: 'video/ogg', ratio: 3 }, 0, undefined, { height: 104, type: 'audio' }],
  ])('places %s', (_name, file, index, point, expected) => {
    const item = media_item({ ...file, binding }, index, point, env);
    expect(item).toMatchObject({ ...expected, title: file.name, assetName: file.name, assetId: 'u.png', mime: file.type });
  });
});

describe('opening the page', () => {
  it.each([
    ['401', failure(401, 'session_required'), OPEN_FAILED_SIGN_IN],
    ['404', failure(404, 'not_found'), OPEN_FAILED],
    ['403', failure(403), OPEN_FAILED],
    ['a snapshot that is no canvas', new Error('Invalid shared canvas'), OPEN_FAILED],
  ])('a first snapshot failing with %s shows its text', async (_name, error, text) => {
    const { state } = page([error]);
    state.reload();
    await settle();
    expect(state.get()).toMatchObject({ phase: 'failed', failure: text });
  });

  it('opens again after being closed and mounted anew, dropping what the first load got', async () => {
    const { state, snapshots, timers } = page([snap({ role: 'viewer' })]);
    state.reload();
    state.close();
    state.reload();
    await settle();
    expect(snapshots).toHaveBeenCalledTimes(2);
    expect(state.get()).toMatchObject({ phase: 'open', fitSignal: 1 });
    expect(timers.delays()).toEqual([REFRESH_MS]);
  });

  it('takes the return marker away on every load', async () => {
    const { state, returned } = page([snap({ role: 'viewer' })]);
    state.reload();
    expect(returned.has(SHARE_RETURN_KEY)).toBe(false);
  });
});

describe('a read-only visitor', () => {
  it('follows the canvas every 3 s, keeps the viewport, and goes offline and back', async () => {
    const viewerSnap = (items = [card('a')]) => snap({ role: 'viewer' }, items);
    const { state, timers, snapshots, session } = page([viewerSnap(), viewerSnap([card('a'), card('b')]), failure(503), viewerSnap([card('c')])]);
    state.reload();
    await settle();
    expect(state.get()).toMatchObject({ phase: 'open', editable: false, status: 'synced', fitSignal: 1 });
    expect(timers.delays()).toEqual([REFRESH_MS]);
    state.setViewport({ x: 5, y: 6, zoom: 2 });

    timers.fire();
    await settle();
    expect(state.get().project!.items.map((item) => item.id)).toEqual(['a', 'b']);
    expect(state.get().project!.viewport).toEqual({ x: 5, y: 6, zoom: 2 });
    expect(state.get().fitSignal).toBe(1);

    timers.fire();
    await settle();
    expect(state.get().status).toBe('offline');
    expect(state.get().project!.items.map((item) => item.id)).toEqual(['a', 'b']);
    expect(timers.delays()).toEqual([REFRESH_MS]);

    timers.fire();
    await settle();
    expect(state.get()).toMatchObject({ status: 'synced' });
    expect(state.get().project!.items.map((item) => item.id)).toEqual(['c']);
    expect(snapshots).toHaveBeenCalledTimes(4);
    expect(session.calls).toEqual([]);
  });

  it.each([
    ['an anonymous visitor', snap({ viewerAccountId: undefined })],
    ['an editor of a paused room', snap({ live: false })],
    ['a viewer', snap({ role: 'viewer' })],
  ])('%s gets no session and no edits', async (_name, snapshot) => {
    const { state, session } = page([snapshot]);
    state.reload();
    await settle();
    state.changeItems([]);
    expect(state.get()).toMatchObject({ editable: false, hasSession: false });
    expect(state.get().project!.items).toHaveLength(1);
    expect(session.calls).toEqual([]);
  });

  it('reloads when access is lost, and becomes an editor when the role changed', async () => {
    const { state, timers, session } = page([snap({ role: 'viewer' }), snap({ role: 'editor' })]);
    state.reload();
    await settle();
    timers.fire();
    await settle();
    await settle();
    expect(state.get()).toMatchObject({ editable: true, hasSession: true, fitSignal: 2 });
    expect(session.calls[0]).toBe(`session shared:acc-b:${TOKEN} ${LIVE_CANVAS} r1`);
  });
});

describe('an editor', () => {
  it('moves a rotated journal, seeds it only without drafts, and runs the session under the shared key', async () => {
    for (const drafts of [false, true]) {
      const { state, store, session } = page([snap()], { drafts });
      state.reload();
      await settle();
      const key = `shared:acc-b:${TOKEN}`;
      expect(store.calls).toEqual([`move acc-b true ${LIVE_CANVAS}`, `drafts? ${key}`, ...(drafts ? [] : [`seed ${key} 3`])]);
      expect(session.calls).toEqual([`session ${key} ${LIVE_CANVAS} r1`, 'start']);
      expect(state.get()).toMatchObject({ editable: true, hasSession: true, status: 'connecting' });
    }
  });

  it('hands finished changes to the session against what it showed last, and keeps the viewport of remote changes', async () => {
    const { state, session } = page([snap()]);
    state.reload();
    await settle();
    const shown = state.get().project!;
    state.changeItems([card('a', { x: 5 })], false);
    expect(session.edits).toEqual([]);
    state.changeItems([card('a', { x: 9 })]);
    expect(session.edits).toHaveLength(1);
    expect(session.edits[0]!.before).toBe(shown);
    expect(session.edits[0]!.after).toMatchObject({ updatedAt: NOW, items: [card('a', { x: 9 })] });

    state.setViewport({ x: 1, y: 2, zoom: 3 });
    session.options().onProject(canvas([card('a', { x: 9 }), card('z')]));
    expect(state.get().project).toMatchObject({ viewport: { x: 1, y: 2, zoom: 3 } });
    state.deleteItems(['z']);
    expect(session.edits[1]!.before).toMatchObject({ items: [card('a', { x: 9 }), card('z')] });
    expect(session.edits[1]!.after).toMatchObject({ items: [card('a', { x: 9 })] });

    session.options().onStatus('pending');
    expect(state.get().status).toBe('pending');
  });

  it('says so when an edit could not be kept', async () => {
    const { state, session } = page([snap()]);
    state.reload();
    await settle();
    session.failEdits();
    state.changeItems([]);
    await settle();
    expect(state.get().message).toEqual({ text: EDIT_FAILED, error: true });
  });

  it('stops the session and loads again read only when access is lost', async () => {
    const { state, session } = page([snap(), snap({ role: 'viewer' })]);
    state.reload();
    await settle();
    session.options().onModeChanged!();
    await settle();
    expect(session.calls).toContain('stop');
    expect(state.get()).toMatchObject({ phase: 'open', editable: false, hasSession: false, status: 'synced' });
    // The old session's late reports no longer count.
    session.options().onStatus('offline');
    expect(state.get().status).toBe('synced');
  });
});

describe('uploads of an editor', () => {
  const named = (name: string, type: string, bytes = 4) => new File([new Uint8Array(bytes)], name, { type });

  it('uploads one after another and places each arrived file, with the failure text of the others', async () => {
    const order: string[] = [];
    const { state } = page([snap()], {
      client: {
        upload: async (file: File, viewer: string) => {
          order.push(`${file.name} ${viewer}`);
          if (file.name === 'b.png') throw failure(507, 'quota_exceeded');
          return { localAssetId: `x-${file.name}`, assetId: 'up', bytes: file.size };
        },
      },
    });
    state.reload();
    await settle();
    await state.uploadFiles([named('a.png', 'image/png'), named('b.png', 'image/png'), named('c.mp3', 'audio/mpeg')], { x: 10, y: 20 });
    expect(order).toEqual(['a.png acc-b', 'b.png acc-b', 'c.mp3 acc-b']);
    const added = state.get().project!.items.slice(1);
    expect(added.map((item) => [item.assetId, item.x, item.y, item.height])).toEqual([
      ['x-a.png', 10, 20, 160],
      ['x-c.mp3', 70, 80, 104],
    ]);
    expect(state.get()).toMatchObject({ uploading: false, message: { text: UPLOAD_FAILED, error: true }, added: [added[1]!.id] });
  });

  it('refuses a file of 50,000,001 bytes before any request', async () => {
    const fetcher = vi.fn(async () => new Response('{}'));
    const client = new SharedCanvasClient(TOKEN, { fetch: fetcher as unknown as typeof fetch, storage: { getItem: () => null, setItem: () => undefined } });
    const { state } = page([snap()], { client: { upload: (file, viewer) => client.upload(file, viewer) } });
    state.reload();
    await settle();
    const big = named('big.png', 'image/png', 1);
    Object.defineProperty(big, 'size', { value: 50_000_001 });
    await state.uploadFiles([big]);
    expect(fetcher).not.toHaveBeenCalled();
    expect(state.get().message).toEqual({ text: UPLOAD_TOO_LARGE, error: true });
    expect(state.get().project!.items).toHaveLength(1);
  });
});
