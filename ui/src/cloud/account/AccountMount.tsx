// The account pieces as the main view mounts them: the entry button at the sidebar's foot
// and the dialog it opens, both over the account controller's state and operations.

import type { AccountController } from '../controller/accountController';
import type { AccountState } from '../controller/accountState';
import type { CanvasRow } from '../cloudControllerTypes';
import { AccountCanvasSection, type AccountCanvasesView } from './AccountCanvasSection';
import type { AccountCanvasRow } from './accountCanvasRules';
import { AccountDialog } from './AccountDialog';
import { AccountEntryButton, entry_button_disabled } from './AccountEntryButton';
import { SyncPauseSection } from './SyncPauseSection';

export type AccountOperations = Pick<
  AccountController,
  'requestCode' | 'verifyCode' | 'signInPassword' | 'signInBrowser' | 'resetCode' | 'signOut' | 'cancel'
>;

export interface AccountSyncPause {
  readonly paused: boolean;
  readonly resume: () => void;
}

export interface AccountView {
  readonly state: AccountState;
  readonly operations: AccountOperations;
  /** The main view's sync pause, where it runs a sync. */
  readonly sync?: AccountSyncPause;
  /** The canvas part of the dialog, where the main view offers it. */
  readonly canvases?: AccountCanvasesView;
}

export interface AccountEntryProps {
  readonly account: AccountView;
  /** Another operation of the view runs. */
  readonly viewBusy: boolean;
  readonly status?: string | null;
  readonly onOpen: () => void;
}

export function AccountEntry({ account, viewBusy, status, onOpen }: AccountEntryProps) {
  const { state } = account;
  return (
    <AccountEntryButton
      signedIn={state.signedIn}
      name={state.profile?.name}
      email={state.quota?.accountEmail}
      nameKnown={state.profileKnown}
      status={status}
      disabled={entry_button_disabled(viewBusy, state.activity)}
      onOpen={onOpen}
    />
  );
}

export interface MountedAccountDialogProps {
  readonly account: AccountView;
  readonly version: string;
  /** The desktop signs in through the system browser instead of the forms. */
  readonly desktop: boolean;
  readonly updateWaiting?: boolean;
  readonly onClose: () => void;
  readonly onSettings: () => void;
  /** Opens the canvas management page of the settings. */
  readonly onManageCanvases?: () => void;
  readonly onOpenRow?: (row: CanvasRow) => void;
}

export function MountedAccountDialog({ account, version, desktop, updateWaiting, onClose, onSettings, onManageCanvases, onOpenRow }: MountedAccountDialogProps) {
  const { operations, sync, state, canvases } = account;
  const busy = state.activity !== null;
  // An opened canvas is what the user wants to see: the dialog gives way to it.
  const openRow = (row: AccountCanvasRow) => {
    onClose();
    onOpenRow?.(row);
  };
  return (
    <AccountDialog
      state={account.state}
      version={version}
      updateWaiting={updateWaiting}
      onRequestCode={(email) => void operations.requestCode(email)}
      onSignInPassword={(email, password) => void operations.signInPassword(email, password)}
      onBrowserLogin={desktop ? () => void operations.signInBrowser() : undefined}
      onVerifyCode={(code) => void operations.verifyCode(code)}
      onResetCode={() => operations.resetCode()}
      onSignOut={() => void operations.signOut()}
      onCancel={() => operations.cancel()}
      onClose={onClose}
      onSettings={onSettings}
    >
      {canvases && (
        <AccountCanvasSection view={canvases} busy={busy} online={state.online} onManageCanvases={onManageCanvases ?? onSettings} onOpen={openRow} />
      )}
      {sync && <SyncPauseSection paused={sync.paused} busy={busy} online={state.online} onResume={sync.resume} />}
    </AccountDialog>
  );
}
