// The calling window: actions and queries the permission table admits, and
// the close request, which the page may hold back (to save first).

import { listen, type Unlisten } from './events';
import { invoke } from './invoke';
import { requireHost } from './runtime';

export interface CloseRequest {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

type CloseHandler = (request: CloseRequest) => void | Promise<void>;

const closeHandlers = new Set<CloseHandler>();

export const currentWindow = {
  label: (): string => requireHost().label,
  startDragging: () => invoke<null>('window.start_dragging'),
  toggleMaximize: () => invoke<null>('window.toggle_maximize'),
  isMaximized: () => invoke<boolean>('window.is_maximized'),
  isVisible: () => invoke<boolean>('window.is_visible'),
  minimize: () => invoke<null>('window.minimize'),
  close: () => invoke<null>('window.close'),
  hide: () => invoke<null>('window.hide'),
  setAlwaysOnTop: (value: boolean) => invoke<null>('window.set_always_on_top', { value }),
  setTitle: (value: string) => invoke<null>('window.set_title', { value }),
  title: () => invoke<string>('window.title'),
  onResized: (handler: (size: { width: number; height: number }) => void): Unlisten =>
    listen('window-resized', (payload) => {
      if (typeof payload !== 'object' || payload === null) return;
      const { width, height } = payload as Record<string, unknown>;
      if (typeof width === 'number' && typeof height === 'number') handler({ width, height });
    }),
  /** Runs before the window goes away; a handler that calls preventDefault keeps it. */
  onCloseRequested: (handler: CloseHandler): Unlisten => {
    closeHandlers.add(handler);
    return () => closeHandlers.delete(handler);
  },
};

/** Runs the close handlers in order; resolves to whether the window should close. */
export async function runCloseHandlers(): Promise<boolean> {
  let prevented = false;
  const request: CloseRequest = {
    preventDefault: () => {
      prevented = true;
    },
    get defaultPrevented() {
      return prevented;
    },
  };
  for (const handler of [...closeHandlers]) {
    try {
      await handler(request);
    } catch (error) {
      console.error('close handler failed', error);
      prevented = true;
    }
  }
  return !prevented;
}

let closeHandlingInstalled = false;

/**
 * Answers the host's close request: the handlers run, and unless one held the
 * window back it is destroyed (the host only hides `main`).
 */
export function installCloseHandling(): void {
  if (closeHandlingInstalled) return;
  closeHandlingInstalled = true;
  listen('window-close-requested', () => {
    void runCloseHandlers().then((close) => {
      if (close) return invoke('window.destroy');
      return undefined;
    });
  });
}
