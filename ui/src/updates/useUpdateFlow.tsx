// The update flow of the main view: the check, the install behind its lock, the notice, the
// dialog and the settings page, as one piece the shell places.

import { useEffect, useState, type ReactNode } from 'react';
import { use_preferences } from '../frame/preferences';
import { useUpdateCheck, usePortableCopy, useUpdateInstall } from './hooks';
import { setUpdateInstallLocked } from './installLock';
import { isRunning, UpdateDialog } from './UpdateDialog';
import { UpdateNotice } from './UpdateNotice';
import { UpdateSettings } from './UpdateSettings';

export interface UpdateFlowInputs {
  readonly desktop: boolean;
  readonly workspaceLoaded: boolean;
  readonly immersive: boolean;
  /** Whether the install may start now (media work finished); a refusal has been shown. */
  readonly mayStart: () => boolean;
  /** Waits for imports, saves at once and makes a backup snapshot. */
  readonly save: () => Promise<void>;
}

export interface UpdateFlow {
  readonly notice: ReactNode;
  readonly dialog: ReactNode;
  readonly settings: ReactNode;
  readonly locked: boolean;
  /** Downloading, saving, installing or restarting. */
  readonly running: boolean;
}

export function useUpdateFlow(inputs: UpdateFlowInputs): UpdateFlow {
  const { preferences } = use_preferences();
  const install = useUpdateInstall();
  const check = useUpdateCheck({
    autoCheckUpdates: preferences.autoCheckUpdates,
    workspaceLoaded: inputs.workspaceLoaded,
    installLocked: install.locked,
    desktop: inputs.desktop,
  });
  const portable = usePortableCopy(inputs.desktop);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    setUpdateInstallLocked(install.locked);
  }, [install.locked]);
  useEffect(() => () => setUpdateInstallLocked(false), []);

  if (!inputs.desktop) return { notice: null, dialog: null, settings: undefined, locked: false, running: false };

  const openDialog = () => {
    install.reset();
    setDialogOpen(true);
  };
  const release = check.state.kind === 'available' ? check.state.release : null;
  return {
    notice: (
      <UpdateNotice
        state={check.state}
        dismissed={check.dismissed}
        immersive={inputs.immersive}
        onDismiss={check.dismiss}
        onUpdate={openDialog}
      />
    ),
    dialog:
      dialogOpen && release?.installable ? (
        <UpdateDialog
          release={release}
          phase={install.phase}
          portable={portable}
          onClose={() => setDialogOpen(false)}
          onStart={() => {
            if (inputs.mayStart()) void install.start(inputs.save);
          }}
        />
      ) : null,
    settings: <UpdateSettings state={check.state} onCheck={() => void check.check(false)} onUpdate={openDialog} />,
    locked: install.locked,
    running: isRunning(install.phase),
  };
}
