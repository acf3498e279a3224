// The first code of the web UI in every window and tab: picks the view for the address and
// wraps it in the error boundary (and, for the web edition's editor, the tab gate).

import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { AppErrorBoundary } from './AppErrorBoundary';
import { desktop_host_transport } from './bridge/desktopHost';
import { IS_DESKTOP, host_transport, set_host_transport } from './bridge/transport';
import { install_web_storage } from '../storage/storageFacade';
import { follow_language_in_titles } from './documentTitle';
import { install_quit_fallback } from './mainViewPresence';
import { AccountGate } from '../cloud/account/AccountGate';
import { choose_route, type Route } from './routing';
import { WebTabGate } from './WebTabGate';

// The collector and the shared-canvas page are lazily loaded chunks of their own; the account
// gate is part of the main module.
const Collector = lazy(() => import('../collector/Collector'));
const SharedCanvas = lazy(() => import('../shared/SharedCanvas'));

function View({ route }: { route: Route }) {
  switch (route.view) {
    case 'collector':
      return <Collector />;
    case 'account':
      return <AccountGate windowBar />;
    case 'shared':
      return <SharedCanvas token={route.token} />;
    case 'web-editor':
      return (
        <WebTabGate>
          <AccountGate />
        </WebTabGate>
      );
  }
}

export function AppBootstrap({ route }: { route: Route }) {
  return (
    <AppErrorBoundary>
      <Suspense fallback={null}>
        <View route={route} />
      </Suspense>
    </AppErrorBoundary>
  );
}

export function start_app(container: HTMLElement): void {
  const route = choose_route(IS_DESKTOP, location);
  document.documentElement.dataset.edition = IS_DESKTOP ? 'desktop' : 'web';
  if (IS_DESKTOP) {
    set_host_transport(desktop_host_transport());
    // Outside React, so that it also answers while the error screen is shown.
    if (route.view === 'account') install_quit_fallback(host_transport());
  } else {
    // The browser's stores answer the bridge's workspace switches in the web edition.
    install_web_storage();
  }
  // Only the main window may name itself.
  follow_language_in_titles(IS_DESKTOP && route.view === 'account' ? (title) => host_transport().window.set_title(title) : undefined);
  createRoot(container).render(
    <StrictMode>
      <AppBootstrap route={route} />
    </StrictMode>,
  );
}
