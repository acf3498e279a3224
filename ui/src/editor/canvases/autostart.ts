// The desktop's start-at-login switch, through the host's desktop_autostart command: without
// an argument it answers the current state, with one it sets it and answers the new state.

import { host_transport } from '../../frame/bridge/transport';

export const AUTOSTART_FAILED = '无法更新开机启动设置，请在系统设置中检查。';

export async function readAutostart(): Promise<boolean> {
  return (await host_transport().invoke('desktop_autostart', {})) === true;
}

export async function writeAutostart(enabled: boolean): Promise<boolean> {
  return (await host_transport().invoke('desktop_autostart', { enabled })) === true;
}
