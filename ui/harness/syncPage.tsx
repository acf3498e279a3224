// Cloud sync on a page of its own, around the editor test page: the editor's workspace
// controller and storage facade keep the document, and a cloud client syncs the signed-in
// account's cloud workspace the way the main view will: its watch runs while that workspace is
// open, remote changes are downloaded inside a workspace reload, conflicts are marked.
// Tests drive it through globalThis.__plumweftSync (and __plumweftEditor for plain edits).
// The same page serves both editions: the desktop's session, outbox and media import go
// through the core; the web edition's through its browser outbox and store.

import { useEffect } from 'react';
import { CloudClient } from '../src/cloud/cloudClient';
import { CloudSessionScope, create_operation_context, type CloudOperationContext } from '../src/cloud/operation';
import { canvas_status, type CanvasStatus } from '../src/cloud/sync/canvasStatus';
import { CloudSyncView } from '../src/cloud/sync/cloudSyncView';
import type { SyncTimers } from '../src/cloud/sync/engine';
import { desktop_outbox } from '../src/cloud/sync/outboxAdapters';
import { MediaTransfer } from '../src/cloud/sync/media';
import type { CanvasState } from '../src/cloud/sync/records';
import { sha256_hex } from '../src/cloud/sync/transferShared';
import type { WebOutbox } from '../src/cloud/webOutbox';
import { IS_DESKTOP, host_transport } from '../src/frame/bridge/transport';
import { browser_outbox_store, guarded_invoke } from '../src/frame/bridge/workspaceBridge';
import { createMediaItems, type ImportedAsset } from '../src/model/mediaItems';
import type { Workspace } from '../src/model/types';
import { writeBrowserRecord } from '../src/storage/browserStore';
import { assetUrl, readAssetFile } from '../src/storage/storageFacade';
import { EditorPage, set_web_session } from './editorPage';
import { outcome_of, type Outcome } from './outcome';


// A media file handed to the web edition's page, as a file picker would hand it.
export interface PageFile {
  name: string;
  mime: string;
  base64: string;
}

export interface SyncPageHandle {
  // Web edition: the account the page's browser profile signed in to (the answer of /me).
  // The desktop reads its session from the core.
  signIn(accountId: string, expiresAt: number): void;
  // Switches the editor into the account's cloud workspace and starts the watch.
  enterCloud(): Promise<Outcome>;
  // Imports files into the open workspace's media (desktop: paths the core imports; web: the
  // files' bytes, into the account's browser store) and adds their items to the active
  // canvas; answers the new items' ids.
  addMedia(files: string[] | PageFile[]): Promise<Outcome>;
  // SHA-256 (hex) of a media file of the open workspace as this device stores it.
  assetDigest(assetId: string): Promise<Outcome>;
  // Shows a picture of the open workspace and answers its natural size once it loaded.
  pictureSize(assetId: string): Promise<Outcome>;
  activeCanvasId(): string | null;
  // The page address a picture of the open workspace shows from.
  assetUrl(assetId: string): string;
  syncNow(): Promise<Outcome>;
  // Starts a run of the watch's engine and does not wait for it: the engine's own retries
  // carry it on.
  kick(): void;
  uploadProject(): Promise<Outcome>;
  // One media file of the account's folder up to the service as an asset, as a commit's
  // upload step does; answers its binding.
  uploadAsset(localAssetId: string): Promise<Outcome>;
  // The first step of an upload alone (the file's part list, its transfer record); answers
  // the record's key.
  prepareAsset(localAssetId: string): Promise<Outcome>;
  // The transfer record stored under the key, or null.
  transferRecord(key: string): Promise<Outcome>;
  downloadCanvas(canvasId: string): Promise<Outcome>;
  resolveConflict(canvasId: string): Promise<Outcome>;
  // A remote check now, as the page's becoming visible starts one.
  checkRemote(): void;
  // The revision of the canvas that the last remote check listed, or null.
  listedRevision(canvasId: string): string | null;
  engineState(): unknown;
  outbox(): Promise<Outcome>;
  canvasStatus(canvasId: string): Promise<CanvasStatus>;
  // What the sync view told the user, in order.
  notices(): string[];
}

declare global {
  var __plumweftSync: SyncPageHandle | undefined;
}

function editor() {
  const handle = globalThis.__plumweftEditor;
  if (!handle) throw new Error('The editor page is not mounted');
  return handle;
}

function with_items_added(document: Workspace, items: Workspace['projects'][number]['items']): Workspace {
  return {
    ...document,
    projects: document.projects.map((project) =>
      project.id === document.activeProjectId
        ? { ...project, items: [...project.items, ...items], updatedAt: new Date().toISOString() }
        : project,
    ),
  };
}

// The signed-in session the core reports, as one scope for the page's whole life: every call
// shares one context, so the watch's engine is the one explicit syncs run on.
class PageSession {
  private context: CloudOperationContext | null = null;
  private webAccount: { accountId: string; expiresAt: number } | null = null;

  signIn(accountId: string, expiresAt: number) {
    this.webAccount = { accountId, expiresAt };
    set_web_session({ accountId, assertCurrent: () => undefined });
  }

  private async account(): Promise<{ accountId: string; expiresAt: number }> {
    if (IS_DESKTOP) return (await host_transport().invoke('cloud_auth_metadata')) as { accountId: string; expiresAt: number };
    if (!this.webAccount) throw new Error('Sign in first');
    return this.webAccount;
  }

  async current(): Promise<CloudOperationContext> {
    if (this.context) return this.context;
    const status = await this.account();
    const scope = new CloudSessionScope('production');
    scope.switchAccount(status.accountId);
    this.context = create_operation_context({
      scope,
      signedIn: () => ({ accountId: status.accountId, expiresAt: status.expiresAt }),
      viewOpen: () => true,
    });
    return this.context;
  }
}

// "?retryScale=0.05": the engine's retry waits shortened by that factor, so a run through many
// injected faults settles in seconds; the schedule and its jitter stay the engine's.
function retry_timers(): SyncTimers | undefined {
  const scale = Number(new URLSearchParams(globalThis.location.search).get('retryScale'));
  if (!Number.isFinite(scale) || scale <= 0 || scale >= 1) return undefined;
  return {
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, Math.round(ms * scale)),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

const EXTENSIONS: Readonly<Record<string, string>> = { 'image/png': 'png', 'video/webm': 'webm' };

// The web edition's import: each file under a fresh name in the open workspace's store.
async function store_in_browser(files: readonly PageFile[]): Promise<ImportedAsset[]> {
  const assets: ImportedAsset[] = [];
  for (const file of files) {
    const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
    const id = `${crypto.randomUUID()}.${EXTENSIONS[file.mime] ?? 'bin'}`;
    await writeBrowserRecord('assets', id, new Blob([bytes], { type: file.mime }));
    assets.push({ id, name: file.name, mime: file.mime, size: bytes.length });
  }
  return assets;
}

function create_handle(): { handle: SyncPageHandle; dispose(): void } {
  const client = new CloudClient({ origin: null, timers: retry_timers() });
  const session = new PageSession();
  const notices: string[] = [];
  let context: CloudOperationContext | null = null;
  const ready = () => {
    if (!context) throw new Error('Enter the cloud workspace first');
    return context;
  };
  const rows = async (): Promise<readonly CanvasState[]> => {
    if (IS_DESKTOP) return desktop_outbox(ready()).list();
    const store = browser_outbox_store() as unknown as WebOutbox | null;
    if (!store) throw new Error('The account workspace is not open');
    return store.list();
  };
  // The remote canvases come into the document through a reload of the cloud workspace, which
  // waits for the controller's saves and rereads what the downloads stored.
  const reload = async (work: () => Promise<void>) => {
    const flushed = await editor().flush();
    if (!flushed.ok) throw new Error(flushed.error);
    await work();
    const selected = await editor().select('cloud');
    if (!selected.ok) throw new Error(selected.error);
  };
  const view = new CloudSyncView({
    client,
    createContext: ready,
    reloadStates: rows,
    accountId: () => ready().session.accountId,
    mayHandle: () => {
      const state = editor().state();
      return state.ready && !state.switching && state.status === 'saved';
    },
    liveBound: () => false,
    mergeLive: () => undefined,
    download: (canvasId) => client.downloadCanvas(canvasId, ready()),
    reload,
    notify: (message) => notices.push(message),
    now: () => Date.now(),
  });

  const received = (work: (context: CloudOperationContext) => Promise<unknown>) =>
    outcome_of(async () => {
      const context = ready();
      let answer: unknown;
      await reload(async () => {
        answer = await work(context);
      });
      return answer;
    });

  const handle: SyncPageHandle = {
    signIn: (accountId, expiresAt) => session.signIn(accountId, expiresAt),
    enterCloud: () =>
      outcome_of(async () => {
        if (!IS_DESKTOP) await session.current();
        const selected = await editor().select('cloud');
        if (!selected.ok) throw new Error(selected.error);
        context = await session.current();
        view.start();
        return selected.value;
      }),
    addMedia: (files) =>
      outcome_of(async () => {
        const assets = IS_DESKTOP
          ? ((await guarded_invoke('import_files', { paths: files })) as ImportedAsset[])
          : await store_in_browser(files as PageFile[]);
        const items = await createMediaItems(assets, { x: 40, y: 40 }, () => Promise.resolve(1));
        const document = editor().document();
        if (!document) throw new Error('No document');
        editor().replace(with_items_added(document, items));
        return items.map((item) => ({ id: item.id, assetId: item.assetId }));
      }),
    activeCanvasId: () => editor().document()?.activeProjectId ?? null,
    assetUrl: (assetId) => assetUrl(assetId),
    assetDigest: (assetId) =>
      outcome_of(async () => sha256_hex(await (await readAssetFile(assetId)).arrayBuffer())),
    pictureSize: (assetId) =>
      outcome_of(
        () =>
          new Promise((resolve, reject) => {
            const image = document.createElement('img');
            image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
            image.onerror = () => reject(new Error(`the picture did not load from "${image.src}"`));
            image.src = assetUrl(assetId);
            document.body.append(image);
          }),
      ),
    syncNow: () => outcome_of(() => client.syncNow(ready())),
    kick: () => {
      client
        .engine(ready())
        .start()
        .catch(() => undefined);
    },
    uploadProject: () =>
      outcome_of(async () => {
        const flushed = await editor().flush();
        if (!flushed.ok) throw new Error(flushed.error);
        const id = editor().document()?.activeProjectId;
        if (!id) throw new Error('No active canvas');
        return client.uploadProject({ id }, ready());
      }),
    uploadAsset: (localAssetId) => outcome_of(() => new MediaTransfer({ client }).uploadAsset(localAssetId, ready())),
    prepareAsset: (localAssetId) =>
      outcome_of(async () => {
        const prepared = await new MediaTransfer({ client }).prepareAsset(localAssetId, ready());
        return 'key' in prepared ? prepared.key : null;
      }),
    transferRecord: (key) => outcome_of(() => new MediaTransfer({ client }).transfer(key, ready())),
    downloadCanvas: (canvasId) => received((context) => client.downloadCanvas(canvasId, context)),
    resolveConflict: (canvasId) => received((context) => client.resolveConflict(canvasId, context)),
    checkRemote: () => document.dispatchEvent(new Event('visibilitychange')),
    listedRevision: (canvasId) => view.remote.knownRows.find((row) => row.canvasId === canvasId)?.revision ?? null,
    engineState: () => (context ? client.engine(ready()).state : null),
    outbox: () => outcome_of(rows),
    async canvasStatus(canvasId) {
      const states: readonly CanvasState[] = await rows();
      const state = editor().state();
      return canvas_status({
        otherAccount: false,
        remoteConflict: view.remote.hasConflict(canvasId),
        row: states.find((row) => row.canvasId === canvasId) ?? null,
        saveFailed: state.saveError !== '',
        saving: state.status === 'saving',
        online: navigator.onLine !== false,
        engine: client.engine(ready()).state,
      });
    },
    notices: () => [...notices],
  };
  return { handle, dispose: () => view.stop() };
}

export function SyncPage() {
  useEffect(() => {
    const { handle, dispose } = create_handle();
    globalThis.__plumweftSync = handle;
    return () => {
      dispose();
      globalThis.__plumweftSync = undefined;
    };
  }, []);
  return (
    <>
      <p data-testid="sync-page">sync</p>
      <EditorPage />
    </>
  );
}
