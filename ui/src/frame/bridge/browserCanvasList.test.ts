import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  BROWSER_WORKSPACE_DATABASE,
  inactive_canvas_catalog,
  read_browser_canvas_list,
  web_outbox_database_name,
} from './browserCanvasList';
import { browser_outbox_store, media_epoch, select_workspace, set_web_scope_services, storage_scope_key } from './workspaceBridge';

const A = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

function canvas(id: string, name: string, items: number) {
  return {
    id,
    name,
    createdAt: '2024-05-01T00:00:00.000Z',
    updatedAt: '2024-05-02T10:00:00.000Z',
    viewport: { x: 0, y: 0, zoom: 1 },
    items: Array.from({ length: items }, (_, i) => ({
      id: `${id}-t${i}`,
      type: 'text',
      title: 'n',
      content: 'x',
      createdAt: '2024-05-01T00:00:00.000Z',
      x: 0,
      y: 0,
      width: 10,
      height: 10,
    })),
  };
}

const WORKSPACE = { schemaVersion: 2, activeProjectId: 'c2', projects: [canvas('c1', '旅行', 2), canvas('c2', 'Work', 0)] };

function create(name: string, stores: string[], entries: Array<[string, unknown]> = []): Promise<void> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(name, 1);
    request.onupgradeneeded = () => {
      for (const store of stores) request.result.createObjectStore(store);
    };
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      if (entries.length === 0) {
        db.close();
        resolve();
        return;
      }
      const tx = db.transaction('state', 'readwrite');
      for (const [key, value] of entries) tx.objectStore('state').put(value, key);
      tx.oncomplete = () => {
        db.close();
        resolve();
      };
      tx.onerror = () => reject(tx.error);
    };
  });
}

async function database_names(): Promise<string[]> {
  return (await indexedDB.databases()).map((d) => d.name ?? '');
}

let counter = 0;
const unique = (base: string) => `${base}-${(counter += 1)}`;

describe('read_browser_canvas_list', () => {
  it('summarises the stored workspace in document order with the live bindings', async () => {
    const name = unique('list');
    await create(name, ['state', 'assets'], [
      ['workspace', WORKSPACE],
      ['live:c2', 'on:3:rev-9'],
      ['live:c1', 42],
      ['live:gone', 'off:1:r'],
      ['other', 'x'],
    ]);
    expect(await read_browser_canvas_list(name)).toEqual([
      { id: 'c1', name: '旅行', updatedAt: '2024-05-02T10:00:00.000Z', itemCount: 2 },
      { id: 'c2', name: 'Work', updatedAt: '2024-05-02T10:00:00.000Z', itemCount: 0, binding: 'on:3:rev-9' },
    ]);
  });

  it.each<[string, string[], Array<[string, unknown]>]>([
    ['a store without "state"', ['assets'], []],
    ['no workspace entry', ['state'], [['live:c1', 'on:1:r']]],
    ['a workspace that fails the document rules', ['state'], [['workspace', { ...WORKSPACE, activeProjectId: 'nope' }]]],
  ])('gives an empty list for %s', async (_, stores, entries) => {
    const name = unique('empty');
    await create(name, stores, entries);
    expect(await read_browser_canvas_list(name)).toEqual([]);
  });

  it('gives an empty list for a missing database and does not create it', async () => {
    const name = unique('missing');
    expect(await read_browser_canvas_list(name)).toEqual([]);
    expect(await database_names()).not.toContain(name);
  });
});

// A handle whose store the test never reads.
function outbox<C extends () => unknown>(close: C) {
  return { close, database: {} as IDBDatabase, saveWorkspace: vi.fn(async () => undefined) };
}

describe('inactive_canvas_catalog in the web edition', () => {
  const session = (current = () => true) => ({
    accountId: A,
    assertCurrent() {
      if (!current()) throw new Error('Session ended');
    },
  });

  beforeEach(() => {
    set_web_scope_services({
      open_outbox: vi.fn(async () => outbox(vi.fn())),
      load_workspace: vi.fn(async () => null),
    });
  });

  it('reads the account outbox while the local workspace is open, and the browser store while the account’s is', async () => {
    await create(web_outbox_database_name(A), ['state'], [['workspace', WORKSPACE]]);
    await create(BROWSER_WORKSPACE_DATABASE, ['state'], [
      ['workspace', { ...WORKSPACE, activeProjectId: 'c1', projects: [canvas('c1', 'Local', 1)] }],
    ]);
    expect((await inactive_canvas_catalog(session())).map((c) => c.name)).toEqual(['旅行', 'Work']);
    await select_workspace(session(), 'cloud');
    expect((await inactive_canvas_catalog(session())).map((c) => c.name)).toEqual(['Local']);
    await select_workspace(null, 'local');
  });

  it('fails when the session ended during the read', async () => {
    let current = true;
    const ending = session(() => current);
    const read = inactive_canvas_catalog(ending);
    current = false;
    await expect(read).rejects.toThrow('Session ended');
  });
});

describe('select_workspace in the web edition', () => {
  const account = { accountId: A, assertCurrent: () => undefined };

  it('opens the new store before closing the old one, and on a failed close keeps the old scope', async () => {
    const order: string[] = [];
    let opened = 0;
    const store = (name: string, failClose = false) =>
      outbox(
        vi.fn(async () => {
          order.push(`close ${name}`);
          if (failClose) throw new Error('close failed');
        }),
      );
    const first = store('first', true);
    const second = store('second');
    set_web_scope_services({
      open_outbox: vi.fn(async () => {
        opened += 1;
        order.push(`open ${opened}`);
        return opened === 1 ? first : second;
      }),
      load_workspace: vi.fn(async () => ({ loaded: opened })),
    });
    await expect(select_workspace(account, 'cloud')).resolves.toEqual({ loaded: 1 });
    expect(storage_scope_key()).toBe(`account:production:${A}`);
    const epoch = media_epoch();
    await expect(select_workspace(account, 'cloud')).rejects.toThrow('close failed');
    expect(order).toEqual(['open 1', 'open 2', 'close first', 'close second']);
    expect(media_epoch()).toBe(epoch);
    expect(browser_outbox_store()).toBe(first);
  });
});
