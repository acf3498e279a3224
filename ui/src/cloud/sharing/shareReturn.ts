// A visitor who signs in from a shared canvas comes back to it: the page stores its path
// before going to the sign-in page, and the web editor's gate takes it once signed in.

export const SHARE_RETURN_KEY = 'plumweft-share-return';

const SHARE_PATH = /^\/s\/[A-Za-z0-9_-]{43}$/;

export function remember_share_return(storage: Pick<Storage, 'setItem'>, token: string): void {
  storage.setItem(SHARE_RETURN_KEY, `/s/${token}`);
}

// The stored path when it is exactly a shared canvas's; the marker is removed either way, so
// that it can send nobody anywhere else and only once.
export function take_share_return(storage: Pick<Storage, 'getItem' | 'removeItem'>): string | null {
  let value: string | null;
  try {
    value = storage.getItem(SHARE_RETURN_KEY);
    storage.removeItem(SHARE_RETURN_KEY);
  } catch {
    return null;
  }
  return value !== null && SHARE_PATH.test(value) ? value : null;
}
