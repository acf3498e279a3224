import { describe, expect, it } from 'vitest';
import type { AccountQuota } from '../cloud/accountAnswers';
import type { CloudOperationContext } from '../cloud/operation';
import type { CanvasState } from '../cloud/sync/records';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { Project, Workspace } from '../model/types';
import type { LiveJournalSummary } from './journal';
import type { LiveCursor, LiveRoomApi, LiveSnapshotCursor } from './liveApi';
import {
  AutoFollowOnce,
  AutomaticFollow,
  LiveCanvasFlows,
  PausedRoomWatch,
  auto_follow_action,
  build_live_workspace,
  follow_decision,
  has_cloud_copy,
  read_live_source,
  type AutoFollowView,
  type LiveFlowDeps,
} from './liveCanvases';
import { LIVE_CANVAS, canvas, card } from './testing/liveFixtures';

const NOW = '2026-02-02T00:00:00.000Z';
const ids = () => {
  let n = 0;
  return () => `d0000000-0000-4000-8000-${String(++n).padStart(12, '0')}`;
};
const fixed = { newId: () => 'copy-1', nowIso: () => NOW };

function workspace(projects: Project[], active = projects[0]?.id ?? ''): Workspace {
  return { version: 1, activeProjectId: active, projects } as unknown as Workspace;
}

function state(fields: Partial<CanvasState> = {}): CanvasState {
  return {
    accountId: 'acc',
    canvasId: LIVE_CANVAS,
    localProjectId: LIVE_CANVAS,
    localVersion: 1,
    acknowledgedVersion: 1,
    baseRevision: 'r1',
    latest: { project: canvas([card('stored')]), contentFingerprint: 'f'.repeat(64), serializedBytes: 1 },
    pending: null,
    blocked: null,
    lastAcknowledgement: null,
    ...fields,
  };
}

const pending = { mutationId: 'm1' } as unknown as CanvasState['pending'];
const live = canvas([card('cloud')]);
const mine = canvas([card('mine')], { viewport: { x: 5, y: 6, zoom: 2 } });
const other = canvas([], { id: 'c0000000-0000-4000-8000-000000000009', name: 'Other' });

describe('build_live_workspace', () => {
  it.each([
    ['unbound canvas held without an outbox row: kept as a copy', workspace([other, mine]), null, false, true],
    ['unbound with a pending mutation not held: copy of the outbox version', workspace([other]), state({ pending }), false, true],
    ['unbound with a blocked row', workspace([other, mine]), state({ blocked: 'conflict' }), false, true],
    ['unbound with a clean outbox row: nothing to keep', workspace([other, mine]), state(), false, false],
    ['bound: the workspace version stays', workspace([other, mine]), state({ pending }), true, false],
  ])('%s', (_name, given, canvasState, bound, recovered) => {
    const built = build_live_workspace(given, live, canvasState, bound, fixed);
    expect(built.recovered).toBe(recovered);
    expect(built.workspace.activeProjectId).toBe(LIVE_CANVAS);
    const placed = built.workspace.projects.find((project) => project.id === LIVE_CANVAS)!;
    const held = given.projects.find((project) => project.id === LIVE_CANVAS);
    expect(placed.items.map((item) => item.id)).toEqual(bound ? ['mine'] : ['cloud']);
    expect(placed.viewport).toEqual(held?.viewport ?? live.viewport);
    // The canvas keeps its place in the list.
    if (held) expect(built.workspace.projects.indexOf(placed)).toBe(given.projects.indexOf(held));
    const copy = built.workspace.projects.find((project) => project.id === 'copy-1');
    if (!recovered) expect(copy).toBeUndefined();
    else {
      expect(copy!.name).toBe('Board（本机恢复副本）');
      expect(copy!.items.map((item) => item.id)).toEqual(held ? ['mine'] : ['stored']);
    }
  });

  it('refuses a live canvas that is not one', () => {
    expect(() => build_live_workspace(workspace([other]), { id: LIVE_CANVAS }, null, false, fixed)).toThrow('Invalid live canvas');
  });
});

function cursor(project: Project, fields: Partial<LiveCursor> = {}): LiveCursor {
  return { seq: 5, generation: 2, baseRevision: 'r2', manifest: { canvasId: LIVE_CANVAS, project, assets: [] }, ...fields };
}

describe('follow_decision', () => {
  const atRoom: LiveJournalSummary = { seq: 5, generation: 2, canonical: mine };
  it.each([
    ['continuous resume: paused binding, journal at the room, no drafts', 'enable', { enabled: false, generation: 2, revision: 'r' }, atRoom, false, true, false, false],
    ['a journal behind the room is no continuous resume', 'enable', { enabled: false, generation: 2, revision: 'r' }, { ...atRoom, seq: 4 }, false, false, false, true],
    ['binding current: same generation and state', 'follow', { enabled: true, generation: 2, revision: 'r' }, atRoom, true, false, true, false],
    ['binding current: room live and journal of this generation', 'follow', { enabled: false, generation: 2, revision: 'r' }, atRoom, true, false, true, false],
    ['generation moved with drafts: copy kept', 'follow', { enabled: true, generation: 1, revision: 'r' }, { seq: 3, generation: 1, canonical: mine, draft: canvas([card('draft')]) }, true, false, false, true],
    ['generation moved, nothing local: no copy', 'follow', { enabled: true, generation: 1, revision: 'r' }, { seq: 3, generation: 1, canonical: mine }, true, false, false, false],
  ] as const)('%s', (_name, mode, binding, journal, snapshotLive, continuous, current, copy) => {
    const decision = follow_decision({ mode, binding, journal, cursor: cursor(live), live: true, snapshotLive, held: mine, canvasState: null });
    expect(decision.continuousResume).toBe(continuous);
    expect(decision.bindingCurrent).toBe(current);
    expect(decision.keepCopy !== null).toBe(copy);
  });

  it('keeps the journal view with drafts rather than the workspace canvas', () => {
    const draft = canvas([card('draft')]);
    const decision = follow_decision({
      mode: 'follow',
      binding: { enabled: true, generation: 1, revision: 'r' },
      journal: { seq: 1, generation: 1, draft },
      cursor: cursor(live),
      live: true,
      snapshotLive: true,
      held: mine,
      canvasState: null,
    });
    expect(decision.keepCopy).toBe(draft);
  });

  it('keeps no copy when the local version is the room version', () => {
    const decision = follow_decision({ mode: 'follow', binding: null, journal: { seq: 0, generation: 0 }, cursor: cursor(mine), live: true, snapshotLive: true, held: mine, canvasState: state({ pending }) });
    expect(decision.localWork).toBe(true);
    expect(decision.keepCopy).toBeNull();
  });
});

// ---- the flows on doubles ---------------------------------------------------------------

interface World {
  stored: Workspace;
  rows: ServerCanvasRow[];
  bindings: Map<string, string>;
  journals: Map<string, LiveJournalSummary>;
  states: Map<string, CanvasState>;
  quota: AccountQuota;
  snapshot: LiveSnapshotCursor;
  removed: Set<string>;
  log: string[];
  notices: string[];
  storage: Map<string, string>;
  mode: 'local' | 'cloud';
  newId: () => string;
  // Desktop: the sizes of the local media files; null on the web.
  assetBytes: Map<string, number> | null;
}

const quota = (limit: number | null, count: number): AccountQuota => ({ usedBytes: 0, reservedBytes: 0, quotaBytes: 1, historyDays: 30, liveCanvasLimit: limit, liveCanvasCount: count });

function world(fields: Partial<World> = {}): World {
  return {
    stored: workspace([other]),
    rows: [],
    bindings: new Map(),
    journals: new Map(),
    states: new Map(),
    quota: quota(null, 0),
    snapshot: { ...cursor(live), live: true },
    removed: new Set(),
    log: [],
    notices: [],
    storage: new Map(),
    mode: 'cloud',
    newId: ids(),
    assetBytes: null,
    ...fields,
  };
}

const context = { session: { accountId: 'acc' }, signal: new AbortController().signal, assertCurrent: () => undefined } as unknown as CloudOperationContext;

function flows(w: World): LiveCanvasFlows {
  const api = (canvasId: string): LiveRoomApi =>
    ({
      open: async (revision: string) => {
        w.log.push(`open ${canvasId} ${revision}`);
        return cursor({ ...live, id: canvasId }, { manifest: { canvasId, project: { ...live, id: canvasId }, assets: [] } });
      },
      snapshot: async () => w.snapshot,
      enable: async (revision: string, generation: number) => {
        w.log.push(`enable ${revision} ${generation}`);
        return cursor(live);
      },
      hydrate: async () => undefined,
      wasRemoved: async () => w.removed.has(canvasId),
      remove: async (revision: string, generation: number, seq: number) => {
        w.log.push(`remove ${revision} ${generation} ${seq}`);
        return { removed: true, complete: true };
      },
    }) as unknown as LiveRoomApi;
  const deps: LiveFlowDeps = {
    api: (canvasId) => api(canvasId),
    quota: async () => w.quota,
    listCanvases: async () => w.rows,
    uploadProject: async (project) => {
      w.log.push(`upload ${project.id}`);
      w.rows = [...w.rows.filter((row) => row.canvasId !== project.id), { canvasId: project.id, revision: 'r9', live: false }];
      return { canvasId: project.id, revision: 'r9' };
    },
    downloadCanvas: async (canvasId) => w.log.push(`download ${canvasId}`),
    resolveConflict: async (canvasId) => w.log.push(`resolve ${canvasId}`),
    canvasState: async (canvasId) => w.states.get(canvasId) ?? null,
    bindings: async () => w.bindings,
    markLive: async (next, canvasId, binding) => {
      w.log.push(`mark ${canvasId} ${binding}`);
      w.stored = next;
      w.bindings.set(canvasId, binding);
    },
    saveWorkspace: async (next) => {
      w.log.push('save');
      w.stored = next;
    },
    journalSummary: async (_account, canvasId) => w.journals.get(canvasId) ?? { seq: 0, generation: 0 },
    seedJournal: async (_account, canvasId, snapshot, local) => w.log.push(`seed ${canvasId} ${snapshot.seq}${local ? ' with draft' : ''}`),
    run: (_kind, work) => work(context),
    mode: () => w.mode,
    copyLocal: async (project, destination) => {
      w.log.push(`copy ${project.id} to ${destination}`);
      w.mode = 'cloud';
    },
    enterAccount: async () => {
      w.log.push('enter account');
      w.mode = 'cloud';
      return true;
    },
    workspaceOperation: async (work) => work(),
    storedWorkspace: async () => w.stored,
    rows: () => w.rows,
    setRows: (rows) => {
      w.rows = [...rows];
    },
    refresh: async () => undefined,
    notify: (message) => w.notices.push(message),
    fingerprint: async (project) => (project.items.length.toString(16) + 'a'.repeat(64)).slice(0, 64),
    ...(w.assetBytes
      ? {
          localAssetBytes: async (assetId: string) => {
            w.log.push(`info ${assetId}`);
            return w.assetBytes!.get(assetId);
          },
        }
      : {}),
    session: () => null,
    storage: { getItem: (key) => w.storage.get(key) ?? null, setItem: (key, value) => void w.storage.set(key, value) },
    newId: () => w.newId(),
    nowIso: () => NOW,
    nowSeconds: () => 1000,
  };
  return new LiveCanvasFlows(deps);
}

describe('convert_to_cloud', () => {
  const local = canvas([card('a')], { id: 'local-canvas', updatedAt: NOW });

  it('a local canvas converted twice unchanged keeps one cloud id', async () => {
    const w = world({ mode: 'local' });
    await flows(w).convert_to_cloud(local, 'local');
    const first = read_live_source({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', 'local-canvas')!;
    expect(w.log).toEqual([`copy local-canvas to ${first.destination}`, `upload ${first.destination}`, `open ${first.destination} r9`, `mark ${first.destination} r9`]);
    expect(w.notices).toEqual(['云画布已打开。']);
    w.log = [];
    w.mode = 'local';
    await flows(w).convert_to_cloud(local, 'local');
    expect(read_live_source({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', 'local-canvas')!.destination).toBe(first.destination);
    expect(w.log.filter((line) => line.startsWith('upload'))).toEqual([]);
    expect(w.rows.map((row) => row.canvasId)).toEqual([first.destination]);
    expect(has_cloud_copy({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', local, w.rows)).toBe(true);
    expect(has_cloud_copy({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', { ...local, updatedAt: 'later' }, w.rows)).toBe(false);
  });

  it('a changed canvas or a removed destination gets a new cloud id', async () => {
    const w = world({ mode: 'local' });
    await flows(w).convert_to_cloud(local, 'local');
    const first = read_live_source({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', 'local-canvas')!.destination;
    w.rows = [];
    w.removed.add(first);
    w.mode = 'local';
    await flows(w).convert_to_cloud(local, 'local');
    const second = read_live_source({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', 'local-canvas')!.destination;
    expect(second).not.toBe(first);
    w.mode = 'local';
    await flows(w).convert_to_cloud({ ...local, items: [card('a'), card('b')] }, 'local');
    const third = read_live_source({ getItem: (key) => w.storage.get(key) ?? null }, 'acc', 'local-canvas')!.destination;
    expect(new Set([first, second, third]).size).toBe(3);
  });

  it('an edit made while the canvas was being sent stays on it and goes to the room as its first draft', async () => {
    const sent = canvas([card('first')], { id: 'new-canvas' });
    const w = world({ stored: workspace([{ ...sent, items: [card('first'), card('typed meanwhile')] }]) });
    await flows(w).convert_to_cloud(sent, 'account');
    expect(w.log).toEqual(['upload new-canvas', 'open new-canvas r9', 'mark new-canvas r9', 'seed new-canvas 5 with draft']);
    const held = w.stored.projects.find((project) => project.id === 'new-canvas')!;
    expect(held.items.map((item) => item.id)).toEqual(['first', 'typed meanwhile']);
    expect(w.stored.projects.map((project) => project.name).filter((name) => name.includes('恢复'))).toEqual([]);
  });

  it('at 3 of 3 live canvases a new one is refused before any upload; a row holding a slot still opens', async () => {
    const w = world({ quota: quota(3, 3), mode: 'local' });
    await expect(flows(w).convert_to_cloud(local, 'local')).rejects.toMatchObject({ code: 'live_canvas_limit' });
    expect(w.log).toEqual([]);
    const held = world({ quota: quota(3, 3), rows: [{ canvasId: LIVE_CANVAS, revision: 'r1', slotOccupied: true }] });
    await flows(held).convert_to_cloud(canvas([]), 'account');
    expect(held.log).toEqual([`open ${LIVE_CANVAS} r1`, `mark ${LIVE_CANVAS} r1`]);
  });
});

describe('the desktop size check of a local canvas’s media', () => {
  const small = 'a0000000-0000-4000-8000-000000000001.png';
  const big = 'a0000000-0000-4000-8000-000000000002.mp4';
  const withMedia = canvas([card('p', { type: 'image', assetId: small }), card('v', { type: 'video', assetId: big }), card('again', { type: 'image', assetId: small })], {
    id: 'local-canvas',
  });

  it.each([
    ['exactly 50,000,000 bytes', 50_000_000, true],
    ['50,000,001 bytes', 50_000_001, false],
    ['an empty file', 0, false],
    ['no size in the answer', undefined, false],
  ])('a file of %s', async (_name, bytes, goes) => {
    const w = world({ mode: 'local', assetBytes: new Map(bytes === undefined ? [[small, 10]] : [[small, 10], [big, bytes]]) });
    const run = flows(w).convert_to_cloud(withMedia, 'local');
    if (goes) {
      await run;
      expect(w.log.slice(0, 2)).toEqual([`info ${small}`, `info ${big}`]);
      expect(w.log.some((line) => line.startsWith('upload'))).toBe(true);
    } else {
      await expect(run).rejects.toMatchObject({ code: 'invalid_upload_size' });
      // Nothing was copied, sent or recorded.
      expect(w.log).toEqual([`info ${small}`, `info ${big}`]);
      expect(w.storage.size).toBe(0);
    }
  });

  it('does not look at the files of a canvas that is already the account’s', async () => {
    const w = world({ assetBytes: new Map([[big, 50_000_001]]) });
    await flows(w).convert_to_cloud({ ...withMedia, id: LIVE_CANVAS }, 'account');
    expect(w.log.filter((line) => line.startsWith('info'))).toEqual([]);
  });
});

describe('remove_live_canvas', () => {
  it.each([
    ['an unsent live change', (w: World) => w.journals.set(LIVE_CANVAS, { seq: 1, generation: 0, draft: mine })],
    ['a pending outbox mutation', (w: World) => w.states.set(LIVE_CANVAS, state({ pending }))],
  ])('with %s fails with live_busy_draft and changes nothing', async (_name, setUp) => {
    const w = world({ stored: workspace([mine]) });
    setUp(w);
    const before = w.stored;
    await expect(flows(w).remove_live_canvas(LIVE_CANVAS)).rejects.toMatchObject({ code: 'live_busy_draft' });
    expect(w.log).toEqual([]);
    expect(w.stored).toBe(before);
  });

  it('removes at the snapshot position and leaves a first canvas when none is left', async () => {
    const w = world({ stored: workspace([mine]), rows: [{ canvasId: LIVE_CANVAS, revision: 'r1', live: true }] });
    w.snapshot = { ...cursor(live, { seq: 7, generation: 3, baseRevision: 'r4' }), live: true };
    await flows(w).remove_live_canvas(LIVE_CANVAS);
    expect(w.log).toEqual(['remove r4 3 7', 'save']);
    expect(w.stored.projects.map((project) => project.name)).toEqual(['我的第一个画布']);
    expect(w.stored.activeProjectId).toBe(w.stored.projects[0]!.id);
    expect(w.rows).toEqual([]);
    expect(w.notices).toEqual(['云画布已删除。']);
  });
});

describe('follow_live_canvas', () => {
  it('a room whose generation moved while the device held drafts keeps a recovery copy and reseeds', async () => {
    const w = world({ stored: workspace([other, mine], other.id) });
    w.bindings.set(LIVE_CANVAS, 'on:1:r1');
    w.journals.set(LIVE_CANVAS, { seq: 3, generation: 1, canonical: mine, draft: canvas([card('draft')]) });
    await flows(w).follow_live_canvas({ canvasId: LIVE_CANVAS, revision: 'r1', live: true, generation: 2 }, 'follow', false);
    const names = w.stored.projects.map((project) => project.name);
    expect(names).toEqual(['Other', 'Board', 'Board（本机恢复副本）']);
    expect(w.stored.projects[1]!.items.map((item) => item.id)).toEqual(['cloud']);
    expect(w.stored.projects[1]!.viewport).toEqual(mine.viewport);
    expect(w.stored.activeProjectId).toBe(other.id);
    expect(w.log).toEqual([`mark ${LIVE_CANVAS} off:2:r2`, `seed ${LIVE_CANVAS} 5`, `mark ${LIVE_CANVAS} on:2:r2`]);
    expect(w.rows).toEqual([{ canvasId: LIVE_CANVAS, revision: 'r1', live: true, livePaused: false, slotOccupied: true, generation: 2, seq: 5 }]);
    expect(w.notices).toEqual(['云画布已更新。本机未同步的内容已保留为恢复副本。']);
  });

  it('enable mode refuses a snapshot of another generation', async () => {
    const w = world({ stored: workspace([mine]) });
    await expect(flows(w).follow_live_canvas({ canvasId: LIVE_CANVAS, revision: 'r1', livePaused: true, generation: 1 }, 'enable')).rejects.toMatchObject({ code: 'live_generation_changed' });
    expect(w.log).toEqual([]);
  });

  it('continuous resume of a paused room enables it and seeds the journal with the local version as a draft', async () => {
    const w = world({ stored: workspace([mine]) });
    w.bindings.set(LIVE_CANVAS, 'off:2:r1');
    w.journals.set(LIVE_CANVAS, { seq: 5, generation: 2, canonical: mine });
    w.snapshot = { ...cursor(live), live: false };
    await flows(w).follow_live_canvas({ canvasId: LIVE_CANVAS, revision: 'r1', livePaused: true, generation: 2 }, 'enable');
    expect(w.log).toEqual(['enable r1 2', `mark ${LIVE_CANVAS} off:2:r2`, `seed ${LIVE_CANVAS} 5 with draft`, `mark ${LIVE_CANVAS} on:2:r2`]);
    expect(w.stored.projects[0]!.items.map((item) => item.id)).toEqual(['mine']);
    expect(w.notices).toEqual([]);
  });
});

describe('the paused room watch', () => {
  function timers() {
    const due: { run: () => void; ms: number }[] = [];
    return {
      due,
      timers: { setTimeout: (run: () => void, ms: number) => due.push({ run, ms }), clearTimeout: () => undefined },
      async fire() {
        const next = due.shift()!;
        next.run();
        await new Promise((resolve) => setTimeout(resolve, 0));
        return next.ms;
      },
    };
  }

  it('backs off 1 s, 2 s, 4 s … 30 s after failures and polls 100 ms after an answer', async () => {
    const clock = timers();
    const answers: (() => Promise<{ generation: number; live: boolean }>)[] = [];
    for (let i = 0; i < 7; i += 1) answers.push(() => Promise.reject(new Error('down')));
    answers.push(() => Promise.resolve({ generation: 1, live: false }));
    answers.push(() => Promise.reject(new Error('down')));
    let changes = 0;
    const watch = new PausedRoomWatch({
      waitMode: () => answers.shift()!(),
      generation: 1,
      onChange: () => (changes += 1),
      hidden: () => false,
      onVisibility: () => () => undefined,
      timers: clock.timers,
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    const delays: number[] = [];
    for (let i = 0; i < 8; i += 1) delays.push(await clock.fire());
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 100]);
    expect(await clock.fire()).toBe(1000);
    expect(changes).toBe(0);
    watch.stop();
  });

  it('refreshes when the room moved on, and does not poll while the page is hidden', async () => {
    const clock = timers();
    let hidden = true;
    let visibility = () => undefined as void;
    const asked: number[] = [];
    let changes = 0;
    const watch = new PausedRoomWatch({
      waitMode: async (generation) => {
        asked.push(generation);
        return { generation: 2, live: false };
      },
      generation: 1,
      onChange: () => (changes += 1),
      hidden: () => hidden,
      onVisibility: (listener) => {
        visibility = listener;
        return () => undefined;
      },
      timers: clock.timers,
    });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual([]);
    hidden = false;
    visibility();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toEqual([1]);
    expect(changes).toBe(1);
    expect(clock.due.map((entry) => entry.ms)).toEqual([100]);
    watch.stop();
  });
});

describe('auto_follow_action', () => {
  it.each([
    ['no row', undefined, null, null],
    ['a row that is not live', { canvasId: LIVE_CANVAS, revision: 'r' }, null, null],
    ['a live row matching its binding', { canvasId: LIVE_CANVAS, revision: 'r', live: true }, { enabled: true, generation: 0, revision: 'r' }, null],
    ['a live row without a binding', { canvasId: LIVE_CANVAS, revision: 'r', live: true }, null, 'open'],
    ['a paused row with a live binding', { canvasId: LIVE_CANVAS, revision: 'r', livePaused: true }, { enabled: true, generation: 0, revision: 'r' }, 'follow'],
    ['a restarted room', { canvasId: LIVE_CANVAS, revision: 'r', live: true, generation: 2 }, { enabled: true, generation: 1, revision: 'r' }, 'follow'],
  ] as const)('%s', (_name, row, binding, action) => {
    expect(auto_follow_action(row, binding)).toBe(action);
  });
});

describe('the automatic follow', () => {
  it('runs once per account, canvas, revision and generation, and again after a follow that failed', () => {
    const once = new AutoFollowOnce();
    const row = { canvasId: LIVE_CANVAS, revision: 'r1', live: true, generation: 0 };
    expect(once.take('acc', row)).toBe(true);
    expect(once.take('acc', row)).toBe(false);
    expect(once.take('other', row)).toBe(true);
    expect(once.take('acc', { ...row, generation: 1 })).toBe(true);
    once.release('acc', row);
    expect(once.take('acc', row)).toBe(true);
  });
});

describe('the automatic follow of the open canvas', () => {
  const row = { canvasId: LIVE_CANVAS, revision: 'r1', live: true, generation: 0 };

  it('waits for the view to settle when the rows came while saving, and follows once it settled', async () => {
    const view: AutoFollowView = { accountId: 'acc', openCanvasId: LIVE_CANVAS, settled: false, rows: [row], binding: () => null };
    const started: string[] = [];
    const follow = new AutomaticFollow(
      () => view,
      async (action) => void started.push(action),
    );
    follow.check();
    expect(started).toEqual([]);
    // The save ends: the main view does not render, the shell's view change looks again.
    view.settled = true;
    follow.check();
    follow.check();
    expect(started).toEqual(['open']);
  });
});
