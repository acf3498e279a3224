// The editor shell on a page of its own, loaded as the application loads it (its own chunk),
// on the browser store in the web edition or the desktop bridge in the window, with the canvas
// list over the controller double. Tests drive what the account gate will drive later through
// globalThis.__plumweftShell (switch the workspace scope) and set up canvases directly; the
// rest goes through real input on the shell.

import { Suspense, useCallback } from 'react';
import { boardRenderStats } from '../src/board/BoardItem';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { select_workspace, workspace_mode, type BridgeSession, type WorkspaceMode } from '../src/frame/bridge/workspaceBridge';
import { App } from '../src/editor/appChunk';
import type { CloudController } from '../src/cloud/cloudControllerTypes';
import type { EditorShellApi, ShellViewState } from '../src/editor/EditorShell';
import { createProject } from '../src/model/canvasFactory';
import type { CanvasItem, Workspace } from '../src/model/types';
import { install_web_storage, type WorkspaceLoad } from '../src/storage/storageFacade';
import { signed_in_session } from './workspacePage';
import { outcome_of, type Outcome } from './outcome';


export interface ShellPageHandle {
  view(): ShellViewState & { mode: WorkspaceMode; canvasCount: number };
  /** The active canvas's items, as the controller holds them now. */
  items(): CanvasItem[];
  document(): Workspace | null;
  /** Adds an empty canvas (not opened); answers its id. */
  addCanvas(name: string): string | null;
  openCanvas(id: string): void;
  /** Replaces the whole document (a large canvas for a benchmark). */
  replace(document: Workspace): void;
  flush(): Promise<Outcome>;
  /** In the web edition a cloud workspace needs the account it belongs to. */
  select(mode: WorkspaceMode, accountId?: string): Promise<Outcome>;
  /** Renders of item components, and of those already mounted. */
  renders(): number;
  rerenders(): number;
}

declare global {
  var __plumweftShell: ShellPageHandle | undefined;
}

if (!IS_DESKTOP) install_web_storage();

function as_load(answer: unknown): WorkspaceLoad {
  const record = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  return {
    workspace: (record.workspace ?? null) as Workspace | null,
    assetsDir: typeof record.assetsDir === 'string' ? record.assetsDir : '',
    recovered: record.recovered === true,
    backupAvailable: record.backupAvailable === true,
  };
}

function web_session(accountId: string | undefined): BridgeSession | null {
  return accountId === undefined ? null : { accountId, assertCurrent: () => undefined };
}

function handleFor(api: EditorShellApi): ShellPageHandle {
  const active = () => {
    const document = api.workspace();
    return document?.projects.find((project) => project.id === document.activeProjectId);
  };
  return {
    view: () => ({ ...api.view(), mode: workspace_mode(), canvasCount: api.workspace()?.projects.length ?? 0 }),
    items: () => [...(active()?.items ?? [])],
    document: () => api.workspace(),
    addCanvas(name) {
      if (api.workspace() === null) return null;
      const project = createProject(name);
      api.change((current) => ({ ...current, projects: [...current.projects, project] }));
      return project.id;
    },
    openCanvas: (id) => api.openCanvas(id),
    replace: (document) => api.change(() => document),
    flush: () => outcome_of(() => api.flush()),
    select: (mode, accountId) =>
      outcome_of(async () => {
        const session = IS_DESKTOP ? await signed_in_session() : web_session(accountId);
        await api.transitionScope(async () => as_load(await select_workspace(session, mode)));
        return workspace_mode();
      }),
    renders: () => boardRenderStats.itemRenders,
    rerenders: () => boardRenderStats.itemRerenders,
  };
}

// "&account=none": the shell as a signed-out user has it, an account side with no session and
// no rows, where the workspace double would list every canvas as the account's.
const SIGNED_OUT: CloudController = {
  state: {
    canvases: [],
    signedIn: false,
    online: true,
    available: true,
    reachable: true,
    activity: null,
    quota: null,
    session: null,
    legacyCanvases: [],
    welcome: 'idle',
  },
  openCanvas: async () => false,
  addLocalCanvas: async () => false,
  upload: () => Promise.reject(new Error('Sign in first')),
  deleteCloudCanvas: async () => false,
  toggleCanvas: async () => false,
  isLiveCanvas: () => false,
  liveEnabled: false,
  retryWelcome: () => undefined,
  createRefusal: () => 'Sign in first',
};

export function ShellPage() {
  const onApi = useCallback((api: EditorShellApi | null) => {
    globalThis.__plumweftShell = api === null ? undefined : handleFor(api);
  }, []);
  const signedOut = new URLSearchParams(globalThis.location.search).get('account') === 'none';
  return (
    <Suspense fallback={null}>
      <App onApi={onApi} cloud={signedOut ? SIGNED_OUT : undefined} />
    </Suspense>
  );
}
