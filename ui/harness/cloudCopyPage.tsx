// Copying a local canvas into the signed-in account's cloud workspace, on a page of its own
// until the account panel offers it: the tests seed a local canvas with a picture, copy it,
// reopen the cloud workspace after a reload, read its outbox records, show its picture and
// sync it. Driven through globalThis.__plumweftCloudCopy.

import { useEffect } from 'react';
import { CloudClient } from '../src/cloud/cloudClient';
import { CloudSessionScope, create_operation_context, type CloudOperationContext } from '../src/cloud/operation';
import type { WebOutbox } from '../src/cloud/webOutbox';
import { IS_DESKTOP, host_transport } from '../src/frame/bridge/transport';
import {
  browser_outbox_store,
  copy_local_canvas_to_cloud,
  select_workspace,
  workspace_mode,
  type BridgeSession,
} from '../src/frame/bridge/workspaceBridge';
import type { Project } from '../src/model/types';
import { writeBrowserRecord } from '../src/storage/browserStore';
import { assetUrl, install_web_storage, saveWorkspaceData } from '../src/storage/storageFacade';
import { outcome_of, type Outcome } from './outcome';


export interface CloudCopyHandle {
  // The account the page's session belongs to (web: the answer of /me; desktop: the core's).
  signIn(accountId?: string, expiresAt?: number): Promise<Outcome>;
  // A local canvas holding one picture of these PNG bytes (base64), saved in the local workspace.
  seedLocal(png: string): Promise<Outcome>;
  copy(project: Project, destinationId?: string): Promise<Outcome>;
  enterCloud(): Promise<Outcome>;
  records(): Promise<Outcome>;
  upload(canvasId: string): Promise<Outcome>;
  // Shows a picture of the open workspace and answers its natural size once it loaded.
  showPicture(assetId: string): Promise<Outcome>;
  mode(): string;
}

declare global {
  var __plumweftCloudCopy: CloudCopyHandle | undefined;
}

function bytes_of(base64: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
}

async function desktop_account(): Promise<{ accountId: string; expiresAt: number }> {
  return (await host_transport().invoke('cloud_auth_metadata')) as { accountId: string; expiresAt: number };
}

function create_handle(): CloudCopyHandle {
  const client = new CloudClient({ origin: null });
  let context: CloudOperationContext | null = null;
  let session: BridgeSession | null = null;
  const ready = () => {
    if (!context || !session) throw new Error('Sign in first');
    return { context, session };
  };
  return {
    signIn: (accountId, expiresAt) =>
      outcome_of(async () => {
        const account = IS_DESKTOP ? await desktop_account() : { accountId: accountId!, expiresAt: expiresAt! };
        const scope = new CloudSessionScope('production');
        scope.switchAccount(account.accountId);
        context = create_operation_context({ scope, signedIn: () => account, viewOpen: () => true });
        session = { accountId: account.accountId, assertCurrent: () => undefined };
        return account.accountId;
      }),
    seedLocal: (png) =>
      outcome_of(async () => {
        const assetId = 'local-picture.png';
        if (!IS_DESKTOP) await writeBrowserRecord('assets', assetId, new Blob([bytes_of(png)], { type: 'image/png' }));
        const project: Project = {
          id: 'local-canvas',
          name: 'Local board',
          createdAt: '2026-02-01T10:00:00.000Z',
          updatedAt: '2026-02-01T10:00:00.000Z',
          viewport: { x: 0, y: 0, zoom: 1 },
          items: [
            { id: 'picture', type: 'image', title: 'Picture', createdAt: '2026-02-01T10:00:00.000Z', x: 40, y: 30, width: 64, height: 48, assetId },
          ],
        };
        await saveWorkspaceData({ schemaVersion: 3, activeProjectId: project.id, projects: [project] });
        return project;
      }),
    copy: (project, destinationId) =>
      outcome_of(async () => {
        const { context, session } = ready();
        return copy_local_canvas_to_cloud(project, session, context, destinationId);
      }),
    enterCloud: () => outcome_of(() => select_workspace(ready().session, 'cloud')),
    records: () => outcome_of(async () => (browser_outbox_store() as unknown as WebOutbox).list()),
    upload: (canvasId) => outcome_of(() => client.uploadProject({ id: canvasId }, ready().context)),
    showPicture: (assetId) =>
      outcome_of(
        () =>
          new Promise((resolve, reject) => {
            const image = document.createElement('img');
            image.dataset.testid = 'copied-picture';
            image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
            image.onerror = () => reject(new Error(`the picture did not load from "${image.src}"`));
            image.src = assetUrl(assetId);
            document.body.append(image);
          }),
      ),
    mode: () => workspace_mode(),
  };
}

export function CloudCopyPage() {
  useEffect(() => {
    if (!IS_DESKTOP) install_web_storage();
    globalThis.__plumweftCloudCopy = create_handle();
    return () => {
      globalThis.__plumweftCloudCopy = undefined;
    };
  }, []);
  return <p data-testid="cloud-copy-ready">cloud copy</p>;
}
