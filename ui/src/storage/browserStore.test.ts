import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserBackup, BrowserWriteKind } from './browserStore';
import { nameOf, workspaceNamed } from './testing/documents';

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

type Store = typeof import('./browserStore');
let store: Store;
let bridge: typeof import('../frame/bridge/workspaceBridge');

beforeEach(async () => {
  vi.resetModules();
  globalThis.indexedDB = new IDBFactory();
  store = await import('./browserStore');
  bridge = await import('../frame/bridge/workspaceBridge');
});

async function stored() {
  const [workspace, entries, latest] = await Promise.all([
    store.readBrowserRecord('state', 'workspace'),
    store.readBrowserRecord('backups', 'entries'),
    store.readBrowserRecord('backups', 'latest'),
  ]);
  const list = (entries as BrowserBackup[] | undefined) ?? [];
  return { workspace: nameOf(workspace), backups: list.map((entry) => [entry.id, nameOf(entry.workspace)]), latest, list };
}

interface Write {
  kind: BrowserWriteKind;
  at: number;
  document: string;
}
const save = (document: string, at: number): Write => ({ kind: 'autosave', at, document });
const checkpoint = (document: string, at: number): Write => ({ kind: 'checkpoint', at, document });
const restore = (document: string, at: number): Write => ({ kind: 'restore', at, document });

async function run(writes: Write[]) {
  for (const write of writes) {
    await store.writeBrowserWorkspace(workspaceNamed(write.document), write.kind, () => write.at);
  }
}

describe('writeBrowserWorkspace backups', () => {
  it.each<[string, Write[], Array<[number, string]>]>([
    ['a first save into an empty database backs nothing up', [save('A', 1000)], []],
    [
      'autosaves back up the previous document once a minute after the newest backup',
      [save('A', 0), save('B', 1000), save('C', 31_000), save('D', 60_999), save('E', 61_000)],
      [
        [61_000, 'D'],
        [1000, 'A'],
      ],
    ],
    [
      'a checkpoint backs up the document it saves, a second after another backup',
      [save('A', 0), save('B', 1000), checkpoint('C', 2000)],
      [
        [2000, 'C'],
        [1000, 'A'],
      ],
    ],
    ['a checkpoint into an empty database backs up its own document', [checkpoint('A', 5000)], [[5000, 'A']]],
    [
      'a restore backs up the document it replaces whatever the time',
      [save('A', 0), save('B', 1000), restore('R', 1500)],
      [
        [1500, 'B'],
        [1000, 'A'],
      ],
    ],
    [
      'after the clock went back autosaves make none and a checkpoint takes the newest id + 1',
      [save('A', 100_000), save('B', 200_000), save('C', 150_000), checkpoint('D', 150_000), save('E', 150_500)],
      [
        [200_001, 'D'],
        [200_000, 'A'],
      ],
    ],
  ])('%s', async (_name, writes, backups) => {
    await run(writes);
    const result = await stored();
    expect(result.workspace).toBe(writes.at(-1)!.document);
    expect(result.backups).toEqual(backups);
    expect(result.latest).toBe(backups[0]?.[0]);
  });

  it('dates a backup by the clock it was made with, also when its id had to move past the newest', async () => {
    await run([save('A', Date.UTC(2026, 0, 2)), save('B', Date.UTC(2026, 0, 3)), checkpoint('C', Date.UTC(2026, 0, 1))]);
    expect((await stored()).list.map((entry) => entry.createdAt)).toEqual(['2026-01-01T00:00:00.000Z', '2026-01-03T00:00:00.000Z']);
  });

  it('keeps the newest 30 of 31 backups, with "latest" the first entry’s id', async () => {
    await run(Array.from({ length: 31 }, (_, index) => checkpoint(`D${index + 1}`, (index + 1) * 1000)));
    const result = await stored();
    expect(result.backups).toHaveLength(30);
    expect(result.backups[0]).toEqual([31_000, 'D31']);
    expect(result.backups.at(-1)).toEqual([2000, 'D2']);
    expect(result.latest).toBe(31_000);
  });

  it('takes the newest id from the first entry when "latest" is not a number', async () => {
    await store.writeBrowserRecord('state', 'workspace', workspaceNamed('A'));
    await store.writeBrowserRecord('backups', 'entries', [{ id: 50_000, createdAt: 'x', workspace: workspaceNamed('old') }]);
    await store.writeBrowserRecord('backups', 'latest', 'not a time');
    await run([save('B', 80_000)]);
    expect((await stored()).backups).toEqual([[50_000, 'old']]);
    await run([save('C', 110_000)]);
    expect((await stored()).backups).toEqual([
      [110_000, 'B'],
      [50_000, 'old'],
    ]);
  });

  it('backs up a stored document it cannot read as it is', async () => {
    await store.writeBrowserRecord('state', 'workspace', { schemaVersion: 99, garbage: true });
    await run([save('A', 1000)]);
    expect((await stored()).list[0]?.workspace).toEqual({ schemaVersion: 99, garbage: true });
  });

  it('writes nothing when the transaction aborts after the document was put', async () => {
    await run([save('A', 0), save('B', 1000)]);
    const before = await stored();
    // Cloned once for "state", it fails to clone a second time inside the backup list.
    const document = workspaceNamed('C');
    let reads = 0;
    Object.defineProperty(document, 'trap', {
      enumerable: true,
      get() {
        reads += 1;
        if (reads > 1) throw new Error('clone failed');
        return 1;
      },
    });
    await expect(store.writeBrowserWorkspace(document, 'checkpoint', () => 5000)).rejects.toThrow('clone failed');
    expect(reads).toBe(2);
    expect(await stored()).toEqual(before);
  });
});

describe('the preview database', () => {
  it('is opened once for every caller, with the three stores', async () => {
    const open = vi.spyOn(globalThis.indexedDB, 'open');
    const [first, second] = await Promise.all([store.openPreviewDatabase(), store.activeBrowserDatabase()]);
    expect(first).toBe(second);
    expect(await store.openPreviewDatabase()).toBe(first);
    expect(open).toHaveBeenCalledTimes(1);
    expect(first.name).toBe('brolt-preview-v1');
    expect([...first.objectStoreNames].sort()).toEqual(['assets', 'backups', 'state']);
  });
});

describe('cloud mode', () => {
  const session = { accountId: A, assertCurrent: () => undefined };

  async function account_database(): Promise<IDBDatabase> {
    return new Promise((resolve) => {
      const request = indexedDB.open('account store', 1);
      request.onupgradeneeded = () => {
        for (const name of ['state', 'assets', 'backups', 'transfers']) request.result.createObjectStore(name);
      };
      request.onsuccess = () => resolve(request.result);
    });
  }

  it('hands the document to the account store, makes no backup, and tells the sync engine', async () => {
    const database = await account_database();
    const saveWorkspace = vi.fn(async () => undefined);
    bridge.set_web_scope_services({ open_outbox: async () => ({ database, saveWorkspace, close: () => undefined }), load_workspace: async () => null });
    await bridge.select_workspace(session, 'cloud');
    const saved = vi.fn();
    window.addEventListener('plumweft-cloud-workspace-saved', saved);
    const document = workspaceNamed('cloud');
    await store.writeBrowserWorkspace(document, 'checkpoint', () => 1000);
    window.removeEventListener('plumweft-cloud-workspace-saved', saved);
    expect(saveWorkspace).toHaveBeenCalledWith(document);
    expect(saved).toHaveBeenCalledTimes(1);
    expect(await store.activeBrowserDatabase()).toBe(database);
    expect(await store.readBrowserRecord('backups', 'entries')).toBeUndefined();
  });

  it('passes the account store’s failure on and tells the sync engine nothing', async () => {
    const saved = vi.fn();
    window.addEventListener('plumweft-cloud-workspace-saved', saved);
    const database = await account_database();
    bridge.set_web_scope_services({
      open_outbox: async () => ({ database, saveWorkspace: () => Promise.reject(new Error('QuotaExceededError')), close: () => undefined }),
      load_workspace: async () => null,
    });
    await bridge.select_workspace(session, 'cloud');
    await expect(store.writeBrowserWorkspace(workspaceNamed('x'), 'autosave')).rejects.toThrow('QuotaExceededError');
    window.removeEventListener('plumweft-cloud-workspace-saved', saved);
    expect(saved).not.toHaveBeenCalled();
  });
});
