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
  // The view has not rendered since the last reload: the shell's edit handle is still the
  // previous workspace's, which the controller ignores.
  staleAfterReload?: boolean;
}

function fake_shell(look: ShellLook = {}, initial: Workspace = doc('c1', project('c1', 1))) {
  const log: string[] = [];
  let workspace: Workspace | null = initial;
  let reloaded = false;
  const shell: SyncShell = {
    workspace: () => workspace,
    change: (update) => {
      if (reloaded && look.staleAfterReload) return;
      workspace = update(workspace!);
      log.push('change');
    },
    transitionScope: async (switcher, preferred) => {
      log.push(`reload keeping ${preferred}`);
      const load = await switcher();
      reloaded = true;
      if (load.changed) log.push('saved at once');
      const stored = load.workspace!;
      const place = preferred !== undefined && stored.activeProjectId !== preferred && stored.projects.some((p) => p.id === preferred);
      workspace = place ? { ...stored, activeProjectId: preferred } : stored;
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
  // The canvases stored live-bound.
  live?: string[];
  // What a download answers as the workspace it stored; none: the reload reads it back.
  adopted?: () => Workspace;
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
        return {};
      },
      getCanvasState: async () => {
        const looks = options.canvasStates ?? [null];
        const look = looks.length > 1 ? looks.shift()! : looks[0]!;
        return look === null ? null : ({ ...state_of('c1'), ...look } as CanvasState);
      },
      listCanvasStates: async () => (options.states ?? []).map(state_of),
      downloadCanvas: async (canvasId, _context, placement) => {
        log.push(`download ${canvasId}${placement?.open === true ? ' to open' : ''}${placement?.without ? ` without ${placement.without}` : ''}`);
        if (options.downloads?.[canvasId] === 'fails') throw new Error('cloud_http_503');
        return options.adopted ? { workspace: { workspace: options.adopted() } as WorkspaceLoad } : {};
      },
    },
    context: () => ({}) as CloudOperationContext,
    accountId: () => 'account_1',
    switching: () => false,
    loadWorkspace: async () => {
      if (options.adopted) log.push('read back');
      return { workspace: options.stored() } as WorkspaceLoad;
    },
    onRows: (rows) => log.push(`rows ${rows.map((row) => row.canvasId).join(',')}`),
    translate: (text) => text,
    now: () => 0,
    liveCanvasIds: async () => options.live ?? [],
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

  it.each([
    { name: 'the view rendered since', staleAfterReload: false },
    { name: 'the view not rendered yet', staleAfterReload: true },
  ])('a fresh device: the account’s canvases come in and the untouched default canvas goes, stored so ($name)', async ({ staleAfterReload }) => {
    const given = fake_shell({ staleAfterReload }, doc('d1', DEFAULT));
    const { sync } = sync_over(given.shell, { stored: () => doc('d1', DEFAULT, project('c9', 2)), states: ['c9'] });
    await sync.view.remote.handle([{ canvasId: 'c9', revision: 'r1' }], [{ canvasId: 'c9', revision: 'r1' }]);
    expect(given.get()).toMatchObject({ activeProjectId: 'c9', projects: [{ id: 'c9' }] });
    expect(given.log).toEqual(['reload keeping d1', 'saved at once']);
  });

  it('opening the account’s canvas from a fresh device leaves no default canvas beside it', async () => {
    const given = fake_shell({ staleAfterReload: true }, doc('d1', DEFAULT));
    const { sync } = sync_over(given.shell, { stored: () => doc('d1', DEFAULT, project('c9', 2)), states: ['c9'] });
    expect(await sync.openRemote('c9')).toBe(true);
    expect(given.get()!.projects.map((p) => p.id)).toEqual(['c9']);
  });

  it('a canvas opened from the account: the workspace its adoption stored is shown as it is, with nothing to save', async () => {
    const given = fake_shell({}, doc('c1', project('c1', 1)));
    const adopted = doc('c9', project('c1', 1), project('c9', 2));
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)), adopted: () => adopted, states: ['c1', 'c9'] });
    expect(await sync.openRemote('c9')).toBe(true);
    expect(log).toEqual(['download c9 to open']);
    expect(given.get()).toBe(adopted);
    expect(given.log).toEqual(['reload keeping c9', 'notify 云画布已在这台设备上打开。']);
  });

  it('opened on a fresh device: the untouched default canvas gives way within the adoption, and nothing is saved after', async () => {
    const given = fake_shell({}, doc('d1', DEFAULT));
    const adopted = doc('c9', project('c9', 2));
    const { sync, log } = sync_over(given.shell, { stored: () => doc('d1', DEFAULT), adopted: () => adopted, states: [] });
    expect(await sync.openRemote('c9')).toBe(true);
    expect(log).toEqual(['download c9 to open without d1']);
    expect(given.get()).toBe(adopted);
    expect(given.log).toEqual(['reload keeping c9', 'notify 云画布已在这台设备上打开。']);
  });

  it('a default canvas drawn on, or one the outbox holds, stays beside the opened canvas', async () => {
    for (const [initial, states] of [
      [doc('d1', { ...DEFAULT, name: 'Ideas' }), []],
      [doc('d1', DEFAULT), ['d1']],
    ] as const) {
      const given = fake_shell({}, initial);
      const { sync, log } = sync_over(given.shell, { stored: () => initial, adopted: () => doc('c9', initial.projects[0]!, project('c9', 2)), states: [...states] });
      await sync.openRemote('c9');
      expect(log).toEqual(['download c9 to open']);
    }
  });

  it('a failed opening download reads back what is stored', async () => {
    const given = fake_shell({}, doc('c1', project('c1', 1)));
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c1', project('c1', 1)), adopted: () => doc('c9'), downloads: { c9: 'fails' } });
    await expect(sync.openRemote('c9')).rejects.toThrow('cloud_http_503');
    expect(log).toEqual(['download c9 to open', 'read back']);
  });

  it('the untouched default canvas also gives way to a live canvas, whose outbox row became its binding', async () => {
    const given = fake_shell({}, doc('d1', DEFAULT));
    const { sync } = sync_over(given.shell, { stored: () => doc('c9', DEFAULT, project('c9', 2)), states: [], live: ['c9'] });
    await sync.reload(async () => undefined, 'c9');
    expect(given.get()).toMatchObject({ activeProjectId: 'c9', projects: [{ id: 'c9' }] });
  });

  it('opening a canvas not on the device downloads it, opens it and says so', async () => {
    const given = fake_shell();
    const { sync, log } = sync_over(given.shell, { stored: () => doc('c9', project('c1', 1), project('c9', 2)), states: ['c1', 'c9'] });
    expect(await sync.openRemote('c9')).toBe(true);
    expect(log).toEqual(['download c9 to open']);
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

  it('is enrolled when it was changed before the first engine report, once the shell told of it standing', async () => {
    const given = fake_shell({}, doc('d1', DEFAULT));
    const { sync, log, report } = sync_over(given.shell, { stored: () => given.get()! });
    sync.attach(given.shell);
    given.set(doc('d1', { ...DEFAULT, items: [{ id: 'x' }] } as unknown as Project));
    sync.view.start();
    await report();
    await report();
    expect(log).toEqual(['upload d1']);
  });

  it('a live canvas, which has no outbox row either, is never enrolled: its room takes its edits', async () => {
    const given = fake_shell({}, doc('c1', { ...DEFAULT, id: 'c1' }));
    const { sync, log, report } = sync_over(given.shell, { stored: () => given.get()!, live: ['c1'] });
    sync.view.start();
    await report();
    given.set(doc('c1', { ...DEFAULT, id: 'c1', items: [{ id: 'x' }] } as unknown as Project));
    await report();
    await report();
    expect(log).toEqual([]);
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
