// The account dialog on a page of its own, over the real account controller and the real
// cloud client of the web edition (the page is served by the cloud service itself). The
// workspace is a stand-in: the dialog's forms, notices and account section are what is
// checked here, not the workspace switch.

import { useEffect, useState, useSyncExternalStore } from 'react';
import { MountedAccountDialog } from '../src/cloud/account/AccountMount';
import { CloudClient } from '../src/cloud/cloudClient';
import { AccountController } from '../src/cloud/controller/accountController';
import type { AccountState } from '../src/cloud/controller/accountState';
import { INTERFACE_VERSION } from '../src/editor/canvases/SettingsDialog';

declare global {
  var __plumweftAccountDialog: { state(): AccountState; reopen(): void } | undefined;
}

function browser_page() {
  return {
    online: () => navigator.onLine,
    hidden: () => document.visibilityState === 'hidden',
    on: (event: 'online' | 'offline' | 'focus', listener: () => void) => {
      window.addEventListener(event, listener);
      return () => window.removeEventListener(event, listener);
    },
  };
}

function create_controller(): AccountController {
  let mode: 'local' | 'cloud' = 'local';
  return new AccountController({
    client: new CloudClient({ origin: null }),
    workspace: {
      mode: () => mode,
      switchTo: async (next) => {
        mode = next;
      },
      flush: async () => undefined,
      forgetCanvasSync: () => undefined,
    },
    sync: { pause: () => undefined, resume: () => undefined, stopWatcher: () => undefined },
    page: browser_page(),
    desktop: false,
  });
}

export function AccountDialogPage() {
  const [controller] = useState(create_controller);
  const [open, setOpen] = useState(true);
  const state = useSyncExternalStore(controller.store.subscribe, controller.store.getSnapshot);
  useEffect(() => {
    void controller.startupCheck();
    globalThis.__plumweftAccountDialog = { state: () => controller.store.state, reopen: () => setOpen(true) };
    return () => {
      controller.dispose();
      globalThis.__plumweftAccountDialog = undefined;
    };
  }, [controller]);
  if (!open) return <p data-testid="account-dialog-closed">closed</p>;
  return (
    <MountedAccountDialog
      account={{ state, operations: controller }}
      version={INTERFACE_VERSION}
      desktop={false}
      onClose={() => setOpen(false)}
      onSettings={() => undefined}
    />
  );
}
