// Whether a tray shows the program's icon now, through the host's desktop_tray_shown command.
// Where none does, the close button quits instead of hiding the window, and the settings say so.

import { host_transport } from '../../frame/bridge/transport';

export async function readTrayShown(): Promise<boolean> {
  return (await host_transport().invoke('desktop_tray_shown', {})) === true;
}
