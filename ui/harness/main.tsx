// Mounts one registered test page, named by the query parameter "page", with the frame around
// it as the application has it: the error boundary, the host transport on the desktop, and the
// interface language. The query parameter "lang" stores that language as the user's choice,
// so that no settled language arrives later to change it.

import '../src/frame/fonts.css';
import '../src/frame/base.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppErrorBoundary } from '../src/frame/AppErrorBoundary';
import { desktop_host_transport } from '../src/frame/bridge/desktopHost';
import { IS_DESKTOP, host_transport, set_host_transport } from '../src/frame/bridge/transport';
import { PREFERENCES_KEY, apply_document_language, is_ui_language, set_ui_language } from '../src/frame/i18n/language';
import { install_quit_fallback } from '../src/frame/mainViewPresence';
import { HARNESS_PAGES, PageIndex } from './pages';

const params = new URLSearchParams(location.search);
const language = params.get('lang');
if (is_ui_language(language)) {
  try {
    const stored: unknown = JSON.parse(localStorage.getItem(PREFERENCES_KEY) ?? '{}');
    const record = typeof stored === 'object' && stored !== null ? stored : {};
    localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ ...record, language }));
  } catch {
    // Without storage the language below still holds for this page.
  }
  set_ui_language(language);
  apply_document_language(language);
}
if (IS_DESKTOP) {
  set_host_transport(desktop_host_transport());
  install_quit_fallback(host_transport());
}

const name = params.get('page') ?? '';
const Page = Object.hasOwn(HARNESS_PAGES, name) ? HARNESS_PAGES[name] : undefined;
document.body.dataset.harnessPage = Page ? name : 'index';

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <AppErrorBoundary reload={() => location.reload()}>{Page ? <Page /> : <PageIndex />}</AppErrorBoundary>
  </StrictMode>,
);
