// The running downloads of cloud media, by asset id. A download belongs to the workspace it
// was started in: after a switch (a new media epoch) it no longer holds back addresses or
// reads of the workspace now open.

import { media_epoch } from '../frame/bridge/workspaceBridge';

interface RegisteredDownload {
  readonly epoch: number;
  readonly download: Promise<unknown>;
}

const downloads = new Map<string, RegisteredDownload>();

export function registerAssetDownload(assetId: string, download: Promise<unknown>): void {
  const entry: RegisteredDownload = { epoch: media_epoch(), download };
  downloads.set(assetId, entry);
  const forget = () => {
    // A later download of the same asset replaced this one: that one is still running.
    if (downloads.get(assetId) === entry) downloads.delete(assetId);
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
