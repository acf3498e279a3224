import { describe, expect, it } from 'vitest';
import type { CloudOperationContext } from '../cloud/operation';
import type { SyncState } from '../cloud/sync/engine';
import type { CanvasState } from '../cloud/sync/records';
import { canvas_row } from '../cloud/sync/syncFixtures';
import type { Project, Workspace } from '../model/types';
import type { WorkspaceLoad } from '../storage/storageFacade';
import { AccountSync, CANVAS_OPENED_HERE, CONFLICT_RESOLVED, ONLY_CONFIRMED_CONFLICT, shell_takes_remote, untouched_default, type SyncShell } from './accountSync';

function project(id: string, items = 0, name = `Canvas ${id}`): Project {
  return { id, name, items: Array.from({ length: items }, (_, n) => ({ id: `${id}-${n}` })), createdAt: 't', updatedAt: 't', viewport: { x: 0, y: 0, zoom: 1 } } as unknown as Project;
}

const DEFAULT = project('d1', 0, '我的第一个画布');

function doc(active: string, ...projects: Project[]): Workspace {
  return { schemaVersion: 3, activeProjectId: active, projects };
}

function state_of(canvasId: string): CanvasState {
  return { ...canvas_row(1, { pending: null, baseRevision: 'r1' }), canvasId, localProjectId: canvasId };
}

interface ShellLook {
  ready?: boolean;
  switching?: boolean;
  status?: string;
  pending?: number;
  busy?: string;
}

function fake_shell(look: ShellLook = {}, initial: Workspace = doc('c1', project('c1', 1))) {
  const log: string[] = [];
  let workspace: Workspace | null = initial;
  const shell: SyncShell = {
    workspace: () => workspace,
    change: (update) => {
      workspace = update(workspace!);
      log.push('change');
    },
    transitionScope: async (switcher, preferred) => {
      log.push(`reload keeping ${preferred}`);
      const load = await switcher();
      const stored = load.workspace!;
      workspace = preferred && stored.projects.some((p) => p.id === preferred) ? { ...stored, activeProjectId: preferred } : stored;
    },
    view: () => ({ ready: look.ready ?? true, switching: look.switching ?? false, status: look.status ?? 'saved' }) as ReturnType<SyncShell['view']>,
    notify: (message) => log.push(`notify ${message.message}${message.error ? ' (error)' : ''}`),
    commands: { media: { pending: look.pending ?? 0, busy: look.busy } },
  };
  return { shell, log, set: (next: Workspace) => (workspace = next), get: () => workspace };
}

describe('when remote changes may touch the open workspace', () => {
  const cases: ReadonlyArray<{ name: string; look: ShellLook; switching?: boolean; takes: boolean }> = [
    { name: 'saved and idle', look: {}, takes: true },
    { name: 'a save pending', look: { status: 'saving' }, takes: false },
    { name: 'the last save failed', look: { status: 'error' }, takes: false },
    { name: 'not loaded', look: { ready: false }, takes: false },
    { name: 'a workspace reload or switch running', look: { switching: true }, takes: false },
    { name: 'an account switch running', look: {}, switching: true, takes: false },
    { name: 'media being imported', look: { pending: 1 }, takes: false },
    { name: 'a media task showing its busy text', look: { busy: '正在导入…' }, takes: false },
  ];
  it.each(cases)('$name', ({ look, switching, takes }) => {
    expect(shell_takes_remote(fake_shell(look).shell, switching ?? false)).toBe(takes);
  });
});

describe('the untouched default canvas', () => {
  const enrolled = new Set(['c1', 'c2']);
  const cases: ReadonlyArray<{ name: string; workspace: Workspace; dropped: string | null }> = [
    { name: 'alone beside the account’s canvases: dropped', workspace: doc('d1', DEFAULT, project('c1', 2)), dropped: 'd1' },
    { name: 'the only canvas: kept', workspace: doc('d1', DEFAULT), dropped: null },
    { name: 'drawn on: kept', workspace: doc('d1', { ...DEFAULT, items: [{ id: 'x' }] } as unknown as Project, project('c1')), dropped: null },
    { name: 'renamed: kept', workspace: doc('d1', { ...DEFAULT, name: 'Ideas' }, project('c1')), dropped: null },
    { name: 'enrolled in the outbox: kept', workspace: doc('c1', { ...DEFAULT, id: 'c2' }, project('c1')), dropped: null },
    { name: 'no account canvas arrived: kept', workspace: doc('d1', DEFAULT, project('x9')), dropped: null },
  ];
  it.each(cases)('$name', ({ workspace, dropped }) => {
    expect(untouched_default(workspace, enrolled)?.id ?? null).toBe(dropped);
  });
});

interface SyncOptions {
  stored: () => Workspace;
  downloads?: Record<string, 'ok' | 'fails'>;
  states?: string[];
  // The outbox row each read of a canvas's state finds, the last one staying.
  canvasStates?: Array<Partial<CanvasState> | null>;
}

function sync_over(shell: SyncShell, options: SyncOptions) {
  const log: string[] = [];
  const reports: Array<(state: SyncState) => void> = [];
  const sync = new AccountSync({
    shell: () => shell,
    client: {
      watch: (_context, onState) => {
        reports.push(onState);
        return () => undefined;
      },
      uploadProject: async (project) => {
        log.push(`upload ${project.id}`);
      },
      resolveConflict: async (canvasId, _context, keepLocal) => {
        log.push(keepLocal === false ? `replace ${canvasId}` : `resolve ${canvasId}`);
      },
      getCanvasState: async () => {
        const looks = options.canvasStates ?? [null];
        const look = looks.length > 1 ? looks.shift()! : looks[0]!;
        return look === null ? null : ({ ...state_of('c1'), ...look } as CanvasState);
      },
      listCanvasStates: async () => (options.states ?? []).map(state_of),
      downloadCanvas: async (canvasId) => {
        log.push(`download ${canvasId}`);
        if (options.downloads?.[canvasId] === 'fails') throw new Error('cloud_http_503');
      },
    },
    context: () => ({}) as CloudOperationContext,
    accountId: () => 'account_1',
    switching: () => false,
    loadWorkspace: async () => ({ workspace: options.stored() }) as WorkspaceLoad,
    onRows: (rows) => log.push(`rows ${rows.map((row) => row.canvasId).join(',')}`),
    translate: (text) => text,
    now: () => 0,
  });
  // Each report is a new engine state, as the watch passes them on.
  const report = async () => {
    reports.at(-1)!({ status: 'synced', pendingCount: 0 });
    await new Promise((settle) => setTimeout(settle, 0));
  };
  return { sync, log, report };
}

describe('bringing the account’s canvases onto the device', () => {
  it('remote changes are downloaded inside one reload that keeps the user’s canvas open', async () => {
    const given = fake_shell({}, doc('c1', project('c1', 1), project('c2')));
    const stored = doc('c2', project('c1', 1), project('c2', 3), project('c3', 1));
    const { sync, log } = sync_over(given.shell, { stored: () => stored, states: ['c1', 'c2', 'c3'] });
    await sync.view.remote.handle(
      [
        { canvasId: 'c2', revision: 'r2' },
        { canvasId: 'c3', revision: 'r1' },
      ],
      [],
    );
    expect(log).toEqual(['rows ', 'download c2', 'download c3']);
    expect(given.log).toEqual(['reload keeping c1']);
    expect(given.get()!.activeProjectId).toBe('c1');
    expect(given.get()!.projects.map((p) => p.id)).toEqual(['c1', 'c2', 'c3']);
  });

  it('a failed download stops the rest and says so; the reload keeps what is stored', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)), downloads: { c2: 'fails' } });
    await sync.view.remote.handle(
      [
        { canvasId: 'c2', revision: 'r2' },
        { canvasId: 'c3', revision: 'r1' },
      ],
      [],
    );
    expect(log).toEqual(['rows ', 'download c2']);
    expect(given.log).toEqual(['reload keeping c1', 'notify 部分云端更改尚未下载，本机内容已保留。稍后会再次检查。 (error)']);
  });

  it('a fresh device: the account’s canvases come in and the untouched default canvas goes', async () => {
    const given = fake_shell({}, doc('d1', DEFAULT));
    const { sync } = sync_over(given.shell, { stored: () => doc('c9', DEFAULT, project('c9', 2)), states: ['c9'] });
    await sync.view.remote.handle([{ canvasId: 'c9', revision: 'r1' }], [{ canvasId: 'c9', revision: 'r1' }]);
    expect(given.get()).toMatchObject({ activeProjectId: 'c9', projects: [{ id: 'c9' }] });
  });

  it('opening a canvas not on the device downloads it, opens it and says so', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c9', project('c1', 1), project('c9', 2)), states: ['c1', 'c9'] });
    expect(await sync.openRemote('c9')).toBe(true);
    expect(log).toEqual(['download c9']);
    expect(given.log).toEqual(['reload keeping c9', `notify ${CANVAS_OPENED_HERE}`]);
    expect(given.get()!.activeProjectId).toBe('c9');
  });

  it('a failed download of a canvas to open passes the failure on, the workspace as it was', async () => {
    const given = fake_shell();
    const { sync } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)), downloads: { c9: 'fails' } });
    await expect(sync.openRemote('c9')).rejects.toThrow('cloud_http_503');
    expect(given.get()!.projects.map((p) => p.id)).toEqual(['c1']);
  });
});

describe('the default canvas made for an empty account workspace', () => {
  it('is enrolled and sent once it holds a saved change, never while untouched', async () => {
    const given = fake_shell({}, doc('d1', DEFAULT));
    const { sync, log, report } = sync_over(given.shell, { stored: () => given.get()! });
    sync.view.start();
    await report();
    expect(log).toEqual([]);
    given.set(doc('d1', { ...DEFAULT, items: [{ id: 'x' }] } as unknown as Project));
    await report();
    await report();
    expect(log).toEqual(['upload d1']);
  });

  it('waits for the change to be saved', async () => {
    const look: ShellLook = {};
    const given = fake_shell(look, doc('d1', DEFAULT));
    const { sync, log, report } = sync_over(given.shell, { stored: () => given.get()! });
    sync.view.start();
    await report();
    given.set(doc('d1', { ...DEFAULT, name: 'Ideas' }));
    look.status = 'saving';
    await report();
    expect(log).toEqual([]);
    look.status = 'saved';
    await report();
    expect(log).toEqual(['upload d1']);
  });

  it('leaves canvases the user made to their own upload', async () => {
    const given = fake_shell({}, doc('c1', project('c1', 1)));
    const { sync, log, report } = sync_over(given.shell, { stored: () => given.get()! });
    sync.view.start();
    await report();
    await report();
    expect(log).toEqual([]);
  });
});

describe('resolving a version conflict', () => {
  const confirmed = { blocked: 'conflict', pending: canvas_row(1).pending } as Partial<CanvasState>;
  const stored = doc('copy', project('c1', 1), project('copy', 2, 'Canvas c1 (local copy)'));

  it('takes the cloud version inside one reload, opens the local copy, says so and sends the copy', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => stored, canvasStates: [confirmed] });
    await sync.resolveConflict('c1');
    expect(log).toEqual(['resolve c1', 'upload copy']);
    expect(given.log).toEqual(['reload keeping undefined', `notify ${CONFLICT_RESOLVED}`]);
    expect(given.get()!.activeProjectId).toBe('copy');
  });

  it('a conflict seen only by the remote check is confirmed by sending the change first', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => stored, canvasStates: [{ pending: canvas_row(1).pending }, confirmed] });
    await sync.resolveConflict('c1');
    expect(log).toEqual(['upload c1', 'resolve c1', 'upload copy']);
  });

  it('an untouched canvas is replaced by the account’s in one reload that opens it, with no copy and nothing sent', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)), canvasStates: [confirmed] });
    await sync.takeAccountCopy('c1');
    expect(log).toEqual(['replace c1']);
    expect(given.log).toEqual(['reload keeping c1']);
  });

  it('refuses what the service did not confirm as a conflict, changing nothing', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => stored, canvasStates: [{ pending: null }] });
    await expect(sync.resolveConflict('c1')).rejects.toThrow(ONLY_CONFIRMED_CONFLICT);
    expect(log).toEqual(['upload c1']);
    expect(given.log).toEqual([]);
  });
});

describe('a switch of workspaces during a remote reload', () => {
  it('waits for the reload to end', async () => {
    const given = fake_shell();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { sync } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)) });
    const reload = sync.reload(() => held);
    let settled = false;
    const waiting = sync.settled().then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    release();
    await reload;
    await waiting;
    expect(settled).toBe(true);
    await expect(sync.settled()).resolves.toBeUndefined();
  });
});
