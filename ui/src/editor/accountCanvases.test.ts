import { describe, expect, it, vi } from 'vitest';
import type { AccountController } from '../cloud/controller/accountController';
import { INITIAL_ACCOUNT_STATE, type AccountState } from '../cloud/controller/accountState';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { Project, Workspace } from '../model/types';
import { account_cloud_controller, BUSY_REFUSAL } from './accountCanvases';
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
function scene(options: { mode: 'local' | 'cloud'; state?: AccountState; switches?: boolean; server?: ServerCanvasRow[] }) {
  let mode = options.mode;
  const documents: Record<'local' | 'cloud', Workspace> = {
    local: { projects: [project('l1', 2)], activeProjectId: 'l1' } as unknown as Workspace,
    cloud: { projects: [project('c1', 1), project('c2')], activeProjectId: 'c1' } as unknown as Workspace,
  };
  const opened: string[] = [];
  const shell = {
    workspace: () => documents[mode],
    openCanvas: (id: string) => opened.push(id),
    change: (update: (current: Workspace) => Workspace) => {
      documents[mode] = update(documents[mode]);
    },
  } as unknown as EditorShellApi;
  const switchTo = (next: 'local' | 'cloud') => async () => {
    if (options.switches !== false) mode = next;
  };
  const controller = {
    enterAccount: vi.fn(switchTo('cloud')),
    enterLocal: vi.fn(switchTo('local')),
  } as unknown as AccountController;
  const state = options.state ?? SIGNED_IN;
  const cloud = account_cloud_controller({
    account: () => ({ state, controller }),
    shell: () => shell,
    mode: () => mode,
    serverRows: () => options.server ?? [],
  });
  return { cloud, controller, opened, documents };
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

    const stuck = scene({ mode: 'local', switches: false });
    const producer = vi.fn(() => project('c4'));
    expect(await stuck.cloud.addLocalCanvas(producer)).toBe(false);
    expect(producer).not.toHaveBeenCalled();
    expect(stuck.documents.local.projects.map((p) => p.id)).toEqual(['l1']);
  });

  it('refuses uploads and removals instead of changing only this device’s copy', async () => {
    const { cloud, documents } = scene({ mode: 'cloud' });
    await expect(cloud.upload('c1', 'account', true)).rejects.toThrow();
    expect(await cloud.deleteCloudCanvas('c1')).toBe(false);
    expect(await cloud.toggleCanvas('c1', false, false)).toBe(false);
    await expect(cloud.toggleCanvas('c1', false, true)).rejects.toThrow();
    expect(documents.cloud.projects).toHaveLength(2);
  });

  it('says why no canvas can be created: offline first, then a running operation', () => {
    const offline = scene({ mode: 'cloud', state: { ...SIGNED_IN, online: false, activity: 'refreshing' } });
    expect(offline.cloud.createRefusal()).toBe('当前离线，联网后才能新建或导入画布。');
    expect(scene({ mode: 'cloud', state: { ...SIGNED_IN, activity: 'refreshing' } }).cloud.createRefusal()).toBe(BUSY_REFUSAL);
    expect(scene({ mode: 'cloud' }).cloud.createRefusal()).toBeNull();
  });
});
