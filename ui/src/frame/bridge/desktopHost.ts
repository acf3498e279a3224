// The frame's transport over the window host's page module.

import { currentWindow, installCloseHandling, invoke, listen } from '../../host';
import type { HostTransport } from './transport';

export function desktop_host_transport(): HostTransport {
  installCloseHandling();
  return {
    invoke: (command, args, options) => invoke(command, args, options),
    listen: (event, handler) => listen(event, handler),
    on_close_requested: (handler) => currentWindow.onCloseRequested(handler),
    window: {
      minimize: async () => void (await currentWindow.minimize()),
      toggle_maximize: async () => void (await currentWindow.toggleMaximize()),
      is_maximized: async () => (await currentWindow.isMaximized()) === true,
      start_dragging: async () => void (await currentWindow.startDragging()),
      close: async () => void (await currentWindow.close()),
      hide: async () => void (await currentWindow.hide()),
      set_title: async (title) => void (await currentWindow.setTitle(title)),
    },
  };
}
