// Only the main view knows how to save before the program quits or the window hides. While
// it is not mounted (sign-in page, error screen, loading), these fall-backs answer the quit
// and close requests of the main window so that neither can hang.

import { useEffect } from 'react';
import type { HostTransport } from './bridge/transport';

let mountedMainViews = 0;

export function main_view_mounted(): boolean {
  return mountedMainViews > 0;
}

// Called by the main view: from its mount on, quitting and closing are its own business.
export function use_main_view_presence(): void {
  useEffect(() => {
    mountedMainViews += 1;
    return () => {
      mountedMainViews -= 1;
    };
  }, []);
}

export function install_quit_fallback(host: HostTransport): () => void {
  const report = (error: unknown) => console.error('Plumweft window request:', error);
  const stopQuit = host.listen('desktop-quit-request', () => {
    if (!main_view_mounted()) host.invoke('desktop_exit').catch(report);
  });
  const stopClose = host.on_close_requested((request) => {
    if (main_view_mounted()) return;
    request.preventDefault();
    host.window.hide().catch(report);
  });
  return () => {
    stopQuit();
    stopClose();
  };
}
