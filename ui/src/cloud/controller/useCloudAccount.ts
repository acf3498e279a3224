// Mounts the account controller in the main view: the start-up check on mount, everything
// stopped on unmount, the sync watch while the account's cloud workspace is open, and the
// list of the workspace that is not open.

import { useEffect, useState, useSyncExternalStore } from 'react';
import type { CanvasListEntry } from '../../frame/bridge/browserCanvasList';
import { use_inactive_catalog, type CatalogLists } from '../inactiveCatalog';
import type { CloudOperationContext } from '../operation';
import { useCloudSync, type CloudSyncSnapshot, type CloudSyncView, type ClosableStore } from '../sync/cloudSyncView';
import { AccountController, type AccountControllerDeps } from './accountController';
import type { AccountState } from './accountState';

export interface CloudAccountInputs {
  deps: Omit<AccountControllerDeps, 'sync'>;
  syncView: CloudSyncView;
  // The live-room watcher of the open canvas, when one runs.
  stopLiveWatcher?: () => void;
  // The media store that must be idle and flushed before syncing resumes.
  mediaStore?: () => ClosableStore | null;
  workspace: { mode: 'local' | 'cloud'; switching: boolean; scopeKey: string; generation: number };
  loadCatalog: (context: CloudOperationContext) => Promise<CanvasListEntry[]>;
}

export interface CloudAccount {
  controller: AccountController;
  state: AccountState;
  sync: CloudSyncSnapshot;
  catalogs: CatalogLists;
}

function create(inputs: CloudAccountInputs): AccountController {
  const { syncView, stopLiveWatcher, mediaStore } = inputs;
  return new AccountController({
    ...inputs.deps,
    sync: {
      pause: () => syncView.pause(),
      // A refusal (media work still running) leaves syncing paused; the user resumes it later.
      resume: () => void syncView.resume(mediaStore?.() ?? null).catch(() => undefined),
      stopWatcher: () => stopLiveWatcher?.(),
    },
  });
}

export function useCloudAccount(inputs: CloudAccountInputs): CloudAccount {
  const [controller, setController] = useState(() => create(inputs));
  useEffect(() => {
    // A remount after an unmount (development double mounting) gets a fresh controller.
    if (controller.disposed) {
      setController(create(inputs));
      return undefined;
    }
    void controller.startupCheck();
    return () => controller.dispose();
    // The inputs are read once per controller.
  }, [controller]);
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.getSnapshot);
  const { workspace } = inputs;
  const sync = useCloudSync(inputs.syncView, state.signedIn && workspace.mode === 'cloud' && !workspace.switching);
  const catalogs = use_inactive_catalog({
    accountId: state.signedIn ? (controller.session?.accountId ?? null) : null,
    scopeKey: workspace.scopeKey,
    generation: workspace.generation,
    switching: workspace.switching,
    load: () => inputs.loadCatalog(controller.operationContext()),
  });
  return { controller, state, sync, catalogs };
}
