// The canvas list as the editor shell holds it: the account controller (or, until the account
// gate supplies one, the double over the open workspace), the canvas actions wired to the
// shell's selection, messages and busy text, and the pieces the shell places: the sidebar, the
// title menu, the empty view, the older local canvas view and the canvas dialogs.

import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { host_transport } from '../../frame/bridge/transport';
import { translate } from '../../frame/i18n/translate';
import { use_preferences } from '../../frame/preferences';
import { current_ui_language } from '../../frame/i18n/language';
import { loadWelcomePictures } from '../../intake/welcomePictures';
import { newId } from '../../model/modelEnv';
import type { Project, Workspace } from '../../model/types';
import { createWelcomeProject, welcomeViewSize } from '../../model/welcome';
import { assetUrl, checkpointWorkspaceData } from '../../storage/storageFacade';
import { LegacyCanvasList, type LegacyCanvasRow } from '../../storage/LegacyCanvasList';
import { readMediaUsage, removeUnusedMedia } from '../../storage/mediaUsage';
import type { UseWorkspaceController } from '../../storage/useWorkspaceController';
import { errorMessage, type ShellMessage } from '../commandContext';
import { editorOperations } from '../operations';
import { ACTION_FAILED as SYNC_ACTION_FAILED } from '../CanvasSyncNotice';
import { createCanvasActions, type CanvasActions, type SettingsPage } from './canvasActions';
import { CanvasDialogs, renameDialogFor, type CanvasDialog } from './CanvasDialogs';
import { CanvasManager } from './CanvasManager';
import { sortCanvasRows } from './canvasOrder';
import { CanvasSidebar, useNarrowWindow } from './CanvasSidebar';
import { CanvasTitleMenu } from './CanvasTitleMenu';
import { canvasIdOfRow, type CanvasRow, type CloudController } from './cloudController';
import { EmptyCanvasView } from './EmptyCanvasView';
import { LegacyCanvasView } from './LegacyCanvasView';
import { MediaCleanupPanel } from './MediaCleanupPanel';
import { startListKnown } from './startOpen';
import { useStartOpen } from './useStartOpen';
import { workspaceCloudDouble } from './workspaceCloudDouble';
import './canvases.css';

const CANVAS_DIALOG_KINDS: ReadonlySet<string> = new Set(['new', 'rename', 'deleteProject', 'deleteCanvas', 'settings']);

export function isCanvasDialog(dialog: { readonly kind: string } | null): dialog is CanvasDialog {
  return dialog !== null && CANVAS_DIALOG_KINDS.has(dialog.kind);
}

export interface ShellCanvasInputs {
  /** The account controller; without one, the double over the open workspace. */
  readonly cloud: CloudController | undefined;
  readonly controller: UseWorkspaceController;
  readonly desktop: boolean;
  /** The open workspace is the account's (cloud mode). */
  readonly cloudMode: boolean;
  readonly dialog: CanvasDialog | null;
  /** The open canvas's title menu; the shell holds it so that its keys and immersive mode know. */
  readonly titleMenuOpen: boolean;
  readonly setTitleMenuOpen: (open: boolean) => void;
  readonly setDialog: (dialog: CanvasDialog | null) => void;
  readonly showMessage: (message: ShellMessage) => void;
  /** A media operation is pending or shows its busy text. */
  readonly mediaBusy: () => boolean;
  readonly closeGesture: () => void;
  /** After a canvas opened from the list: selection, search and menus close. */
  readonly afterOpen: () => void;
  readonly clearSelection: () => void;
  readonly onHelp: () => void;
  /** Stores the recovery point before a deletion; the shell's caller may give its own. */
  readonly checkpoint?: (workspace: Workspace) => Promise<void>;
  /** The settings page of the desktop's updates. */
  readonly updates?: ReactNode;
  readonly sidebarFooter?: ReactNode;
  /** Opens the account's devices on the service's page (the settings row while signed in). */
  readonly onManageDevices?: () => Promise<void>;
  /** Opens the feedback dialog (the settings row, offered while signed in). */
  readonly onFeedback?: () => void;
  /** The asset ids a media clean-up must keep: the open workspace, its emergency copy, the history. */
  readonly mediaKeep?: () => readonly string[];
  /** Opens the sharing dialog of a cloud canvas, where sharing is offered. */
  readonly onShareRow?: (row: CanvasRow) => void;
  /** The sidebar's group of canvases others shared. */
  readonly collaborations?: ReactNode;
  /** Listed after the canvas manager on the settings' canvas page. */
  readonly managedCollaborations?: ReactNode;
}

export interface ShellCanvases {
  readonly cloud: CloudController;
  readonly actions: CanvasActions;
  /** The running canvas operation's busy text. */
  readonly busy: string | null;
  readonly sidebar: ReactNode;
  readonly dialogs: ReactNode;
  titleMenu(project: Project): ReactNode;
  emptyView(): ReactNode;
  legacyView(project: Project, barEnd?: ReactNode): ReactNode;
  /** The canvas was opened from the list: in the desktop's local workspace only such a canvas
   *  is shown, as an older local canvas; otherwise the empty view stands in its place. */
  openedFromList(canvasId: string): boolean;
}

function useDesktopChannel(desktop: boolean): string | null {
  const [channel, setChannel] = useState<string | null>(null);
  useEffect(() => {
    if (!desktop) return;
    let alive = true;
    host_transport()
      .invoke('desktop_channel', {})
      .then((answer) => alive && setChannel(typeof answer === 'string' ? answer : null))
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [desktop]);
  return channel;
}

async function run_sync_action(run: () => Promise<void> | void, showMessage: (message: ShellMessage) => void): Promise<void> {
  try {
    await run();
  } catch (error) {
    showMessage({ message: translate(SYNC_ACTION_FAILED), error: true, detail: errorMessage(error).message });
  }
}

function cloudRowsInOrder(cloud: CloudController): CanvasRow[] {
  return sortCanvasRows(cloud.state.canvases, 'cloud', cloud.state.session?.accountId ?? null).filter((row) => row.kind === 'cloud');
}

function legacyRows(cloud: CloudController): LegacyCanvasRow[] {
  return cloud.state.legacyCanvases.map((canvas) => ({
    id: canvas.id,
    title: canvas.name,
    itemCount: canvas.itemCount,
    updatedAt: '',
    hasCloudCopy: canvas.hasCloudCopy,
  }));
}

export function useShellCanvases(inputs: ShellCanvasInputs): ShellCanvases {
  const { controller, desktop } = inputs;
  const { preferences, updatePreferences } = use_preferences();
  const [busy, setBusy] = useState<string | null>(null);
  const { titleMenuOpen, setTitleMenuOpen } = inputs;
  const [overlayOpen, setOverlayOpen] = useState(false);
  const narrow = useNarrowWindow(!desktop);
  const channel = useDesktopChannel(desktop);

  const workspace = controller.workspace;
  const cloud = useCanvasList(inputs.cloud, workspace, controller.change);
  const latest = useRef({ inputs, cloud, noteOpened: (_rowId: string) => {} });
  // "返回云画布" goes back to the cloud canvas open before the older one.
  const lastCloudRow = useRef<string | null>(null);
  const [lastOpened, setLastOpened] = useState<string | null>(null);
  const noteOpened = (rowId: string) => setLastOpened(canvasIdOfRow({ id: rowId }));
  latest.current = { inputs, cloud, noteOpened };
  const activeCloud = cloud.state.canvases.find((row) => row.active && row.kind === 'cloud');
  if (activeCloud !== undefined) lastCloudRow.current = activeCloud.id;

  const actions = useMemo(
    () =>
      createCanvasActions({
        cloud: () => latest.current.cloud,
        workspace: {
          current: () => latest.current.inputs.controller.current.current,
          change: (update) => latest.current.inputs.controller.change(update),
          flush: () => latest.current.inputs.controller.flush(),
          switching: () => latest.current.inputs.controller.switching,
        },
        desktop,
        checkpoint: (document) => (latest.current.inputs.checkpoint ?? checkpointWorkspaceData)(document),
        // The actions name their texts in the source language; the shell shows them translated.
        showMessage: (message) => latest.current.inputs.showMessage({ ...message, message: translate(message.message) }),
        setBusy,
        closeGesture: () => latest.current.inputs.closeGesture(),
        afterOpen: () => {
          latest.current.inputs.setTitleMenuOpen(false);
          setOverlayOpen(false);
          latest.current.inputs.afterOpen();
        },
        opened: (rowId) => latest.current.noteOpened(rowId),
        clearSelection: () => latest.current.inputs.clearSelection(),
        openSettings: (page) => latest.current.inputs.setDialog({ kind: 'settings', page }),
        welcomeCanvas: async () =>
          createWelcomeProject(newId(), current_ui_language(), {
            desktop,
            view: welcomeViewSize(globalThis.window),
            assets: await loadWelcomePictures((file) => editorOperations.importFile(file)),
          }),
      }),
    [desktop],
  );

  const openQuietly = async (rowId: string): Promise<boolean> => {
    const opened = await latest.current.cloud.openCanvas(rowId);
    if (opened) {
      noteOpened(rowId);
      latest.current.inputs.afterOpen();
    }
    return opened;
  };

  const cloudRows = cloudRowsInOrder(cloud);
  useStartOpen(
    {
      signedIn: cloud.state.signedIn,
      listKnown: startListKnown(cloud.state),
      busy: inputs.mediaBusy() || busy !== null || cloud.state.activity !== null || controller.switching,
      workspaceReady: controller.ready,
      cloudActive: activeCloud !== undefined,
      cloudRowIds: cloudRows.map((row) => row.id),
    },
    openQuietly,
  );

  const setDialog = inputs.setDialog;
  const openSettings = (page: SettingsPage) => setDialog({ kind: 'settings', page });
  const openIdsKey = workspace?.projects.map((project) => project.id).join('\n') ?? '';
  const openIds = useMemo(() => new Set(workspace?.projects.map((project) => project.id) ?? []), [openIdsKey]);

  // The same element while nothing the sidebar shows changed, so that a change to a canvas's
  // items (every step of a drag) does not render the canvas rows; the handlers read the latest
  // inputs when they run.
  const sidebar = useMemo(
    () => (
      <CanvasSidebar
        cloud={cloud}
        desktop={desktop}
        channel={channel}
        collapsed={preferences.sidebarCollapsed}
        onToggleCollapsed={() => updatePreferences({ sidebarCollapsed: !preferences.sidebarCollapsed })}
        narrow={narrow}
        overlayOpen={overlayOpen}
        onOverlayChange={setOverlayOpen}
        openCanvasIds={openIds}
        onOpenRow={(row) => void actions.openRow(row)}
        onRenameRow={(row) => setDialog(renameDialogFor(row))}
        onDeleteRow={(row) => setDialog({ kind: 'deleteCanvas', row })}
        onSyncAction={(run) => void run_sync_action(run, (message) => latest.current.inputs.showMessage(message))}
        onNewCanvas={() => setDialog({ kind: 'new' })}
        onImport={() => actions.importCanvas()}
        onHelp={() => latest.current.inputs.onHelp()}
        onBeforeLeave={() => latest.current.inputs.controller.flush()}
        footer={inputs.sidebarFooter}
        {...(inputs.onShareRow ? { onShareRow: inputs.onShareRow } : {})}
        collaborations={inputs.collaborations}
      />
    ),
    [cloud, desktop, channel, preferences.sidebarCollapsed, updatePreferences, narrow, overlayOpen, openIds, actions, setDialog, inputs.sidebarFooter, inputs.onShareRow, inputs.collaborations],
  );

  const isIdle = () => {
    const now = latest.current.inputs;
    return !now.controller.switching && !now.mediaBusy();
  };

  const legacyList =
    desktop && cloud.state.legacyCanvases.length > 0 ? (
      <>
        <LegacyCanvasList
          rows={legacyRows(cloud)}
          busy={busy !== null}
          online={cloud.state.online}
          onView={(row) => {
            setDialog(null);
            void openQuietly(`local:${row.id}`);
          }}
          onExport={(row) =>
            actions.exportCanvas(row.id, { throwOnFailure: true, row: cloud.state.canvases.find((candidate) => candidate.id === `local:${row.id}`) })
          }
          onDelete={(row) => actions.deleteRow(`local:${row.id}`, { throwOnFailure: true })}
          reason={(error) => errorMessage(error).message}
        />
        {inputs.mediaKeep && (
          <MediaCleanupPanel
            keep={() => latest.current.inputs.mediaKeep?.() ?? []}
            usage={readMediaUsage}
            remove={removeUnusedMedia}
            reason={(error) => errorMessage(error).message}
          />
        )}
      </>
    ) : undefined;

  const dialogs = (
    <CanvasDialogs
      dialog={inputs.dialog}
      onClose={() => setDialog(null)}
      cloud={cloud}
      actions={actions}
      workspace={workspace}
      cloudMode={inputs.cloudMode}
      settings={{
        desktop,
        signedIn: cloud.state.signedIn,
        onManageDevices: inputs.onManageDevices,
        onFeedback: cloud.state.signedIn ? inputs.onFeedback : undefined,
        manager: (
          <>
          <CanvasManager
            cloud={cloud}
            actions={actions}
            desktop={desktop}
            isIdle={isIdle}
            onOpened={() => setDialog(null)}
            {...(inputs.onShareRow ? { onShare: inputs.onShareRow } : {})}
            onSyncAction={(run) => void run_sync_action(run, (message) => latest.current.inputs.showMessage(message))}
          />
          {inputs.managedCollaborations}
          </>
        ),
        legacy: legacyList,
        updates: inputs.updates,
      }}
    />
  );

  // As the sidebar: the same element while the canvas's name, id and the menu's state hold.
  const shownTitle = useRef<{ key: readonly unknown[]; element: ReactNode } | null>(null);
  const titleMenu = (project: Project) => {
    const key = [project.id, project.name, cloud.isLiveCanvas(project.id), titleMenuOpen, setTitleMenuOpen, setDialog, actions];
    const last = shownTitle.current;
    if (last !== null && last.key.length === key.length && last.key.every((value, index) => Object.is(value, key[index]))) {
      return last.element;
    }
    const element = (
      <CanvasTitleMenu
        name={project.name}
        live={cloud.isLiveCanvas(project.id)}
        open={titleMenuOpen}
        onOpenChange={setTitleMenuOpen}
        onRename={() => setDialog({ kind: 'rename', row: null, canvasId: project.id, name: project.name })}
        onExport={() => void actions.exportCanvas(project.id)}
        onDelete={() => setDialog({ kind: 'deleteProject' })}
      />
    );
    shownTitle.current = { key, element };
    return element;
  };

  const emptyView = () => (
    <EmptyCanvasView
      cloud={cloud}
      onNewCanvas={() => setDialog({ kind: 'new' })}
      onOpenWelcome={() => void actions.openWelcome()}
      onOpenLegacy={() => openSettings('legacy')}
    />
  );

  const legacyView = (project: Project, barEnd?: ReactNode) => {
    const legacy = cloud.state.legacyCanvases.find((canvas) => canvas.id === project.id);
    const localRowId = `local:${project.id}`;
    const back = () => {
      const target = lastCloudRow.current ?? cloudRowsInOrder(latest.current.cloud)[0]?.id;
      if (target !== undefined) void openQuietly(target);
    };
    return (
      <LegacyCanvasView
        key={project.id}
        project={project}
        converted={legacy?.hasCloudCopy ?? false}
        busy={busy !== null || cloud.state.activity !== null}
        online={cloud.state.online}
        limitReason={cloud.state.online ? cloud.createRefusal() : null}
        grid={preferences.grid}
        imageNames={preferences.imageNames}
        assetUrl={(id, purpose) => {
          const url = assetUrl(id, purpose);
          return url === '' ? undefined : url;
        }}
        onBack={back}
        onConvert={async () => {
          if (!inWorkspace(latest.current.inputs.controller.current.current, project.id)) return 'gone';
          await latest.current.cloud.upload(project.id, 'local', true);
          return 'converted';
        }}
        onExport={() => void actions.exportCanvas(project.id)}
        onDelete={() =>
          cloud.state.canvases.some((row) => row.id === localRowId) ? actions.deleteRow(localRowId) : actions.deleteOpenCanvas()
        }
        showMessage={(text, error) => inputs.showMessage({ message: translate(text), error })}
        barEnd={barEnd}
      />
    );
  };

  const openedFromList = (canvasId: string) => lastOpened === canvasId;

  return { cloud, actions, busy, sidebar, dialogs, titleMenu, emptyView, legacyView, openedFromList };
}

// The account controller, or the double over the open workspace, as a new object only when what
// its rows show changes (not on a change to a canvas's items alone), so that the memoised bars
// render again exactly then. The controller's state is read live through the view.
function useCanvasList(given: CloudController | undefined, workspace: Workspace | null, change: UseWorkspaceController['change']): CloudController {
  const rowsKey =
    given !== undefined
      ? JSON.stringify(given.state)
      : workspace === null
        ? ''
        : JSON.stringify([workspace.activeProjectId, workspace.projects.map((project) => [project.id, project.name, project.items.length, project.updatedAt])]);
  const holdsDocument = workspace !== null;
  return useMemo(
    () => (given === undefined ? workspaceCloudDouble(workspace, change) : (Object.create(given) as CloudController)),
    [given, rowsKey, holdsDocument, change],
  );
}

function inWorkspace(workspace: Workspace | null, canvasId: string): boolean {
  return workspace?.projects.some((project) => project.id === canvasId) ?? false;
}
