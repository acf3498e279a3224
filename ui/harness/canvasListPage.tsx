// The canvas list on a page of its own, assembled as the editor shell assembles it but without
// the board: the real workspace controller over the browser store, the controller double in
// place of the account controller, the sidebar, the title menu, the dialogs and the settings
// with the canvas manager. Tests read the document and the backups
// through globalThis.__plumweftCanvasList and can make the next checkpoints fail.

import { useEffect, useRef, useState } from 'react';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { select_workspace, workspace_mode, type WorkspaceMode } from '../src/frame/bridge/workspaceBridge';
import { signed_in_session } from './workspacePage';
import { translate } from '../src/frame/i18n/translate';
import { createTextNote } from '../src/model/canvasFactory';
import type { Workspace } from '../src/model/types';
import { checkpointWorkspaceData, install_web_storage, listWorkspaceBackups, type BackupEntry } from '../src/storage/storageFacade';
import { useWorkspaceController } from '../src/storage/useWorkspaceController';
import type { ShellMessage } from '../src/editor/commandContext';
import type { CanvasDialog } from '../src/editor/canvases/CanvasDialogs';
import { useShellCanvases } from '../src/editor/canvases/useShellCanvases';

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
  const [dialog, setDialog] = useState<CanvasDialog | null>(null);
  const [message, setMessage] = useState<ShellMessage | null>(null);
  const [titleMenuOpen, setTitleMenuOpen] = useState(false);
  const failCheckpoint = useRef(false);
  const latest = useRef(controller);
  latest.current = controller;
  // With ?legacy the open canvas is shown the way an older local canvas is viewed, until a canvas opens.
  const [legacy, setLegacy] = useState(() => new URLSearchParams(location.search).has('legacy'));

  const canvases = useShellCanvases({
    cloud: undefined,
    controller,
    desktop: IS_DESKTOP,
    cloudMode: workspace_mode() === 'cloud',
    dialog,
    titleMenuOpen,
    setTitleMenuOpen,
    setDialog,
    showMessage: setMessage,
    mediaBusy: () => false,
    closeGesture: () => undefined,
    afterOpen: () => setLegacy(false),
    clearSelection: () => undefined,
    onHelp: () => undefined,
    checkpoint: (document) => (failCheckpoint.current ? Promise.reject(new Error('备份不可用。')) : checkpointWorkspaceData(document)),
  });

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

  const workspace = controller.workspace;
  const active = workspace?.projects.find((project) => project.id === workspace.activeProjectId);
  const messageLine = message && (
    <p data-testid="message" data-error={message.error ? 'true' : 'false'}>
      {translate(message.message)}
      {message.detail ? ` ${message.detail}` : ''}
    </p>
  );
  if (legacy && active) {
    return (
      <div className="canvas-list-page legacy">
        {canvases.legacyView(active)}
        {messageLine}
      </div>
    );
  }

  return (
    <div className="canvas-list-page">
      {canvases.sidebar}
      <main className="canvas-list-main">
        {active ? canvases.titleMenu(active) : canvases.emptyView()}
        <button type="button" onClick={() => setDialog({ kind: 'settings', page: 'general' })}>
          {translate('设置')}
        </button>
        {canvases.busy && <p data-testid="busy">{translate(canvases.busy)}</p>}
        {messageLine}
      </main>
      {canvases.dialogs}
    </div>
  );
}
