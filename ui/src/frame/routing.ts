// Which view a page shows, from the desktop flag and the page address alone.

export type Route =
  | { view: 'collector' }
  | { view: 'account' }
  | { view: 'shared'; token: string }
  | { view: 'web-editor' };

const SHARED_PATH = /^\/s\/([A-Za-z0-9_-]{43})\/?$/;

export function shared_canvas_token(pathname: string): string | null {
  return SHARED_PATH.exec(pathname)?.[1] ?? null;
}

export function choose_route(desktop: boolean, address: { pathname: string; search: string }): Route {
  if (desktop) {
    return new URLSearchParams(address.search).has('collector') ? { view: 'collector' } : { view: 'account' };
  }
  const token = shared_canvas_token(address.pathname);
  return token ? { view: 'shared', token } : { view: 'web-editor' };
}
