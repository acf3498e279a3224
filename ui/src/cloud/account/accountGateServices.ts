// The gate's services on a real page: the page's cloud client, the core's device hint and
// browser sign-in cancel, the bridge's workspace switch, and the editor's lazily loaded chunk.

import { lazy } from 'react';
import { IS_DESKTOP, host_transport } from '../../frame/bridge/transport';
import { select_workspace } from '../../frame/bridge/workspaceBridge';
import { apply_document_language, set_ui_language, stored_language_preference } from '../../frame/i18n/language';
import { settle_ui_language } from '../../frame/i18n/settle';
import { MainView, load_main_view } from '../../editor/appChunk';
import { app_cloud_client } from '../appCloudClient';
import type { CloudViewSession } from '../session';
import type { AccountGateServices } from './AccountGate';

// A stored language preference wins over what the system says.
function settle_language(): void {
  void settle_ui_language().then((language) => {
    if (stored_language_preference() !== null) return;
    set_ui_language(language);
    apply_document_language(language);
  });
}

async function open_cloud_workspace(session: CloudViewSession): Promise<void> {
  await select_workspace({ accountId: session.accountId, assertCurrent: () => undefined }, 'cloud');
}

let services: AccountGateServices | null = null;

export function app_gate_services(): AccountGateServices {
  services ??= {
    desktop: IS_DESKTOP,
    client: app_cloud_client(),
    deviceHint: () => host_transport().invoke('cloud_device_hint'),
    cancelBrowserSignIn: async () => {
      await host_transport().invoke('cloud_auth_browser_cancel');
    },
    openCloudWorkspace: open_cloud_workspace,
    navigate: (path) => globalThis.location.assign(path),
    loadMainView: () => void load_main_view().catch(() => undefined),
    settleLanguage: settle_language,
    MainView,
    // Its own chunk: only the desktop's sign-in page offers it.
    LocalExport: IS_DESKTOP ? lazy(() => import('./LocalCanvasExport')) : undefined,
  };
  return services;
}
