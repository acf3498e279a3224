import { describe, expect, it, vi } from 'vitest';
import type { AccountProfile, AccountQuota } from '../cloud/accountAnswers';
import type { CloudOperationContext } from '../cloud/operation';
import { createProject } from '../model/canvasFactory';
import type { Project, Workspace } from '../model/types';
import { createWelcomeProject, isPristineWelcome, WELCOME_NAMES, WELCOME_PICTURES, type WelcomeAssets } from '../model/welcome';
import { WelcomeFlow, type WelcomeAccount, type WelcomeFlowSource } from './welcomeFlow';

const WELCOME_ID = '11111111-2222-4333-8444-555555555555';
const CONTEXT = {} as CloudOperationContext;
const PICTURES: WelcomeAssets = {
  drag: { id: 'aaaaaaaa-0000-4000-8000-000000000001.gif', name: WELCOME_PICTURES.drag, mime: 'image/gif' },
  devices: { id: 'aaaaaaaa-0000-4000-8000-000000000002.webp', name: WELCOME_PICTURES.devices, mime: 'image/webp' },
  together: { id: 'aaaaaaaa-0000-4000-8000-000000000003.webp', name: WELCOME_PICTURES.together, mime: 'image/webp' },
};

interface Options {
  readonly projects?: Project[];
  readonly serverIds?: string[];
  readonly quota?: Pick<AccountQuota, 'liveCanvasLimit' | 'liveCanvasCount'>;
  readonly account?: Partial<WelcomeAccount>;
  readonly upload?: (workspace: () => Workspace) => Promise<unknown>;
  readonly conflict?: boolean;
  readonly listFailures?: number;
  readonly ready?: boolean;
  readonly mode?: 'local' | 'cloud';
  readonly noLive?: boolean;
  readonly openFails?: boolean;
}

function firstCanvas(): Project {
  return createProject('我的第一个画布');
}

function setup(options: Options = {}) {
  let workspace: Workspace = { schemaVersion: 2, activeProjectId: options.projects?.[0]?.id ?? '', projects: options.projects ?? [] };
  const profile: AccountProfile = { welcomeCanvasId: WELCOME_ID } as AccountProfile;
  let account: WelcomeAccount = { accountId: 'acct-1', profile, online: true, activity: null, ...options.account };
  let mode: 'local' | 'cloud' = options.mode ?? 'local';
  let listFailures = options.listFailures ?? 0;
  let live = !options.noLive;
  let serverIds = options.serverIds ?? [];
  const calls: string[] = [];
  const sources: [string, string][] = [];
  const source: WelcomeFlowSource = {
    account: () => account,
    shell: () => ({
      workspace: () => workspace,
      ready: () => options.ready ?? true,
      change: (update) => {
        workspace = update(workspace);
      },
      flush: async () => {
        calls.push('flush');
      },
    }),
    client: {
      listCanvases: async () => {
        calls.push('list');
        if (listFailures > 0) {
          listFailures -= 1;
          throw new Error('Network down');
        }
        return serverIds.map((canvasId) => ({ canvasId, revision: 'r1' }));
      },
      quota: async () => {
        calls.push('quota');
        return { usedBytes: 0, reservedBytes: 0, quotaBytes: 1e9, historyDays: 30, ...(options.quota ?? { liveCanvasLimit: 5, liveCanvasCount: 0 }) } as AccountQuota;
      },
      completeWelcome: async () => {
        calls.push('complete');
        return {} as AccountProfile;
      },
    },
    live: () =>
      live
        ? {
            open: async (id, revision) => {
              calls.push(`live ${id} ${revision}`);
              if (options.openFails) throw new Error('Live canvas unavailable');
              workspace = { ...workspace, activeProjectId: id };
            },
            recordSource: async (local, destination) => {
              calls.push('source');
              sources.push([local.id, destination]);
            },
          }
        : null,
    mode: () => mode,
    context: () => CONTEXT,
    enterAccount: async () => {
      calls.push('enter');
      mode = 'cloud';
      return true;
    },
    uploadProject: async (id) => {
      calls.push(`upload ${id}`);
      // In a conflict the other device's commit is what the account holds.
      if (options.conflict) serverIds = [...serverIds, id];
      await options.upload?.(() => workspace);
      if (!serverIds.includes(id)) serverIds = [...serverIds, id];
      return { revision: 'r0' };
    },
    refusedAsConflict: async () => options.conflict ?? false,
    takeAccountCopy: async (id) => {
      calls.push(`take ${id}`);
    },
    pictures: async () => {
      calls.push(`pictures in ${mode}`);
      return PICTURES;
    },
    language: () => 'zh-TW',
    desktop: true,
    viewSize: () => ({ width: 1000, height: 700 }),
    completed: async (answer) => {
      calls.push('refresh');
      account = { ...account, profile: answer };
    },
    changed: vi.fn(),
    failed: (reason) => {
      calls.push(`failed: ${reason}`);
    },
  };
  const flow = new WelcomeFlow(source);
  return {
    flow,
    calls,
    sources,
    workspace: () => workspace,
    setAccount: (change: Partial<WelcomeAccount>) => {
      account = { ...account, ...change };
    },
    setLive: (on: boolean) => {
      live = on;
    },
    async run() {
      flow.poke();
      await flow.settled();
    },
  };
}

const welcomeOf = (workspace: Workspace) => workspace.projects.find((project) => project.id === WELCOME_ID);

describe('preparing a new account’s welcome canvas', () => {
  it('builds it in the interface language under the id, drops the untouched first canvas, sends it and completes', async () => {
    const first = firstCanvas();
    const h = setup({ projects: [first] });
    await h.run();
    expect(h.flow.state).toBe('idle');
    expect(h.calls).toEqual([
      'list',
      'quota',
      'enter',
      'pictures in cloud',
      'flush',
      `upload ${WELCOME_ID}`,
      `live ${WELCOME_ID} r0`,
      'source',
      'complete',
      'refresh',
    ]);
    expect(h.sources).toEqual([[first.id, WELCOME_ID]]);
    const workspace = h.workspace();
    expect(workspace.projects.map((project) => project.id)).toEqual([WELCOME_ID]);
    expect(workspace.activeProjectId).toBe(WELCOME_ID);
    const welcome = welcomeOf(workspace)!;
    expect(welcome.name).toBe(WELCOME_NAMES['zh-TW']);
    expect(welcome.items).toHaveLength(19);
    expect(welcome.items.filter((item) => item.type === 'image').map((item) => item.assetId)).toEqual(
      [PICTURES.drag, PICTURES.devices, PICTURES.together].map((asset) => asset!.id),
    );
    expect(isPristineWelcome(welcome)).toBe(true);
  });

  it.each([
    [
      'a canvas with items',
      (): Project => ({ ...firstCanvas(), items: [{ id: 'n', type: 'text', title: 'n', createdAt: 't', x: 0, y: 0, width: 1, height: 1 }] }),
    ],
    ['a renamed canvas', () => createProject('Moodboard')],
  ])('keeps %s beside the welcome canvas', async (_name, make) => {
    const kept = make();
    const h = setup({ projects: [kept] });
    await h.run();
    expect(h.workspace().projects.map((project) => project.id)).toEqual([kept.id, WELCOME_ID]);
  });

  it('takes the workspace’s own copy of the id instead of building another', async () => {
    const own = { ...createProject(WELCOME_NAMES.en), id: WELCOME_ID };
    const h = setup({ projects: [firstCanvas(), own] });
    await h.run();
    expect(h.calls).not.toContain('pictures in cloud');
    expect(welcomeOf(h.workspace())).toBe(own);
    expect(h.workspace().activeProjectId).toBe(WELCOME_ID);
  });

  it('opens the account’s canvas live at its revision when the service holds the id already, building none', async () => {
    const h = setup({ projects: [firstCanvas()], serverIds: ['other', WELCOME_ID] });
    await h.run();
    expect(h.calls).toEqual(['list', 'enter', `live ${WELCOME_ID} r1`, 'source', 'complete', 'refresh']);
    expect(welcomeOf(h.workspace())).toBeUndefined();
  });

  // Only a local canvas nobody touched stands for the welcome canvas; the cloud workspace's
  // own canvases are never recorded.
  it.each([
    ['the lone untouched first canvas', 'local', () => [firstCanvas()], 0],
    ['an untouched welcome canvas beside others', 'local', () => [createProject('Moodboard'), createWelcomeProject('l1', 'en', { desktop: true, view: { width: 1000, height: 700 }, assets: PICTURES })], 1],
    ['an untouched first canvas beside another one', 'local', () => [firstCanvas(), createProject('Moodboard')], null],
    ['an edited first canvas', 'local', () => [{ ...firstCanvas(), updatedAt: '2030-01-01T00:00:00.000Z' }], null],
    ['the cloud workspace', 'cloud', () => [firstCanvas()], null],
  ] as const)('records %s as replaced by the welcome canvas', async (_name, mode, projects, recorded) => {
    const given = projects();
    const h = setup({ projects: given, mode, serverIds: [WELCOME_ID] });
    await h.run();
    expect(h.flow.state).toBe('idle');
    expect(h.sources).toEqual(recorded === null ? [] : [[given[recorded]!.id, WELCOME_ID]]);
  });

  it('waits for the live client, and a failed live opening fails the preparation without completing it', async () => {
    const h = setup({ noLive: true });
    await h.run();
    expect(h.flow.state).toBe('pending');
    expect(h.calls).toEqual([]);
    h.setLive(true);
    await h.run();
    expect(h.flow.state).toBe('idle');

    const failing = setup({ serverIds: [WELCOME_ID], openFails: true });
    await failing.run();
    expect(failing.flow.state).toBe('failed');
    expect(failing.calls).toEqual(['list', 'enter', `live ${WELCOME_ID} r1`, 'failed: Live canvas unavailable']);
  });

  it.each([
    ['at the limit', { liveCanvasLimit: 3, liveCanvasCount: 3 }, 'skipped'],
    ['past the limit', { liveCanvasLimit: 1, liveCanvasCount: 2 }, 'skipped'],
    ['without a limit', { liveCanvasLimit: null, liveCanvasCount: 99 }, 'idle'],
  ] as const)('%s the account gets %s', async (_name, quota, state) => {
    const first = firstCanvas();
    const h = setup({ projects: [first], quota });
    await h.run();
    expect(h.flow.state).toBe(state);
    if (state === 'skipped') {
      expect(h.calls).toEqual(['list', 'quota']);
      expect(h.sources).toEqual([]);
      expect(h.workspace().projects).toEqual([first]);
    } else {
      expect(welcomeOf(h.workspace())).toBeDefined();
    }
  });

  it('waits while offline, busy or the workspace is loading, and runs once per account and id', async () => {
    const h = setup({ account: { online: false } });
    await h.run();
    expect(h.flow.state).toBe('pending');
    h.setAccount({ online: true, activity: 'refreshing' });
    await h.run();
    expect(h.calls).toEqual([]);
    h.setAccount({ activity: null });
    await h.run();
    await h.run();
    expect(h.calls.filter((call) => call === 'list')).toHaveLength(1);

    const loading = setup({ ready: false });
    await loading.run();
    expect(loading.calls).toEqual([]);
    expect(loading.flow.state).toBe('pending');
  });

  it('does nothing for a profile that names no welcome canvas', async () => {
    const h = setup({ account: { profile: {} as AccountProfile } });
    await h.run();
    expect(h.flow.state).toBe('idle');
    expect(h.calls).toEqual([]);
  });

  it('fails with the reason, stays failed on its own, and a retry runs it again', async () => {
    const h = setup({ listFailures: 1 });
    await h.run();
    expect(h.flow.state).toBe('failed');
    expect(h.flow.error).toBe('Network down');
    await h.run();
    expect(h.calls).toEqual(['list', 'failed: Network down']);
    h.flow.retry();
    await h.flow.settled();
    expect(h.flow.state).toBe('idle');
    expect(h.flow.error).toBeNull();
    expect(h.calls.at(-1)).toBe('refresh');
  });
});

describe('two devices preparing one account at once', () => {
  const refused = () => Promise.reject(new Error('retryable'));

  it('the refused device takes the account’s copy while its own is untouched', async () => {
    const h = setup({ upload: refused, conflict: true });
    await h.run();
    expect(h.flow.state).toBe('idle');
    // The other device's commit made the account's revision, which the live room starts from.
    expect(h.calls.slice(-5)).toEqual([`take ${WELCOME_ID}`, 'list', `live ${WELCOME_ID} r1`, 'complete', 'refresh']);
  });

  it.each([
    ['an edited copy is never replaced', true, (workspace: () => Workspace) => editWelcome(workspace)],
    ['a failure that is no conflict', false, undefined],
  ])('%s: the preparation fails', async (_name, conflict, before) => {
    const h = setup({
      conflict,
      upload: async (workspace) => {
        before?.(workspace);
        throw new Error('refused');
      },
    });
    await h.run();
    expect(h.flow.state).toBe('failed');
    expect(h.calls).not.toContain(`take ${WELCOME_ID}`);
    expect(h.calls).not.toContain('complete');
    expect(h.calls.some((call) => call.startsWith('live'))).toBe(false);
  });
});

// The user moved a card while the first upload was on its way.
function editWelcome(workspace: () => Workspace): void {
  const welcome = welcomeOf(workspace())!;
  const [first, ...rest] = welcome.items;
  (welcome as { items: unknown[] }).items = [{ ...first!, x: first!.x + 40 }, ...rest];
}
