// The main view's live canvases: the sessions of the bound canvases, the flows the canvas
// list starts, the automatic follow of the open canvas and the watch of a paused room. The
// flows run on the account controller's busy guard and its operation contexts, and change
// the workspace only through the account sync's workspace reloads.

import { useEffect, useMemo, useRef } from 'react';
import type { CloudClient } from '../cloud/cloudClient';
import type { AccountController } from '../cloud/controller/accountController';
import { contentFingerprint } from '../cloud/fingerprint';
import { invoke_cloud_command, type CloudOperationContext } from '../cloud/operation';
import { as_record } from '../cloud/sync/transferShared';
import { IS_DESKTOP } from '../frame/bridge/transport';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import { copy_local_canvas_to_cloud, storage_scope_key, workspace_mode } from '../frame/bridge/workspaceBridge';
import { translate } from '../frame/i18n/translate';
import { load_live_bindings, request_mark_live } from '../live/binding';
import { read_live_journal_summary, seed_live_journal } from '../live/journal';
import { liveApi } from '../live/liveApi';
import { AutomaticFollow, LiveCanvasFlows, MEDIA_RUNNING, PausedRoomWatch, recovery_copy, type AutoFollowView, type LiveFlowDeps } from '../live/liveCanvases';
import { use_live_sessions, type LiveSessions } from '../live/liveSessions';
import type { Project, Workspace } from '../model/types';
import { loadWorkspaceData, saveWorkspaceData, type WorkspaceLoad } from '../storage/storageFacade';
import type { AccountSync } from './accountSync';
import type { EditorShellApi } from './EditorShell';
import { live_canvas_support, type LiveCanvasSupport } from './liveCanvas';

export interface LiveMainViewInputs {
  shell: { current: EditorShellApi | null };
  controller: () => AccountController | null;
  client: CloudClient;
  sync: AccountSync;
  serverRows: readonly ServerCanvasRow[];
  setServerRows(rows: readonly ServerCanvasRow[]): void;
}

export interface LiveMainView {
  sessions: LiveSessions;
  flows: LiveCanvasFlows;
  support: LiveCanvasSupport;
  // Connects the editor shell's local changes to the sessions.
  attach(shell: EditorShellApi | null): void;
}

function context_of(controller: AccountController | null, signal?: AbortSignal) {
  if (controller === null) throw new Error('A signed-in account is required.');
  return controller.operationContext(signal);
}

function media_idle(shell: EditorShellApi | null): boolean {
  return shell === null || (shell.commands.media.pending === 0 && shell.commands.media.busy === undefined);
}

async function stored_workspace(): Promise<Workspace> {
  const load = await loadWorkspaceData();
  if (load.workspace === null) throw new Error('No current canvas.');
  return load.workspace;
}

function flow_deps(inputs: { current: LiveMainViewInputs }, sessions: LiveSessions): LiveFlowDeps {
  const now = () => inputs.current;
  const client = () => now().client;
  return {
    api: (canvasId, context) => (client().enabled ? liveApi(canvasId, context, client()) : null),
    quota: (context) => client().quota(context),
    listCanvases: (context) => client().listCanvases(context),
    uploadProject: (project, context) => client().uploadProject(project, context),
    downloadCanvas: (canvasId, context) => client().downloadCanvas(canvasId, context),
    resolveConflict: (canvasId, context) => client().resolveConflict(canvasId, context),
    canvasState: (canvasId, context) => client().getCanvasState(canvasId, context),
    bindings: (context) => load_live_bindings(context),
    markLive: (workspace, canvasId, binding, state, context) => request_mark_live(workspace, canvasId, binding, state, context),
    saveWorkspace: (workspace) => saveWorkspaceData(workspace),
    journalSummary: (accountId, canvasId) => read_live_journal_summary(accountId, canvasId),
    seedJournal: (accountId, canvasId, snapshot, local) => seed_live_journal(accountId, canvasId, snapshot, local),
    run: (kind, work) => {
      const controller = now().controller();
      if (controller === null) return Promise.reject(new Error('A signed-in account is required.'));
      return controller.run_cloud_operation(kind, (signal) => work(context_of(controller, signal)), true);
    },
    mode: () => workspace_mode(),
    enterAccount: async () => {
      const controller = now().controller();
      if (controller === null) return false;
      await controller.enterAccount();
      return workspace_mode() === 'cloud';
    },
    workspaceOperation: async (work, open) => {
      if (!media_idle(now().shell.current)) throw new Error(MEDIA_RUNNING);
      const view = now().sync.view;
      view.stop();
      try {
        await now().sync.reload(work, open);
        await reload_bindings(now(), sessions);
      } finally {
        // Nothing else starts the watch again while the account's workspace stays open, and
        // without it the other canvases are neither sent nor checked.
        if (workspace_mode() === 'cloud') view.start();
      }
    },
    copyLocal: async (project, destinationId, context) => {
      const shell = now().shell.current;
      const session = { accountId: context.session.accountId, assertCurrent: () => context.assertCurrent() };
      const copy = async () => (await copy_local_canvas_to_cloud(project, session, context, destinationId)).loadResult as WorkspaceLoad;
      if (shell === null) await copy();
      else await shell.transitionScope(copy, destinationId);
    },
    storedWorkspace: stored_workspace,
    rows: () => now().serverRows,
    setRows: (rows) => now().setServerRows(rows),
    refresh: async () => {
      await now().controller()?.loadAccountData().catch(() => undefined);
    },
    notify: (message) => now().shell.current?.notify({ message: translate(message) }),
    fingerprint: (project: Project) => contentFingerprint(project as unknown as Record<string, unknown>),
    ...(IS_DESKTOP
      ? {
          localAssetBytes: async (assetId: string, context: CloudOperationContext) =>
            as_record(await invoke_cloud_command('cloud_asset_info', { assetId, source: 'local' }, context)).bytes,
        }
      : {}),
    session: (canvasId) => sessions.session(canvasId),
    storage: globalThis.localStorage,
    newId: () => crypto.randomUUID(),
    nowIso: () => new Date().toISOString(),
    nowSeconds: () => Math.floor(Date.now() / 1000),
  };
}

async function reload_bindings(inputs: LiveMainViewInputs, sessions: LiveSessions): Promise<void> {
  if (workspace_mode() !== 'cloud' || !inputs.client.enabled) {
    sessions.adopt(storage_scope_key(), new Map());
    return;
  }
  const scope = storage_scope_key();
  const bindings = await load_live_bindings(context_of(inputs.controller()));
  sessions.adopt(scope, bindings);
}

function open_canvas_id(shell: EditorShellApi | null): string | null {
  return shell?.workspace()?.activeProjectId ?? null;
}

// What a session received replaces its canvas, with the viewport of this device kept, and
// this device's version beside it as a recovery copy when it is to be kept.
function apply_remote(shell: EditorShellApi | null, canvasId: string, project: Project, keep?: Project): boolean {
  if (shell === null || shell.view().switching || !shell.changeRemote) return false;
  if (!shell.workspace()?.projects.some((candidate) => candidate.id === canvasId)) return false;
  const copy = keep && recovery_copy(keep, crypto.randomUUID(), new Date().toISOString());
  shell.changeRemote((current) => {
    const projects = current.projects.map((candidate) => (candidate.id === canvasId ? { ...project, viewport: candidate.viewport } : candidate));
    return { ...current, projects: copy ? [...projects, copy] : projects };
  });
  return true;
}

// The shell's load, while it reports a workspace recovered from the emergency copy.
function recovered_load(shell: EditorShellApi | null): string | null {
  const view = shell?.view();
  return view?.ready && view.recovered ? `${storage_scope_key()}:${view.generation}` : null;
}

export function use_live_main_view(given: LiveMainViewInputs): LiveMainView {
  const inputs = useRef(given);
  inputs.current = given;
  const reloading = useRef<Promise<void> | null>(null);
  const sessions = use_live_sessions({
    accountId: () => inputs.current.controller()?.session?.accountId ?? null,
    scopeKey: () => storage_scope_key(),
    openCanvasId: () => open_canvas_id(inputs.current.shell.current),
    serverRows: () => (inputs.current.serverRows.length > 0 ? inputs.current.serverRows : null),
    api: (canvasId) => liveApi(canvasId, context_of(inputs.current.controller()), inputs.current.client),
    applyRemote: (canvasId, project, keep) => apply_remote(inputs.current.shell.current, canvasId, project, keep),
    recoveredLoad: () => recovered_load(inputs.current.shell.current),
    localCanvas: (canvasId) => inputs.current.shell.current?.workspace()?.projects.find((candidate) => candidate.id === canvasId),
    // One reload of the account data at a time.
    modeChanged: () => {
      reloading.current ??= (inputs.current.controller()?.loadAccountData() ?? Promise.resolve())
        .catch(() => undefined)
        .finally(() => {
          reloading.current = null;
        });
    },
  });
  const flows = useMemo(() => new LiveCanvasFlows(flow_deps(inputs, sessions)), [sessions]);
  const support = useMemo(() => live_canvas_support((id) => sessions.isBound(id)), [sessions]);


  // The bindings of the open scope, read again whenever the scope or the rows change.
  const scope = storage_scope_key();
  const accountId = given.controller()?.session?.accountId ?? null;
  useEffect(() => {
    if (accountId === null) {
      sessions.adopt(scope, new Map());
      return;
    }
    reload_bindings(inputs.current, sessions).catch(() => undefined);
  }, [scope, accountId, given.serverRows, sessions]);

  const follow = useAutoFollow(inputs, sessions, flows);
  usePausedWatch(inputs, sessions);
  // Local edits of bound canvases go to their sessions; the shell's settling wakes the follow,
  // and the canvas it opened takes up its session.
  const watching = useRef<(() => void) | null>(null);
  const attach = useMemo(
    () => (shell: EditorShellApi | null) => {
      if (shell?.localChanges) shell.localChanges.current = (before, after) => sessions.onLocalChange(before, after);
      watching.current?.();
      watching.current =
        shell?.onViewChange?.(() => {
          sessions.openChanged();
          follow.check();
        }) ?? null;
    },
    [sessions, follow],
  );
  useEffect(() => sessions.openChanged());
  return { sessions, flows, support, attach };
}

// The automatic follow looks again at every render of the main view and whenever the shell's
// view changes (a save that ends renders no main view).
function useAutoFollow(inputs: { current: LiveMainViewInputs }, sessions: LiveSessions, flows: LiveCanvasFlows): AutomaticFollow {
  const follow = useMemo(
    () =>
      new AutomaticFollow(
        () => follow_view(inputs.current, sessions),
        (action, row) => (action === 'follow' ? flows.follow_live_canvas(row, 'follow', false) : flows.open_live_canvas(row.canvasId, row.revision)),
      ),
    [inputs, sessions, flows],
  );
  useEffect(() => follow.check());
  return follow;
}

function follow_view(inputs: LiveMainViewInputs, sessions: LiveSessions): AutoFollowView {
  const controller = inputs.controller();
  const view = inputs.shell.current?.view();
  const cloud = workspace_mode() === 'cloud';
  return {
    accountId: controller?.session?.accountId ?? null,
    openCanvasId: open_canvas_id(inputs.shell.current),
    // Bindings not yet read for a scope just opened would make a bound canvas look unbound.
    settled: cloud && view !== undefined && view.status === 'saved' && !view.switching && controller?.state.activity === null && sessions.bindingsKnown(),
    rows: inputs.serverRows,
    binding: (canvasId) => sessions.getBinding(canvasId),
  };
}

function usePausedWatch(inputs: { current: LiveMainViewInputs }, sessions: LiveSessions): void {
  const { serverRows } = inputs.current;
  const openId = open_canvas_id(inputs.current.shell.current);
  const row = serverRows.find((candidate) => candidate.canvasId === openId);
  const paused = row?.livePaused === true && workspace_mode() === 'cloud';
  const generation = typeof row?.generation === 'number' ? row.generation : 0;
  const signedIn = inputs.current.controller()?.state.signedIn === true;
  useEffect(() => {
    if (!paused || !signedIn || openId === null) return undefined;
    let api: ReturnType<typeof liveApi>;
    try {
      api = liveApi(openId, context_of(inputs.current.controller()), inputs.current.client);
    } catch {
      return undefined;
    }
    const watch = new PausedRoomWatch({
      waitMode: (wanted, signal) => {
        if (globalThis.navigator?.onLine === false) return Promise.reject(new Error('offline'));
        return api.waitMode(wanted, signal);
      },
      generation,
      onChange: () => void inputs.current.controller()?.loadAccountData().catch(() => undefined),
      hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
      onVisibility: (listener) => {
        document.addEventListener('visibilitychange', listener);
        return () => document.removeEventListener('visibilitychange', listener);
      },
    });
    return () => watch.stop();
  }, [paused, signedIn, openId, generation, sessions, inputs]);
}
