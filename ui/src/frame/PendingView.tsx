// Stands where a view of a later part of the program will be mounted: the collector, the
// shared-canvas page and the account gate. It shows the product and nothing else.

import { DesktopWindowBar } from './DesktopWindowBar';
import { use_ui_language } from './i18n/language';
import { translate } from './i18n/translate';

export default function PendingView({ windowBar = false }: { windowBar?: boolean }) {
  use_ui_language();
  return (
    <>
      {windowBar && <DesktopWindowBar />}
      <main className="loading-state pending-view" data-view="pending">
        <h1 className="pw-brand" data-testid="brand">{translate('苇匣')}</h1>
      </main>
    </>
  );
}
