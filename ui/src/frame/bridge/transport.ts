// What the frame needs of the window host. The host module supplies the real one at start;
// tests hand in a fake. In the web edition nothing is installed and every call fails.

import type { ByteBody } from '../../host/byteBody';

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export { isByteBody as is_byte_body, type ByteBody } from '../../host/byteBody';
export type InvokeArgs = Record<string, unknown> | ByteBody;

export interface HostWindowOps {
  minimize(): Promise<void>;
  toggle_maximize(): Promise<void>;
  is_maximized(): Promise<boolean>;
  start_dragging(): Promise<void>;
  close(): Promise<void>;
  hide(): Promise<void>;
  set_title(title: string): Promise<void>;
}

export interface HostTransport {
  invoke(command: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  // Window events sent by the core (desktop-quit-request, window-close-requested, window-resized).
  listen(event: string, handler: (payload: unknown) => void): () => void;
  // The main window's close request; a handler that prevents it keeps the window.
  on_close_requested(handler: (request: { preventDefault(): void }) => void): () => void;
  window: HostWindowOps;
}

declare global {
  // Defined by the window host before the page's scripts run.
  var __PLUMWEFT_DESKTOP__: boolean | undefined;
}

export const IS_DESKTOP: boolean = globalThis.__PLUMWEFT_DESKTOP__ === true;
export const IS_DESKTOP_MAC: boolean =
  IS_DESKTOP && typeof navigator !== 'undefined' && (navigator.platform ?? '').startsWith('Mac');

let installed: HostTransport | null = null;

export function set_host_transport(transport: HostTransport | null): void {
  installed = transport;
}

export function host_transport(): HostTransport {
  if (!installed) throw new Error('Desktop host unavailable');
  return installed;
}

// Window operations over the host's operation commands, for a host module that offers only
// invoke and listen.
export function window_ops_over(
  invoke: (command: string, args?: InvokeArgs) => Promise<unknown>,
): HostWindowOps {
  const run = async (command: string, args?: InvokeArgs) => {
    await invoke(command, args);
  };
  return {
    minimize: () => run('window.minimize'),
    toggle_maximize: () => run('window.toggle_maximize'),
    is_maximized: async () => (await invoke('window.is_maximized')) === true,
    start_dragging: () => run('window.start_dragging'),
    close: () => run('window.close'),
    hide: () => run('window.hide'),
    set_title: (title) => run('window.set_title', { value: title }),
  };
}
