// The main view the account gate mounts: the account controller of this page's cloud client
// around the editor shell. The shell owns the workspace controller; the account side reaches
// it through the shell's handle for the mode switches it must run inside a scope transition.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { app_cloud_client } from '../cloud/appCloudClient';
import { catalog_key } from '../cloud/inactiveCatalog';
import type { MainViewProps } from '../cloud/account/mainViewContract';
import type { AccountController, AccountPage, AccountWorkspace } from '../cloud/controller/accountController';
import { useCloudAccount, type CloudAccount } from '../cloud/controller/useCloudAccount';
import type { CloudViewSession } from '../cloud/session';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { IS_DESKTOP } from '../frame/bridge/transport';
import { inactive_canvas_catalog } from '../frame/bridge/browserCanvasList';
import { adopted_generation, select_workspace, storage_scope_key, workspace_mode } from '../frame/bridge/workspaceBridge';
import { loadWorkspaceData, type WorkspaceLoad } from '../storage/storageFacade';
import { translate } from '../frame/i18n/translate';
import { AccountSync } from './accountSync';
import { account_cloud_controller, type LiveCanvasPort } from './accountCanvases';
import { account_canvases_view } from './accountCanvasView';
import { use_live_main_view } from './liveMainView';
import { use_main_view_sharing } from './sharingMainView';
import { load_live_bindings } from '../live/binding';
import { has_cloud_copy } from '../live/liveCanvases';
import { live_row_status } from '../live/liveSessions';
import { EditorShell, type EditorShellApi } from './EditorShell';
import { editorOperations } from './operations';
import { WelcomeFlow } from './welcomeFlow';
import { loadWelcomePictures } from '../intake/welcomePictures';
import { current_ui_language } from '../frame/i18n/language';
import { welcomeViewSize } from '../model/welcome';

export const MAIN_VIEW_MOUNTED = 'plumweft-main-view-mounted';

type LiveMainViewHandle = ReturnType<typeof use_live_main_view>;

// The canvas list's way into the live flows, once the live view stands.
interface LivePortState {
  live: LiveMainViewHandle | null;
  accountId: string | null;
  serverRows: readonly ServerCanvasRow[];
}

function live_port(now: () => LivePortState): LiveCanvasPort {
  const need = () => {
    const current = now().live;
    if (current === null) throw new Error('Live canvas unavailable');
    return current;
  };
  return {
    convert: (project, origin) => need().flows.convert_to_cloud(project, origin),
    remove: (canvasId) => need().flows.remove_live_canvas(canvasId),
    isBound: (canvasId) => now().live?.sessions.isBound(canvasId) ?? false,
    status: (canvasId, online, saveFailed) => live_row_status(now().live?.sessions.status(canvasId) ?? null, online, saveFailed),
    hasCloudCopy: (project) => {
      const { accountId, serverRows } = now();
      return accountId !== null && has_cloud_copy(globalThis.localStorage, accountId, project, serverRows);
    },
  };
}

const SWITCHING_KINDS = new Set(['signing_out', 'refreshing']);

const BROWSER_PAGE: AccountPage = {
  online: () => typeof navigator === 'undefined' || navigator.onLine !== false,
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
  on: (event, listener) => {
    globalThis.addEventListener(event, listener);
    return () => globalThis.removeEventListener(event, listener);
  },
};

function shell_workspace(shell: { current: EditorShellApi | null }, sync: AccountSync): AccountWorkspace {
  return {
    mode: () => workspace_mode(),
    switchTo: async (mode, session: CloudViewSession | null) => {
      await sync.settled();
      const bridgeSession = session === null ? null : { accountId: session.accountId, assertCurrent: () => undefined };
      const select = () => select_workspace(bridgeSession, mode) as Promise<WorkspaceLoad>;
      if (shell.current === null) {
        await select();
        return;
      }
      await shell.current.transitionScope(select);
    },
    flush: () => shell.current?.flush() ?? Promise.resolve(),
    forgetCanvasSync: () => undefined,
  };
}

function operation_context(controller: () => AccountController | null) {
  const current = controller();
  if (current === null) throw new Error('A signed-in account is required.');
  return current.operationContext();
}

// The sync watch of the account's cloud workspace, on the controller's operation contexts.
function create_account_sync(
  controller: () => AccountController | null,
  shell: { current: EditorShellApi | null },
  onRows: (rows: readonly ServerCanvasRow[]) => void,
  liveBound: (canvasId: string) => boolean,
): AccountSync {
  return new AccountSync({
    shell: () => shell.current,
    client: app_cloud_client(),
    context: () => operation_context(controller),
    accountId: () => controller()?.session?.accountId ?? '',
    switching: () => SWITCHING_KINDS.has(controller()?.state.activity ?? ''),
    loadWorkspace: () => loadWorkspaceData(),
    onRows,
    translate,
    now: Date.now,
    liveBound,
    liveCanvasIds: async (context) => (await load_live_bindings(context)).keys(),
  });
}

// The store must be able to close (no media work) and is flushed before syncing goes on.
async function resume_sync(sync: AccountSync, shell: EditorShellApi | null, controller: AccountController): Promise<void> {
  const store = shell && {
    canClose: () => shell.commands.media.pending === 0 && shell.commands.media.busy === undefined,
    flush: () => shell.flush(),
  };
  try {
    await sync.view.resume(store);
  } catch (error) {
    controller.store.update({ notice: { message: translate(error instanceof Error ? error.message : String(error)), error: true } });
  }
}

// A look now and then: the shell's readiness and the page's being online change without
// rendering this view.
const WELCOME_POKE_MS = 1000;

interface WelcomeWiring {
  readonly latest: { current: { account: CloudAccount | null; live: LiveMainViewHandle | null } };
  readonly shell: { current: EditorShellApi | null };
  readonly sync: AccountSync;
  readonly changed: () => void;
}

const WELCOME_FAILED = '欢迎画布没有准备好，请检查网络后重试。';

function create_welcome_flow({ latest, shell, sync, changed }: WelcomeWiring): WelcomeFlow {
  const controller = () => latest.current.account?.controller ?? null;
  const client = app_cloud_client();
  const context = () => operation_context(controller);
  return new WelcomeFlow({
    account: () => {
      const account = latest.current.account;
      const accountId = account?.controller.session?.accountId;
      if (!account?.state.signedIn || accountId === undefined) return null;
      const { profile, online, activity } = account.state;
      return { accountId, profile, online, activity };
    },
    shell: () => {
      const api = shell.current;
      return api && { ...api, ready: () => api.view().ready && !api.view().switching };
    },
    client: {
      listCanvases: (operation) => client.listCanvases(operation),
      quota: (operation) => client.quota(operation),
      completeWelcome: (operation) => client.profile(operation, true),
    },
    live: () => {
      const { live } = latest.current;
      const accountId = controller()?.session?.accountId;
      if (live === null || accountId === undefined || !client.enabled) return null;
      return {
        open: (canvasId, revision) => live.flows.open_live_canvas(canvasId, revision),
        recordSource: (local, destination) => live.flows.remember_source(accountId, local, destination),
      };
    },
    mode: () => workspace_mode(),
    context,
    // The whole entry, its load of the account data included: the live opening that follows
    // is an activity of the account controller too, which one still running would refuse.
    enterAccount: async () => {
      if (workspace_mode() === 'cloud') return true;
      const account = latest.current.account;
      if (!account?.state.signedIn) return false;
      await account.controller.enterAccount();
      return workspace_mode() === 'cloud';
    },
    uploadProject: (canvasId) => client.uploadProject({ id: canvasId }, context()),
    refusedAsConflict: async (canvasId) => {
      const state = await client.getCanvasState(canvasId, context());
      return state?.blocked === 'conflict' && state.pending !== null;
    },
    takeAccountCopy: (canvasId) => sync.takeAccountCopy(canvasId),
    pictures: () => loadWelcomePictures((file) => editorOperations.importFile(file)),
    language: () => current_ui_language(),
    desktop: IS_DESKTOP,
    viewSize: () => welcomeViewSize(globalThis.window),
    completed: async (profile) => {
      const current = controller();
      if (current === null) return;
      current.store.update({ profile });
      await current.loadAccountData().catch(() => undefined);
    },
    changed,
    failed: (reason) => shell.current?.notify({ message: translate(WELCOME_FAILED), error: true, detail: translate(reason) }),
  });
}

export default function MainView({ cloudOnly, deviceHint, onSignedOut }: MainViewProps) {
  const shell = useRef<EditorShellApi | null>(null);
  const controller = useRef<AccountController | null>(null);
  const [activity, setActivity] = useState<string | null>(null);
  const [serverRows, setServerRows] = useState<readonly ServerCanvasRow[]>([]);
  const bound = useRef<(canvasId: string) => boolean>(() => false);
  // The watch's look at the account's canvases is an answer of the service: account data
  // it could not load before (quota, list) is loaded again.
  const [sync] = useState(() =>
    create_account_sync(
      () => controller.current,
      shell,
      (rows) => {
        setServerRows(rows);
        controller.current?.serviceAnswered();
      },
      (id) => bound.current(id),
    ),
  );
  const syncView = sync.view;
  const [workspace] = useState(() => shell_workspace(shell, sync));
  const latest = useRef<{ account: CloudAccount | null; serverRows: readonly ServerCanvasRow[]; live: LiveMainViewHandle | null }>({ account: null, serverRows, live: null });
  const [, setWelcomeChanges] = useState(0);
  const [welcome] = useState(() => create_welcome_flow({ latest, shell, sync, changed: () => setWelcomeChanges((n) => n + 1) }));
  const [livePort] = useState(() =>
    live_port(() => ({
      live: latest.current.live,
      accountId: latest.current.account?.controller.session?.accountId ?? null,
      serverRows: latest.current.serverRows,
    })),
  );
  const [cloud] = useState(() =>
    account_cloud_controller({
      account: () => latest.current.account,
      shell: () => shell.current,
      mode: () => workspace_mode(),
      serverRows: () => latest.current.serverRows,
      cachedCloud: () => {
        const account = latest.current.account;
        const accountId = account?.controller.session?.accountId;
        return accountId === undefined ? [] : (account?.catalogs[catalog_key(accountId, 'cloud')] ?? []);
      },
      sync: () => latest.current.account?.sync ?? null,
      remoteConflict: (canvasId) => syncView.remote.hasConflict(canvasId),
      openRemote: (canvasId) => sync.openRemote(canvasId),
      resolveConflict: (canvasId) => sync.resolveConflict(canvasId),
      uploadProject: async (canvasId) => app_cloud_client().uploadProject({ id: canvasId }, operation_context(() => controller.current)),
      welcome: () => welcome,
      live: livePort,
    }),
  );
  const [canvasesView] = useState(() =>
    account_canvases_view({
      cloud,
      controller: () => controller.current,
      client: app_cloud_client(),
      live: () => latest.current.live,
      shell: () => shell.current,
      serverRows: () => latest.current.serverRows,
      hasCloudCopy: (project) => livePort.hasCloudCopy(project),
      desktop: IS_DESKTOP,
      cloudOnly,
    }),
  );
  const account = useCloudAccount({
    deps: {
      client: app_cloud_client(),
      workspace,
      page: BROWSER_PAGE,
      desktop: IS_DESKTOP,
      deviceHint,
      onSignedOut,
      canvases: (rows) => setServerRows(rows),
    },
    syncView,
    workspace: {
      mode: workspace_mode(),
      switching: activity !== null && SWITCHING_KINDS.has(activity),
      scopeKey: storage_scope_key(),
      generation: adopted_generation(),
    },
    loadCatalog: (context) =>
      inactive_canvas_catalog({ accountId: context.session.accountId, assertCurrent: () => context.assertCurrent() }),
  });
  controller.current = account.controller;
  const live = use_live_main_view({
    shell,
    controller: () => controller.current,
    client: app_cloud_client(),
    sync,
    serverRows,
    setServerRows,
  });
  bound.current = (id) => live.sessions.isBound(id);
  const shared = use_main_view_sharing({
    client: app_cloud_client(),
    controller: account.controller,
    state: account.state,
    notify: (message, error) => shell.current?.notify({ message, error }),
  });
  latest.current = { account, serverRows, live };
  if (account.state.activity !== activity) setActivity(account.state.activity);
  // The sidebar's account entry and its dialog run on the same controller.
  const paused = account.sync.paused;
  const accountView = useMemo(
    () => ({
      state: account.state,
      operations: account.controller,
      sync: { paused, resume: () => void resume_sync(sync, shell.current, account.controller) },
      canvases: canvasesView,
    }),
    [account.state, account.controller, paused, sync, canvasesView],
  );
  const onApi = useCallback((api: EditorShellApi | null) => {
    shell.current = api;
    sync.attach(api);
    latest.current.live?.attach(api);
  }, [sync]);
  useEffect(() => {
    welcome.poke();
  });
  useEffect(() => {
    const timer = setInterval(() => welcome.poke(), WELCOME_POKE_MS);
    return () => clearInterval(timer);
  }, [welcome]);
  // The start-up benchmark reads when the main view stood (after the shell's own mount).
  useEffect(() => {
    performance.mark(MAIN_VIEW_MOUNTED);
  }, []);
  return (
    <div className="main-view" style={{ display: 'contents' }} data-view="main" data-cloud-only={cloudOnly ? 'true' : 'false'}>
      <EditorShell onApi={onApi} cloud={cloud} account={accountView} live={live.support} sharing={shared.sharing} />
      {shared.dialog}
    </div>
  );
}
