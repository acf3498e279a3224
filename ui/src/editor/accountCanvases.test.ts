import { describe, expect, it, vi } from 'vitest';
import type { AccountController } from '../cloud/controller/accountController';
import { CloudSyncError } from '../cloud/operation';
import { busy_refusal, refused_as_busy } from '../cloud/controller/operationGuard';
import { INITIAL_ACCOUNT_STATE, type AccountState } from '../cloud/controller/accountState';
import type { CanvasStatus } from '../cloud/sync/canvasStatus';
import type { SyncState } from '../cloud/sync/engine';
import type { CanvasState } from '../cloud/sync/records';
import { canvas_row, type RowOptions } from '../cloud/sync/syncFixtures';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { CanvasSummary } from '../model/canvasSummary';
import type { Project, Workspace } from '../model/types';
import { account_cloud_controller, BUSY_REFUSAL, CANVAS_LIMIT_REFUSAL, QUOTA_UNKNOWN_REFUSAL, type LiveCanvasPort } from './accountCanvases';
import { limit_error } from '../live/liveCanvases';
import { live_row_status } from '../live/liveSessions';
import type { LiveStatus } from '../live/session';
import type { EditorShellApi } from './EditorShell';

function project(id: string, items = 0): Project {
  return { id, name: `Canvas ${id}`, items: Array.from({ length: items }, () => ({})), updatedAt: 5 } as unknown as Project;
}

const SIGNED_IN: AccountState = {
  ...INITIAL_ACCOUNT_STATE,
  signedIn: true,
  available: true,
  session: { accountId: 'account-1', expiresAt: 100 },
  quota: { usedBytes: 0, reservedBytes: 0, quotaBytes: 1, historyDays: 1, liveCanvasLimit: 3, liveCanvasCount: 1 },
};

// A workspace per mode; switching the mode through the controller swaps which one the shell holds.
// `dataLoads: false` keeps the account data loading forever after the switch, as with the
// service unreachable.
interface SceneOptions {
  mode: 'local' | 'cloud';
  state?: AccountState;
  // The account's state as each look at it finds it, the last one staying.
  states?: AccountState[];
  switches?: boolean;
  dataLoads?: boolean;
  uploads?: boolean;
  server?: ServerCanvasRow[];
  sync?: { state: SyncState | null; states: CanvasState[] } | null;
  cloud?: Project[];
  save?: 'saved' | 'saving' | 'error';
  conflicts?: string[];
  cached?: CanvasSummary[];
  live?: LiveCanvasPort;
}

function scene(options: SceneOptions) {
  let mode = options.mode;
  const documents: Record<'local' | 'cloud', Workspace> = {
    local: { projects: [project('l1', 2)], activeProjectId: 'l1' } as unknown as Workspace,
    cloud: { projects: options.cloud ?? [project('c1', 1), project('c2')], activeProjectId: (options.cloud ?? [project('c1')])[0]!.id } as unknown as Workspace,
  };
  const remoteOpens: string[] = [];
  const opened: string[] = [];
  // What the service holds: the canvases of the cloud copy as last flushed.
  const stored = { cloud: [] as string[] };
  const shell = {
    flush: async () => {
      stored.cloud = documents.cloud.projects.map((p) => p.id);
    },
    workspace: () => documents[mode],
    openCanvas: (id: string) => opened.push(id),
    change: (update: (current: Workspace) => Workspace) => {
      documents[mode] = update(documents[mode]);
    },
    view: () => ({ status: options.save ?? 'saved' }),
  } as unknown as EditorShellApi;
  const switchTo = (next: 'local' | 'cloud') => async () => {
    if (options.switches !== false) mode = next;
  };
  const enterAccount = async (switched?: () => void) => {
    await switchTo('cloud')();
    if (options.switches === false) return;
    switched?.();
    if (options.dataLoads === false) await new Promise(() => undefined);
  };
  const controller = {
    enterAccount: vi.fn(enterAccount),
    enterLocal: vi.fn(switchTo('local')),
  } as unknown as AccountController;
  const looks = [...(options.states ?? [options.state ?? SIGNED_IN])];
  const current = () => (looks.length > 1 ? looks.shift()! : looks[0]!);
  const uploadProject = vi.fn(async (canvasId: string) => {
    if (options.uploads === false) throw new Error('Network unavailable');
    if (!stored.cloud.includes(canvasId)) throw new Error('not in the stored workspace');
    return { canvasId, revision: 'r1' };
  });
  const cloud = account_cloud_controller({
    account: () => ({ state: current(), controller }),
    shell: () => shell,
    mode: () => mode,
    serverRows: () => options.server ?? [],
    cachedCloud: () => options.cached ?? [],
    uploadProject,
    sync: () => options.sync ?? null,
    remoteConflict: (canvasId) => options.conflicts?.includes(canvasId) ?? false,
    openRemote: async (canvasId) => {
      remoteOpens.push(canvasId);
      return true;
    },
    sleep: async () => undefined,
    ...(options.live ? { live: options.live } : {}),
  });
  return { cloud, controller, opened, documents, uploadProject, remoteOpens };
}

describe('the canvas list over the account controller', () => {
  it('lists the open cloud workspace as cached account rows, with the controller’s account state', () => {
    const { cloud } = scene({ mode: 'cloud' });
    expect(cloud.state.canvases.map((row) => [row.id, row.kind, row.origin, row.active, row.cached, row.itemCount])).toEqual([
      ['c1', 'cloud', 'account', true, true, 1],
      ['c2', 'cloud', 'account', false, true, 0],
    ]);
    expect(cloud.state).toMatchObject({ signedIn: true, available: true, session: { accountId: 'account-1' }, legacyCanvases: [] });
    expect(cloud.state.quota?.liveCanvasLimit).toBe(3);
  });

  it('in the local workspace: the service’s list (not on this device) beside the local canvases', () => {
    const server = [{ canvasId: 'c9', revision: 'r1', name: 'Remote', live: true }];
    const { cloud } = scene({ mode: 'local', server });
    expect(cloud.state.canvases.map((row) => [row.id, row.kind, row.cached, row.title])).toEqual([
      ['c9', 'cloud', false, 'Remote'],
      ['local:l1', 'local', true, 'Canvas l1'],
    ]);
    expect(cloud.state.legacyCanvases).toEqual([{ id: 'l1', name: 'Canvas l1', itemCount: 2, hasCloudCopy: false }]);
    // Signed out, the account's list is not shown.
    const signedOut = scene({ mode: 'local', server, state: INITIAL_ACCOUNT_STATE });
    expect(signedOut.cloud.state.canvases.map((row) => row.id)).toEqual(['local:l1']);
  });

  const state_of = (canvasId: string, row: RowOptions): CanvasState => ({ ...canvas_row(1, row), canvasId, localProjectId: canvasId });
  const idle: SyncState = { status: 'synced', pendingCount: 0 };
  const statuses: ReadonlyArray<{ name: string; sync: { state: SyncState | null; states: CanvasState[] } | null; online?: boolean; c1: CanvasStatus | null }> = [
    { name: 'no watch yet: not known', sync: null, c1: null },
    { name: 'the watch has not reported: not known', sync: { state: null, states: [] }, c1: null },
    { name: 'acknowledged', sync: { state: idle, states: [state_of('c1', { pending: null, baseRevision: 'r1' })] }, c1: 'synced' },
    { name: 'a pending change', sync: { state: idle, states: [state_of('c1', { baseRevision: 'r1' })] }, c1: 'queued' },
    { name: 'a pending change offline', sync: { state: idle, states: [state_of('c1', {})] }, online: false, c1: 'offline' },
    { name: 'being sent', sync: { state: { status: 'syncing', pendingCount: 1, canvasId: 'c1' }, states: [state_of('c1', {})] }, c1: 'uploading' },
    { name: 'blocked by the quota', sync: { state: idle, states: [state_of('c1', { blocked: 'quota_exceeded' })] }, c1: 'quota_exceeded' },
  ];

  it.each(statuses)('the sync status of a cloud row: $name', ({ sync, online, c1 }) => {
    const { cloud } = scene({ mode: 'cloud', sync, state: { ...SIGNED_IN, online: online ?? true } });
    const byId = Object.fromEntries(cloud.state.canvases.map((row) => [row.id, row.status]));
    // A canvas the outbox does not hold has never been sent.
    expect(byId).toEqual({ c1, c2: sync?.state ? 'local_only' : null });
  });

  const synced = (canvasId: string) => state_of(canvasId, { pending: null, baseRevision: 'r1' });
  const openStatuses: ReadonlyArray<{ name: string; states: CanvasState[]; save?: 'saved' | 'saving' | 'error'; conflicts?: string[]; c1: CanvasStatus; c2: CanvasStatus }> = [
    { name: 'a remote change in conflict marked for a canvas', states: [state_of('c1', {}), synced('c2')], conflicts: ['c1'], c1: 'conflict', c2: 'synced' },
    { name: 'the open canvas’s failed save', states: [synced('c1'), synced('c2')], save: 'error', c1: 'error', c2: 'synced' },
    { name: 'the open canvas being saved', states: [synced('c1'), synced('c2')], save: 'saving', c1: 'queued', c2: 'synced' },
    { name: 'a refusal that blocked the canvas', states: [state_of('c1', { blocked: 'error' }), synced('c2')], c1: 'error', c2: 'synced' },
    { name: 'a canvas deleted elsewhere', states: [state_of('c1', { blocked: 'remote_deleted' }), synced('c2')], c1: 'remote_deleted', c2: 'synced' },
    { name: 'a sign-in to renew', states: [state_of('c1', { blocked: 'needs_login' }), synced('c2')], c1: 'needs_login', c2: 'synced' },
  ];

  it.each(openStatuses)('the status of a row: $name', ({ states, save, conflicts, c1, c2 }) => {
    const { cloud } = scene({ mode: 'cloud', sync: { state: idle, states }, save, conflicts });
    expect(Object.fromEntries(cloud.state.canvases.map((row) => [row.id, row.status]))).toEqual({ c1, c2 });
  });

  it('lists the account’s canvases this device does not hold yet, and opens them by downloading', async () => {
    const server = [
      { canvasId: 'c1', revision: 'r1' },
      { canvasId: 'c9', revision: 'r4', name: 'From elsewhere' },
    ];
    const { cloud, remoteOpens, opened } = scene({ mode: 'cloud', server, sync: { state: idle, states: [synced('c1'), synced('c2')] } });
    expect(cloud.state.canvases.map((row) => [row.id, row.cached, row.title])).toEqual([
      ['c1', true, 'Canvas c1'],
      ['c2', true, 'Canvas c2'],
      ['c9', false, 'From elsewhere'],
    ]);
    expect(await cloud.openCanvas('c9')).toBe(true);
    expect(remoteOpens).toEqual(['c9']);
    expect(await cloud.openCanvas('c2')).toBe(true);
    expect(remoteOpens).toEqual(['c9']);
    expect(opened).toEqual(['c2']);
  });

  it('first open on a device: the untouched default canvas is not listed beside the account’s canvases', () => {
    const pristine = { id: 'd1', name: '我的第一个画布', items: [], createdAt: 't', updatedAt: 't', viewport: { x: 0, y: 0, zoom: 1 } } as unknown as Project;
    const server = [{ canvasId: 'c9', revision: 'r4', name: 'Account canvas' }];
    const rows = (options: Partial<SceneOptions>) =>
      scene({ mode: 'cloud', cloud: [pristine], sync: { state: idle, states: [] }, ...options }).cloud.state.canvases.map((row) => row.id);
    expect(rows({ server })).toEqual(['c9']);
    // An account without canvases keeps it; so does a canvas that holds a change or was enrolled.
    expect(rows({ server: [] })).toEqual(['d1']);
    expect(rows({ server, cloud: [{ ...pristine, items: [{}] } as unknown as Project] })).toEqual(['d1', 'c9']);
    expect(rows({ server, sync: { state: idle, states: [synced('d1')] } })).toEqual(['d1', 'c9']);
  });

  it('the desktop’s local workspace lists the account’s canvases this device holds, also offline', async () => {
    const given = scene({
      mode: 'local',
      state: { ...SIGNED_IN, online: false },
      server: [{ canvasId: 'c9', revision: 'r1', name: 'Only listed' }],
      cached: [{ id: 'c1', name: 'Held here', itemCount: 3, updatedAt: 't' }],
    });
    expect(given.cloud.state.canvases.map((row) => [row.id, row.cached, row.title, row.itemCount])).toEqual([
      ['c1', true, 'Held here', 3],
      ['c9', false, 'Only listed', 0],
      ['local:l1', true, 'Canvas l1', 2],
    ]);
    // Opening one enters the account's workspace, where it is.
    expect(await given.cloud.openCanvas('c1')).toBe(true);
    expect(given.opened).toEqual(['c1']);
  });

  it('a fresh install’s empty default canvas is no older canvas of the device', () => {
    const given = scene({ mode: 'local' });
    given.documents.local = { projects: [{ ...project('l0'), name: '我的第一个画布' }], activeProjectId: 'l0' } as unknown as Workspace;
    expect(given.cloud.state.legacyCanvases).toEqual([]);
    given.documents.local = { projects: [{ ...project('l0', 1), name: '我的第一个画布' }], activeProjectId: 'l0' } as unknown as Workspace;
    expect(given.cloud.state.legacyCanvases.map((canvas) => canvas.id)).toEqual(['l0']);
  });

  it('local rows are on this device only, whatever the watch holds', () => {
    const { cloud } = scene({ mode: 'local', sync: { state: idle, states: [state_of('l1', { pending: null })] } });
    expect(cloud.state.canvases.map((row) => row.status)).toEqual(['local_only']);
  });

  const opens: ReadonlyArray<{ name: string; mode: 'local' | 'cloud'; row: string; state?: AccountState; switches?: boolean; answer: boolean; enters: 'account' | 'local' | null; opened: string[] }> = [
    { name: 'a row of the open cloud workspace', mode: 'cloud', row: 'c2', answer: true, enters: null, opened: ['c2'] },
    { name: 'an account row from the local workspace switches first', mode: 'local', row: 'c2', answer: true, enters: 'account', opened: ['c2'] },
    { name: 'a failed switch opens nothing', mode: 'local', row: 'c2', switches: false, answer: false, enters: 'account', opened: [] },
    { name: 'an account row while signed out', mode: 'local', row: 'c2', state: INITIAL_ACCOUNT_STATE, answer: false, enters: null, opened: [] },
    { name: 'a local row from the cloud workspace switches back', mode: 'cloud', row: 'local:l1', answer: true, enters: 'local', opened: ['l1'] },
    { name: 'a row the workspace does not hold', mode: 'cloud', row: 'c404', answer: false, enters: null, opened: [] },
  ];

  it.each(opens)('openCanvas: $name', async ({ mode, row, state, switches, answer, enters, opened }) => {
    const given = scene({ mode, state, switches });
    expect(await given.cloud.openCanvas(row)).toBe(answer);
    expect(given.controller.enterAccount).toHaveBeenCalledTimes(enters === 'account' ? 1 : 0);
    expect(given.controller.enterLocal).toHaveBeenCalledTimes(enters === 'local' ? 1 : 0);
    expect(given.opened).toEqual(opened);
  });

  it('adds a canvas to the open workspace and makes it active', async () => {
    const { cloud, documents } = scene({ mode: 'cloud' });
    expect(await cloud.addLocalCanvas(() => project('c3'))).toBe(true);
    expect(documents.cloud.activeProjectId).toBe('c3');
    expect(documents.cloud.projects.map((p) => p.id)).toEqual(['c1', 'c2', 'c3']);
  });

  it('a new canvas from the local workspace goes into the account’s workspace, never the local one', async () => {
    const { cloud, controller, documents } = scene({ mode: 'local' });
    expect(await cloud.addLocalCanvas(() => project('c3'))).toBe(true);
    expect(controller.enterAccount).toHaveBeenCalledTimes(1);
    expect(documents.cloud.projects.map((p) => p.id)).toEqual(['c1', 'c2', 'c3']);
    expect(documents.local.projects.map((p) => p.id)).toEqual(['l1']);

    // The account data still loading (service unreachable) does not hold the canvas back.
    const offline = scene({ mode: 'local', dataLoads: false });
    expect(await offline.cloud.addLocalCanvas(() => project('c5'))).toBe(true);
    expect(offline.documents.cloud.activeProjectId).toBe('c5');

    const stuck = scene({ mode: 'local', switches: false });
    const producer = vi.fn(() => project('c4'));
    expect(await stuck.cloud.addLocalCanvas(producer)).toBe(false);
    expect(producer).not.toHaveBeenCalled();
    expect(stuck.documents.local.projects.map((p) => p.id)).toEqual(['l1']);
  });

  it('uploads a new canvas of the open cloud workspace once the workspace is stored', async () => {
    const { cloud, uploadProject } = scene({ mode: 'local' });
    expect(await cloud.addLocalCanvas(() => project('c3'))).toBe(true);
    await cloud.upload('c3', 'account', true);
    expect(uploadProject).toHaveBeenCalledWith('c3');
    // A failed upload rejects only when asked to.
    const offline = scene({ mode: 'cloud', uploads: false });
    await expect(offline.cloud.upload('c1', 'account', true)).rejects.toThrow('Network unavailable');
    await expect(offline.cloud.upload('c1', 'account', false)).resolves.toBeUndefined();
  });

  const refusedUploads: ReadonlyArray<{ name: string; mode: 'local' | 'cloud'; canvas: string; origin: 'account' | 'local'; state?: AccountState }> = [
    { name: 'a canvas of the local workspace', mode: 'local', canvas: 'l1', origin: 'local' },
    { name: 'an account canvas while the local workspace is open', mode: 'local', canvas: 'c1', origin: 'account' },
    { name: 'a canvas the cloud workspace does not hold', mode: 'cloud', canvas: 'c404', origin: 'account' },
    { name: 'while signed out', mode: 'cloud', canvas: 'c1', origin: 'account', state: INITIAL_ACCOUNT_STATE },
  ];

  it.each(refusedUploads)('refuses to upload $name', async ({ mode, canvas, origin, state }) => {
    const given = scene({ mode, state });
    await expect(given.cloud.upload(canvas, origin, true)).rejects.toThrow();
    expect(given.uploadProject).not.toHaveBeenCalled();
  });

  it('refuses removals instead of changing only this device’s copy', async () => {
    const { cloud, documents } = scene({ mode: 'cloud' });
    expect(await cloud.deleteCloudCanvas('c1')).toBe(false);
    expect(await cloud.toggleCanvas('c1', false, false)).toBe(false);
    await expect(cloud.toggleCanvas('c1', false, true)).rejects.toThrow();
    expect(documents.cloud.projects).toHaveLength(2);
  });

  it('a canvas deleted in the cloud: kept as a new canvas that is sent, or let go here too', async () => {
    const kept = scene({ mode: 'cloud' });
    await kept.cloud.syncActions!.keepAsNew('c1');
    const ids = kept.documents.cloud.projects.map((p) => p.id);
    expect(ids).toHaveLength(2);
    expect(ids).not.toContain('c1');
    expect(kept.documents.cloud.activeProjectId).toBe(ids[0]);
    expect(kept.documents.cloud.projects[0]!.items).toHaveLength(1);
    expect(kept.uploadProject).toHaveBeenCalledWith(ids[0]);

    const dropped = scene({ mode: 'cloud' });
    await dropped.cloud.syncActions!.discard('c1');
    expect(dropped.documents.cloud).toMatchObject({ activeProjectId: 'c2', projects: [{ id: 'c2' }] });
    const last = scene({ mode: 'cloud', cloud: [project('c1')] });
    await last.cloud.syncActions!.discard('c1');
    expect(last.documents.cloud.projects).toHaveLength(1);
    expect(last.documents.cloud.projects[0]!.id).not.toBe('c1');
  });

  it('retrying a blocked canvas sends it again through the upload that lifts the block', async () => {
    const given = scene({ mode: 'cloud' });
    await given.cloud.syncActions!.retry('c2');
    expect(given.uploadProject).toHaveBeenCalledWith('c2');
  });

  const refusals: ReadonlyArray<{ name: string; state: AccountState; refusal: string | null }> = [
    { name: 'offline, whatever else', state: { ...SIGNED_IN, online: false, activity: 'deleting', quota: null }, refusal: '当前离线，联网后才能新建或导入画布。' },
    { name: 'another operation of the user', state: { ...SIGNED_IN, activity: 'deleting' }, refusal: BUSY_REFUSAL },
    { name: 'the start-up check: the operation waits instead', state: { ...SIGNED_IN, activity: 'checking', quota: null }, refusal: null },
    { name: 'the start-up refresh: the operation waits instead', state: { ...SIGNED_IN, activity: 'refreshing', quota: null }, refusal: null },
    { name: 'the quota unknown once the refresh ended', state: { ...SIGNED_IN, quota: null }, refusal: QUOTA_UNKNOWN_REFUSAL },
    { name: 'the account’s canvas limit reached', state: { ...SIGNED_IN, quota: { ...SIGNED_IN.quota!, liveCanvasLimit: 3, liveCanvasCount: 3 } }, refusal: CANVAS_LIMIT_REFUSAL },
    { name: 'no limit', state: { ...SIGNED_IN, quota: { ...SIGNED_IN.quota!, liveCanvasLimit: null, liveCanvasCount: 900 } }, refusal: null },
    { name: 'room left', state: SIGNED_IN, refusal: null },
  ];

  it.each(refusals)('why no canvas can be created: $name', ({ state, refusal }) => {
    expect(scene({ mode: 'cloud', state }).cloud.createRefusal()).toBe(refusal);
  });

  it('the desktop’s local workspace does not wait for the quota: entering the account loads it', () => {
    expect(scene({ mode: 'local', state: { ...SIGNED_IN, quota: null } }).cloud.createRefusal()).toBeNull();
  });

  it('a canvas made while the start-up refresh runs waits for it and is then added', async () => {
    const refreshing = { ...SIGNED_IN, activity: 'refreshing' };
    const given = scene({ mode: 'local', states: [refreshing, refreshing, refreshing, SIGNED_IN] });
    expect(await given.cloud.addLocalCanvas(() => project('c3'))).toBe(true);
    expect(given.controller.enterAccount).toHaveBeenCalledTimes(1);
    expect(given.documents.cloud.activeProjectId).toBe('c3');
  });
});

describe('the canvas list with live canvases', () => {
  function live_port(bound: string[], statuses: Record<string, LiveStatus> = {}) {
    const calls: string[] = [];
    const port: LiveCanvasPort = {
      convert: async (project, origin) => void calls.push(`convert ${project.id} ${origin}`),
      remove: async (canvasId) => void calls.push(`remove ${canvasId}`),
      isBound: (canvasId) => bound.includes(canvasId),
      status: (canvasId, online, saveFailed) => live_row_status(statuses[canvasId] ?? null, online, saveFailed),
      hasCloudCopy: (project) => project.id === 'l1',
    };
    return { port, calls };
  }
  const synced = { state: { status: 'synced', pendingCount: 0 } as SyncState, states: [] };

  it('uploads from either workspace through the conversion, after saving, and removes through the room', async () => {
    const { port, calls } = live_port([]);
    const local = scene({ mode: 'local', live: port });
    await local.cloud.upload('local:l1', 'local', true);
    const account = scene({ mode: 'cloud', live: port });
    await account.cloud.upload('c2', 'account', true);
    expect(await account.cloud.deleteCloudCanvas('c1')).toBe(true);
    expect(await account.cloud.toggleCanvas('c2', false, true)).toBe(true);
    expect(calls).toEqual(['convert l1 local', 'convert c2 account', 'remove c1', 'remove c2']);
    expect(account.uploadProject).not.toHaveBeenCalled();
    expect(account.cloud.liveEnabled).toBe(true);
    expect(local.cloud.state.legacyCanvases[0]!.hasCloudCopy).toBe(true);
  });

  it('a conversion asked while the start-up refresh runs starts once it is over', async () => {
    const seen: (string | null)[] = [];
    const refreshing = { ...SIGNED_IN, activity: 'refreshing' };
    const port = { ...live_port([]).port, convert: async () => void seen.push(given.cloud.state.activity) };
    const given = scene({ mode: 'local', live: port, states: [refreshing, refreshing, refreshing, SIGNED_IN] });
    await given.cloud.upload('local:l1', 'local', true);
    expect(seen).toEqual([null]);
  });

  const busy = () => busy_refusal();
  it.each([
    ['the service cannot be reached', [new CloudSyncError('retryable', { fault: 'network' })], SIGNED_IN, 1, true, null],
    ['the service answers that it cannot take it now', [new CloudSyncError('retryable', { status: 503 })], SIGNED_IN, 1, true, null],
    ['the account is known unreachable', [], { ...SIGNED_IN, reachable: false }, 0, true, null],
    ['another operation refused it once', [busy()], SIGNED_IN, 2, false, null],
    ['other operations keep refusing it', [busy(), busy(), busy()], SIGNED_IN, 3, true, null],
    ['the live limit is reached', [limit_error()], SIGNED_IN, 1, false, 'live_canvas_limit'],
    ['the service refuses the canvas', [new CloudSyncError('error', { status: 400, code: 'invalid' })], SIGNED_IN, 1, false, 'Cloud synchronization transport failed: error'],
  ] as const)('a new account canvas when %s', async (_case, failures, state, converts, outbox, refusal) => {
    const { port, calls } = live_port([]);
    const left: (Error | DOMException)[] = [...failures];
    const failing: LiveCanvasPort = {
      ...port,
      convert: async (project, origin) => {
        calls.push(`convert ${project.id} ${origin}`);
        const failure = left.shift();
        if (failure) throw failure;
      },
    };
    const given = scene({ mode: 'cloud', live: failing, state });
    const sent = given.cloud.upload('c2', 'account', true);
    if (refusal === null) await sent;
    else await expect(sent).rejects.toThrow(refusal);
    expect(calls).toEqual(Array.from({ length: converts }, () => 'convert c2 account'));
    expect(given.uploadProject.mock.calls).toEqual(outbox ? [['c2']] : []);
  });

  it('a canvas already made waits for the account operation that runs before it is sent', async () => {
    const seen: (string | null)[] = [];
    const following = { ...SIGNED_IN, activity: 'live_follow' };
    const port = { ...live_port([]).port, convert: async () => void seen.push(given.cloud.state.activity) };
    const given = scene({ mode: 'cloud', live: port, states: [following, following, following, SIGNED_IN] });
    await given.cloud.upload('c2', 'account', true);
    expect(seen).toEqual([null]);
  });

  it('a local canvas refused as busy each time is the user\'s to send again', async () => {
    const { port } = live_port([]);
    const given = scene({ mode: 'local', live: { ...port, convert: async () => Promise.reject(busy_refusal()) } });
    await expect(given.cloud.upload('local:l1', 'local', true)).rejects.toSatisfy(refused_as_busy);
    expect(given.uploadProject).not.toHaveBeenCalled();
  });

  it('a local canvas is not sent by whole commits when the service cannot be reached', async () => {
    const { port } = live_port([]);
    const failing: LiveCanvasPort = { ...port, convert: async () => Promise.reject(new CloudSyncError('retryable', { fault: 'network' })) };
    const given = scene({ mode: 'local', live: failing });
    await expect(given.cloud.upload('local:l1', 'local', true)).rejects.toBeInstanceOf(CloudSyncError);
    expect(given.uploadProject).not.toHaveBeenCalled();
  });

  it('shows live and paused rows and the open live canvas status', () => {
    const server = [
      { canvasId: 'c1', revision: 'r1', live: true },
      { canvasId: 'c2', revision: 'r1', livePaused: true },
    ];
    const rows = (statuses: Record<string, LiveStatus>, save: 'saved' | 'error' = 'saved') =>
      scene({ mode: 'cloud', server, sync: synced, save, live: live_port(['c1'], statuses).port }).cloud.state.canvases.map((row) => [row.id, row.live, row.paused, row.status]);
    expect(rows({ c1: 'synced' })).toEqual([
      ['c1', true, false, 'live'],
      ['c2', false, true, 'local_only'],
    ]);
    expect(rows({ c1: 'pending' })[0]).toEqual(['c1', true, false, 'queued']);
    expect(rows({ c1: 'conflict' })[0]).toEqual(['c1', true, false, 'conflict']);
    expect(rows({ c1: 'synced' }, 'error')[0]).toEqual(['c1', true, false, 'error']);
    expect(scene({ mode: 'cloud', server, live: live_port(['c1']).port }).cloud.isLiveCanvas('c1')).toBe(true);
  });
});
