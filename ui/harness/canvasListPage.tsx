// The canvas list on a page of its own: the real workspace controller over the browser store,
// the controller double in place of the account controller, the sidebar, the title menu, the
// dialogs and the settings with the canvas manager. Tests read the document and the backups
// through globalThis.__plumweftCanvasList and can make the next checkpoints fail.

import { useEffect, useMemo, useRef, useState } from 'react';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { select_workspace, workspace_mode, type WorkspaceMode } from '../src/frame/bridge/workspaceBridge';
import { signed_in_session } from './workspacePage';
import { translate } from '../src/frame/i18n/translate';
import { use_preferences } from '../src/frame/preferences';
import { createTextNote } from '../src/model/canvasFactory';
import type { Workspace } from '../src/model/types';
import { assetUrl } from '../src/storage/storageFacade';
import { checkpointWorkspaceData, install_web_storage, listWorkspaceBackups, type BackupEntry } from '../src/storage/storageFacade';
import { useWorkspaceController } from '../src/storage/useWorkspaceController';
import type { ShellMessage } from '../src/editor/commandContext';
import { createCanvasActions } from '../src/editor/canvases/canvasActions';
import { CanvasDialogs, renameDialogFor, type CanvasDialog } from '../src/editor/canvases/CanvasDialogs';
import { CanvasManager } from '../src/editor/canvases/CanvasManager';
import { CanvasSidebar, useNarrowWindow } from '../src/editor/canvases/CanvasSidebar';
import { CanvasTitleMenu } from '../src/editor/canvases/CanvasTitleMenu';
import { EmptyCanvasView } from '../src/editor/canvases/EmptyCanvasView';
import { LegacyCanvasView } from '../src/editor/canvases/LegacyCanvasView';
import { workspaceCloudDouble } from '../src/editor/canvases/workspaceCloudDouble';
import '../src/editor/canvases/canvases.css';

declare global {
  var __plumweftCanvasList:
    | {
        ready(): boolean;
        saved(): boolean;
        document(): Workspace | null;
        backups(): Promise<BackupEntry[]>;
        failCheckpoint(fail: boolean): void;
        // Moves the controller into the local or the signed-in account's workspace.
        select(mode: WorkspaceMode): Promise<string | null>;
        // A text note on the active canvas.
        addNote(content: string): void;
      }
    | undefined;
}

if (!IS_DESKTOP) install_web_storage();

export function CanvasListPage() {
  const controller = useWorkspaceController();
  const { preferences, updatePreferences } = use_preferences();
  const [dialog, setDialog] = useState<CanvasDialog | null>(null);
  const [message, setMessage] = useState<ShellMessage | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [titleMenu, setTitleMenu] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const failCheckpoint = useRef(false);
  const narrow = useNarrowWindow(!IS_DESKTOP);
  const latest = useRef(controller);
  latest.current = controller;

  const workspace = controller.workspace;
  const cloud = workspaceCloudDouble(workspace, controller.change);
  const latestCloud = useRef(cloud);
  latestCloud.current = cloud;

  const actions = useMemo(
    () =>
      createCanvasActions({
        cloud: () => latestCloud.current,
        workspace: {
          current: () => latest.current.current.current,
          change: (update) => latest.current.change(update),
          flush: () => latest.current.flush(),
          switching: () => latest.current.switching,
        },
        desktop: IS_DESKTOP,
        checkpoint: (document) =>
          failCheckpoint.current ? Promise.reject(new Error('备份不可用。')) : checkpointWorkspaceData(document),
        showMessage: setMessage,
        setBusy,
        closeGesture: () => undefined,
        afterOpen: () => {
          setTitleMenu(false);
          setOverlay(false);
        },
        clearSelection: () => undefined,
        openSettings: (page) => setDialog({ kind: 'settings', page }),
      }),
    [],
  );

  useEffect(() => {
    globalThis.__plumweftCanvasList = {
      ready: () => latest.current.ready,
      saved: () => latest.current.status === 'saved' && latest.current.revision === latest.current.savedRevision,
      document: () => latest.current.current.current,
      backups: () => listWorkspaceBackups(),
      failCheckpoint: (fail) => {
        failCheckpoint.current = fail;
      },
      addNote: (content) =>
        latest.current.change((document) => ({
          ...document,
          projects: document.projects.map((project) =>
            project.id === document.activeProjectId ? { ...project, items: [...project.items, createTextNote(content, { x: 100, y: 100 })] } : project,
          ),
        })),
      select: async (mode) => {
        try {
          const session = IS_DESKTOP ? await signed_in_session() : null;
          await latest.current.transitionScope(async () => {
            const answer = (await select_workspace(session, mode)) as Record<string, unknown>;
            return {
              workspace: (answer.workspace ?? null) as Workspace | null,
              assetsDir: typeof answer.assetsDir === 'string' ? answer.assetsDir : '',
              recovered: answer.recovered === true,
              backupAvailable: answer.backupAvailable === true,
            };
          });
          return null;
        } catch (error) {
          return error instanceof Error ? error.message : String(error);
        }
      },
    };
    return () => {
      globalThis.__plumweftCanvasList = undefined;
    };
  }, []);

  const active = workspace?.projects.find((project) => project.id === workspace.activeProjectId);
  // With ?legacy the open canvas is shown the way an older local canvas is viewed.
  const [legacy, setLegacy] = useState(() => new URLSearchParams(location.search).has('legacy'));
  if (legacy && active) {
    return (
      <div className="canvas-list-page legacy">
        <LegacyCanvasView
          project={active}
          converted={false}
          busy={busy !== null}
          online
          limitReason={null}
          grid={preferences.grid}
          imageNames={preferences.imageNames}
          assetUrl={(id, purpose) => assetUrl(id, purpose)}
          onBack={() => setLegacy(false)}
          onConvert={async () => 'gone'}
          onExport={() => void actions.exportCanvas(active.id)}
          onDelete={async () => undefined}
          showMessage={(text, error) => setMessage({ message: text, error })}
        />
        {message && (
          <p data-testid="message" data-error={message.error ? 'true' : 'false'}>
            {translate(message.message)}
          </p>
        )}
      </div>
    );
  }
  const openIds = new Set(workspace?.projects.map((project) => project.id) ?? []);

  return (
    <div className="canvas-list-page">
      <CanvasSidebar
        cloud={cloud}
        desktop={IS_DESKTOP}
        channel={null}
        collapsed={preferences.sidebarCollapsed}
        onToggleCollapsed={() => updatePreferences({ sidebarCollapsed: !preferences.sidebarCollapsed })}
        narrow={narrow}
        overlayOpen={overlay}
        onOverlayChange={setOverlay}
        openCanvasIds={openIds}
        onOpenRow={(row) => void actions.openRow(row)}
        onRenameRow={(row) => setDialog(renameDialogFor(row))}
        onDeleteRow={(row) => setDialog({ kind: 'deleteCanvas', row })}
        onNewCanvas={() => setDialog({ kind: 'new' })}
        onImport={() => void actions.importCanvas()}
        onHelp={() => undefined}
        onBeforeLeave={() => latest.current.flush()}
      />
      <main className="canvas-list-main">
        {active ? (
          <CanvasTitleMenu
            name={active.name}
            live={cloud.isLiveCanvas(active.id)}
            open={titleMenu}
            onOpenChange={setTitleMenu}
            onRename={() => setDialog({ kind: 'rename', row: null, canvasId: active.id, name: active.name })}
            onExport={() => void actions.exportCanvas(active.id)}
            onDelete={() => setDialog({ kind: 'deleteProject' })}
          />
        ) : (
          <EmptyCanvasView cloud={cloud} onNewCanvas={() => setDialog({ kind: 'new' })} onOpenLegacy={() => setDialog({ kind: 'settings', page: 'legacy' })} />
        )}
        <button type="button" onClick={() => setDialog({ kind: 'settings', page: 'general' })}>
          {translate('设置')}
        </button>
        {busy && <p data-testid="busy">{translate(busy)}</p>}
        {message && (
          <p data-testid="message" data-error={message.error ? 'true' : 'false'}>
            {translate(message.message)}
            {message.detail ? ` ${message.detail}` : ''}
          </p>
        )}
      </main>
      <CanvasDialogs
        dialog={dialog}
        onClose={() => setDialog(null)}
        cloud={cloud}
        actions={actions}
        workspace={workspace}
        cloudMode={workspace_mode() === 'cloud'}
        settings={{
          desktop: IS_DESKTOP,
          signedIn: cloud.state.signedIn,
          manager: (
            <CanvasManager
              cloud={cloud}
              actions={actions}
              desktop={IS_DESKTOP}
              isIdle={() => !latest.current.switching}
              onOpened={() => setDialog(null)}
            />
          ),
        }}
      />
    </div>
  );
}
