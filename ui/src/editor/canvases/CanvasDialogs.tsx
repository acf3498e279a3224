// The canvas dialogs by kind, as the shell holds them: one open at a time.

import type { ReactNode } from 'react';
import { translate } from '../../frame/i18n/translate';
import type { Workspace } from '../../model/types';
import type { CanvasActions, SettingsPage } from './canvasActions';
import { CanvasConfirmDialog, openCanvasDeleteQuestion, rowDeleteQuestion } from './CanvasConfirmDialog';
import { CanvasNameDialog } from './CanvasNameDialog';
import { canvasIdOfRow, type CanvasRow, type CloudController } from './cloudController';
import { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';

export type CanvasDialog =
  | { readonly kind: 'new' }
  | { readonly kind: 'rename'; readonly row: CanvasRow | null; readonly canvasId: string; readonly name: string }
  | { readonly kind: 'deleteProject' }
  | { readonly kind: 'deleteCanvas'; readonly row: CanvasRow }
  | { readonly kind: 'settings'; readonly page?: SettingsPage | string };

export interface CanvasDialogsProps {
  readonly dialog: CanvasDialog | null;
  readonly onClose: () => void;
  readonly cloud: CloudController;
  readonly actions: CanvasActions;
  readonly workspace: Workspace | null;
  /** The open workspace is the account's: its checkpoints keep no backup. */
  readonly cloudMode: boolean;
  readonly settings: Omit<SettingsDialogProps, 'initialPage' | 'onClose' | 'manager'> & { readonly manager?: ReactNode };
}

export function CanvasDialogs({ dialog, onClose, cloud, actions, workspace, cloudMode, settings }: CanvasDialogsProps) {
  if (!dialog) return null;
  switch (dialog.kind) {
    case 'new':
      return <CanvasNameDialog kind="new" initialName="" refusal={cloud.createRefusal()} onSubmit={(name) => actions.createCanvas(name)} onClose={onClose} />;
    case 'rename':
      return (
        <CanvasNameDialog
          kind="rename"
          initialName={dialog.name}
          onSubmit={(name) => actions.rename(dialog.row, dialog.canvasId, name)}
          onClose={onClose}
        />
      );
    case 'deleteProject': {
      const active = workspace?.projects.find((project) => project.id === workspace.activeProjectId);
      if (!active) return null;
      return (
        <CanvasConfirmDialog
          title={translate('删除画布')}
          question={openCanvasDeleteQuestion(active.name, cloudMode)}
          confirmLabel={translate('删除画布')}
          onConfirm={() => actions.deleteOpenCanvas()}
          onClose={onClose}
        />
      );
    }
    case 'deleteCanvas':
      return (
        <CanvasConfirmDialog
          title={translate('删除画布')}
          question={rowDeleteQuestion(dialog.row.title, dialog.row.kind)}
          confirmLabel={translate('删除画布')}
          // A row that went away meanwhile only closes the dialog.
          onConfirm={() => actions.deleteRow(dialog.row.id)}
          onClose={onClose}
        />
      );
    case 'settings':
      return <SettingsDialog {...settings} initialPage={dialog.page} onClose={onClose} />;
  }
}

/** The rename dialog for a row: its canvas id and current name. */
export function renameDialogFor(row: CanvasRow): CanvasDialog {
  return { kind: 'rename', row, canvasId: canvasIdOfRow(row), name: row.title };
}
