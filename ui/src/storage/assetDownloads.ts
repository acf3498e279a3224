// The running downloads of cloud media, by asset id. A download belongs to the workspace it
// was started in: after a switch (a new media epoch) it no longer holds back addresses or
// reads of the workspace now open.

import { media_epoch } from '../frame/bridge/workspaceBridge';

interface RegisteredDownload {
  readonly epoch: number;
  readonly download: Promise<unknown>;
}

const downloads = new Map<string, RegisteredDownload>();
const arrivalListeners = new Map<string, Set<() => void>>();

/**
 * Calls `listener` whenever the asset's address may have changed: a download of it ended, or
 * the page made a new address for its file. A view showing the asset asks for it again.
 */
export function onAssetArrival(assetId: string, listener: () => void): () => void {
  let listeners = arrivalListeners.get(assetId);
  if (listeners === undefined) arrivalListeners.set(assetId, (listeners = new Set()));
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && arrivalListeners.get(assetId) === listeners) arrivalListeners.delete(assetId);
  };
}

export function announceAssetArrival(assetId: string): void {
  for (const listener of [...(arrivalListeners.get(assetId) ?? [])]) listener();
}

export function registerAssetDownload(assetId: string, download: Promise<unknown>): void {
  const entry: RegisteredDownload = { epoch: media_epoch(), download };
  downloads.set(assetId, entry);
  const forget = () => {
    // A later download of the same asset replaced this one: that one is still running.
    if (downloads.get(assetId) !== entry) return;
    downloads.delete(assetId);
    announceAssetArrival(assetId);
  };
  download.then(forget, forget);
}

export function pendingAssetDownload(assetId: string): Promise<unknown> | undefined {
  const entry = downloads.get(assetId);
  return entry && entry.epoch === media_epoch() ? entry.download : undefined;
}

const DOWNLOAD_WAIT_MS = 60_000;

/** Waits for a registered download of the asset, at most a minute; how it ended does not matter here. */
export async function waitForAssetDownload(assetId: string): Promise<void> {
  const download = pendingAssetDownload(assetId);
  if (!download) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, DOWNLOAD_WAIT_MS);
  });
  try {
    await Promise.race([download.then(() => undefined, () => undefined), timeout]);
  } finally {
    clearTimeout(timer);
  }
}
