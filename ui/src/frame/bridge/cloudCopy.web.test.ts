// @vitest-environment node
// Node's own Blob survives the store's structured clone; the page's does in a browser.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasItem, Project, Workspace } from '../../model/types';
import { picture } from '../../storage/testing/documents';
import { ACCOUNT, board, test_context } from '../../cloud/testing/webOutboxFixtures';

let bridge: typeof import('./workspaceBridge');
let store: typeof import('../../storage/browserStore');

const session = { accountId: ACCOUNT, assertCurrent: () => undefined };
const PEN: CanvasItem = {
  id: 'pen', type: 'shape', shape: 'path', title: 'pen', createdAt: '2026-01-01T00:00:00.000Z',
  x: 0, y: 0, width: 10, height: 10, points: [0, 0, 1, 1], fill: 'none', stroke: '#000000', strokeWidth: 2,
} as CanvasItem;

beforeEach(async () => {
  vi.resetModules();
  globalThis.indexedDB = new IDBFactory();
  (await import('../../storage/storageFacade')).install_web_storage();
  bridge = await import('./workspaceBridge');
  store = await import('../../storage/browserStore');
});

function read(db: IDBDatabase, name: string, key: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(name).objectStore(name).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

// An outbox left open would block this upgrade.
function closed(name: string): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 5);
    request.onblocked = () => reject(new Error('the account outbox stayed open'));
    request.onsuccess = () => resolve(request.result);
  });
}

const outbox_name = `plumweft-cloud-outbox-v1:production:account:${ACCOUNT}`;
const local_canvas = (items: CanvasItem[]): Project => board('local-1', 'Mine', { items });

describe('copy_local_canvas_to_cloud in the web edition', () => {
  it('copies the canvas and its media under new names, enables it and enters the account workspace', async () => {
    await store.writeBrowserRecord('assets', 'A.PNG', new Blob(['png'], { type: 'image/png' }));
    const project = local_canvas([picture('one', 'A.PNG'), picture('two', 'A.PNG'), PEN]);
    const { project: copy, loadResult } = (await bridge.copy_local_canvas_to_cloud(project, session, test_context())) as {
      project: Project;
      loadResult: { workspace: Workspace };
    };
    expect(copy.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(copy.createdAt).toBe(project.createdAt);
    const [one, two] = copy.items;
    expect(one!.assetId).toMatch(/^[0-9a-f-]{36}\.png$/);
    expect(two!.assetId).toBe(one!.assetId);
    expect(project.items[0]!.assetId).toBe('A.PNG');
    // Pen paths need format 4: the copy is not saved below it.
    expect(loadResult.workspace).toEqual({ schemaVersion: 4, activeProjectId: copy.id, projects: [copy] });
    expect(bridge.workspace_mode()).toBe('cloud');
    expect(bridge.storage_scope_key()).toBe(`account:production:${ACCOUNT}`);
    const outbox = bridge.browser_outbox_store()! as unknown as import('../../cloud/webOutbox').WebOutbox;
    expect(await read(outbox.database, 'assets', one!.assetId!)).toBeInstanceOf(Blob);
    expect(await outbox.get(copy.id)).toMatchObject({ localVersion: 1, acknowledgedVersion: 0, pending: { localVersion: 1 } });
  });

  it('appends to the stored workspace at the format its canvases need, and with a destination already stored selects that canvas', async () => {
    // The stored canvas holds a pen path: a plain canvas copied next to it keeps format 4.
    const first = await bridge.copy_local_canvas_to_cloud(local_canvas([PEN]), session, test_context(), 'dest-1');
    expect((first.project as Project).id).toBe('dest-1');
    await bridge.select_workspace(session, 'local');
    const second = await bridge.copy_local_canvas_to_cloud(board('local-2', 'Other'), session, test_context());
    const secondId = (second.project as Project).id;
    expect((second.loadResult as { workspace: Workspace }).workspace).toMatchObject({
      schemaVersion: 4, activeProjectId: secondId, projects: [{ id: 'dest-1' }, { id: secondId }],
    });
    await bridge.select_workspace(session, 'local');
    const again = await bridge.copy_local_canvas_to_cloud(board('local-3', 'Ignored'), session, test_context(), 'dest-1');
    expect(again.project).toMatchObject({ id: 'dest-1', name: 'Mine' });
    expect((again.loadResult as { workspace: Workspace }).workspace).toMatchObject({ activeProjectId: 'dest-1', projects: [{ id: 'dest-1' }, { id: secondId }] });
  });

  it.each<[string, () => Promise<void>, Project, string]>([
    ['a media file missing from the local store', async () => undefined, local_canvas([picture('p', 'gone.png')]), 'Source asset missing'],
    ['a media name without an extension', async () => store.writeBrowserRecord('assets', 'noext', new Blob(['x'])), local_canvas([picture('p', 'noext')]), 'Invalid source asset'],
    ['a copy the workspace rule refuses', async () => undefined, board('local-1', 'Mine', { viewport: { x: 0, y: 0, zoom: 0 } }), 'Invalid workspace'],
  ])('fails for %s, stays local and closes the account outbox', async (_name, arrange, project, text) => {
    await arrange();
    const { WebOutbox } = await import('../../cloud/webOutbox');
    const open = WebOutbox.open.bind(WebOutbox);
    let opened: import('../../cloud/webOutbox').WebOutbox | undefined;
    vi.spyOn(WebOutbox, 'open').mockImplementation(async (...args) => (opened = await open(...args)));
    await expect(bridge.copy_local_canvas_to_cloud(project, session, test_context())).rejects.toThrow(text);
    expect(bridge.workspace_mode()).toBe('local');
    expect(bridge.browser_outbox_store()).toBeNull();
    expect(() => opened!.database.transaction('state')).toThrow();
    const db = await closed(outbox_name);
    expect(await read(db, 'state', 'workspace')).toBeUndefined();
    db.close();
  });
});
