// Events between the core and the windows. The host delivers each event as
// data to the page's hub; a page reaches another window through the host.

import { invoke } from './invoke';
import { requireHost } from './runtime';

export type Unlisten = () => void;

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  return requireHost().events.listen(event, (payload) => handler(payload as T));
}

/** Sends an event to every window, this one included. */
export async function emit(event: string, payload: unknown = null): Promise<void> {
  await invoke('event.emit', { event, payload });
}

/** Sends an event to the window with this label; nothing happens when it does not exist. */
export async function emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
  await invoke('event.emit_to', { target, event, payload });
}
