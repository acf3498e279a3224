// Whether an update install holds the main view: the window then refuses to close, link
// previews wait, and the collector's drops are refused (the collector bridge reads this).

let locked = false;
const listeners = new Set<(locked: boolean) => void>();

export function isUpdateInstallLocked(): boolean {
  return locked;
}

export function setUpdateInstallLocked(next: boolean): void {
  if (locked === next) return;
  locked = next;
  for (const listener of [...listeners]) listener(next);
}

export function onUpdateInstallLock(listener: (locked: boolean) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
