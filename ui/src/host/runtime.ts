// What the window host tells a page before any of its scripts run. Read once
// at module load: the host defines these only in the app origin's top frame
// and they never change afterwards.

export interface HostEventHub {
  listen(name: string, handler: (payload: unknown) => void): () => void;
}

export interface HostInfo {
  readonly label: string;
  readonly mediaBase: string;
  /** The cloud service's origin as the core is configured, or null without one. */
  readonly cloudOrigin: string | null;
  /** The product website's root as the core is configured, or null without one. */
  readonly website: string | null;
  readonly events: HostEventHub;
}

interface HostGlobals {
  __PLUMWEFT_DESKTOP__?: unknown;
  __PLUMWEFT_HOST__?: unknown;
}

function readHost(scope: HostGlobals): HostInfo | null {
  const host = scope.__PLUMWEFT_HOST__;
  if (typeof host !== 'object' || host === null) return null;
  const { label, mediaBase, cloudOrigin, website, events } = host as Record<string, unknown>;
  if (typeof label !== 'string' || typeof mediaBase !== 'string') return null;
  if (typeof events !== 'object' || events === null) return null;
  if (typeof (events as Record<string, unknown>).listen !== 'function') return null;
  return {
    label,
    mediaBase,
    cloudOrigin: typeof cloudOrigin === 'string' ? cloudOrigin : null,
    website: typeof website === 'string' ? website : null,
    events: events as HostEventHub,
  };
}

const globals: HostGlobals = typeof window === 'undefined' ? {} : (window as unknown as HostGlobals);

/** True inside the desktop program's windows; false in a browser. */
export const isDesktop: boolean = globals.__PLUMWEFT_DESKTOP__ === true;

/** True on a desktop whose platform is a Mac; never on this host's platforms. */
export const isDesktopMac: boolean =
  isDesktop && typeof navigator !== 'undefined' && navigator.platform.startsWith('Mac');

export const hostInfo: HostInfo | null = isDesktop ? readHost(globals) : null;

export function requireHost(): HostInfo {
  if (!hostInfo) throw new Error('Not running inside the desktop program');
  return hostInfo;
}
