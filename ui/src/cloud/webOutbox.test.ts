// @vitest-environment node
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasState } from './sync/records';
import { WebOutbox, outbox_database_name } from './webOutbox';
import { ACCOUNT, board, reasonless_aborted_signal, test_context, workspace_of } from './testing/webOutboxFixtures';

const CANVAS = 'c1';
let factory: IDBFactory;
let outbox: WebOutbox;

beforeEach(async () => {
  factory = new IDBFactory();
  outbox = await WebOutbox.open(ACCOUNT, factory);
});

afterEach(() => {
  vi.restoreAllMocks();
  outbox.database.close();
});

function raw<T>(stores: string[], mode: IDBTransactionMode, body: (transaction: IDBTransaction) => IDBRequest<T> | void): Promise<T | undefined> {
  return new Promise((resolve, reject) => {
    const transaction = outbox.database.transaction(stores, mode);
    const request = body(transaction);
    transaction.oncomplete = () => resolve(request ? request.result : undefined);
    transaction.onabort = () => reject(transaction.error);
  });
}

const stored_workspace = () => raw(['state'], 'readonly', (t) => t.objectStore('state').get('workspace'));
const stored_records = () => raw(['canvases'], 'readonly', (t) => t.objectStore('canvases').getAll());
const put_record = (record: unknown) => raw(['canvases'], 'readwrite', (t) => void t.objectStore('canvases').put(record));

async function enabled(id = CANVAS, name = 'Board'): Promise<CanvasState> {
  await outbox.saveWorkspace(workspace_of(board(id, name)), test_context(), [id]);
  return (await outbox.get(id))!;
}

async function in_conflict(name = 'Board'): Promise<CanvasState> {
  const record = await enabled(CANVAS, name);
  return outbox.block(CANVAS, record.pending!.mutationId, 'conflict', test_context());
}

describe('opening', () => {
  it('names the database by environment and account, and refuses others', () => {
    expect(outbox.database.name).toBe(`plumweft-cloud-outbox-v1:production:account:${ACCOUNT}`);
    expect(outbox_database_name('development', 'a1')).toBe('plumweft-cloud-outbox-v1:development:account:a1');
    expect(() => outbox_database_name('staging', 'a1')).toThrow('Invalid cloud environment');
    expect(() => outbox_database_name('production', 'a b')).toThrow('Invalid cloud account');
  });

  it('fails without IndexedDB', async () => {
    await expect(WebOutbox.open(ACCOUNT, null as never)).rejects.toThrow('Persistent IndexedDB storage is unavailable');
  });

  it('upgrades a version 1 database by adding only the missing stores', async () => {
    const name = outbox_database_name('production', 'old');
    await new Promise<void>((resolve) => {
      const request = factory.open(name, 1);
      request.onupgradeneeded = () => request.result.createObjectStore('state').put('kept', 'workspace');
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
    });
    const upgraded = await WebOutbox.open('old', factory);
    expect([...upgraded.database.objectStoreNames].sort()).toEqual(['assets', 'backups', 'canvases', 'state', 'transfers']);
    const kept = await new Promise((resolve) => {
      const request = upgraded.database.transaction('state').objectStore('state').get('workspace');
      request.onsuccess = () => resolve(request.result);
    });
    expect(kept).toBe('kept');
    upgraded.database.close();
  });

  it('fails while another tab holds version 1, and closes the connection that opens later', async () => {
    const name = outbox_database_name('production', 'busy');
    const older = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(name, 1);
      request.onsuccess = () => resolve(request.result);
    });
    await expect(WebOutbox.open('busy', factory)).rejects.toThrow('Close the other cloud tab before upgrading its storage');
    older.close();
    // The late version 2 connection must not stand in the way of a later upgrade either.
    const later = await new Promise<IDBDatabase>((resolve, reject) => {
      setTimeout(() => {
        const request = factory.open(name, 3);
        request.onblocked = () => reject(new Error('the late connection stayed open'));
        request.onsuccess = () => resolve(request.result);
      }, 10);
    });
    expect(later.version).toBe(3);
    later.close();
  });

  it('closes itself when another tab asks for a newer version', async () => {
    const newer = await new Promise<IDBDatabase>((resolve, reject) => {
      const request = factory.open(outbox.database.name, 3);
      request.onblocked = () => reject(new Error('blocked'));
      request.onsuccess = () => resolve(request.result);
    });
    newer.close();
  });
});

describe('a stored record that breaks a rule', () => {
  let good: CanvasState;
  beforeEach(async () => {
    good = await enabled();
  });

  it.each<[string, (record: Record<string, any>) => void, string]>([
    ['another account', (r) => (r.accountId = 'account_other'), 'Outbox account mismatch'],
    ['a canvas id of 129 characters', (r) => (r.canvasId = 'c'.repeat(129)), 'Invalid cloud canvas'],
    ['a base revision with a blank', (r) => (r.baseRevision = 'rev 1'), 'Invalid cloud revision'],
    ['an unknown block', (r) => (r.blocked = 'paused'), 'Invalid persisted outbox failure'],
    ['an acknowledgement with a bad mutation id', (r) => (r.lastAcknowledgement = { mutationId: '-x', revision: 'r' }), 'Invalid cloud mutation'],
    ['a fingerprint in upper case', (r) => (r.latest.contentFingerprint = r.latest.contentFingerprint.toUpperCase()), 'Invalid persisted cloud snapshot'],
    ['a size of 0', (r) => (r.latest.serializedBytes = 0), 'Invalid persisted cloud snapshot'],
    ['a project id unlike the record', (r) => (r.localProjectId = 'c2'), 'Invalid persisted outbox version'],
    ['a version past the safe integers', (r) => (r.localVersion = 2 ** 53), 'Invalid persisted outbox version'],
    ['an acknowledged version above the local one', (r) => (r.acknowledgedVersion = 2), 'Invalid persisted outbox version'],
    ['a pending mutation at the acknowledged version', (r) => (r.pending.localVersion = 0), 'Invalid persisted outbox mutation'],
    ['a pending mutation of another canvas', (r) => (r.pending.canvasId = 'c2'), 'Invalid persisted outbox mutation'],
    ['a pending mutation on another base', (r) => (r.pending.baseRevision = 'rev-1'), 'Invalid persisted outbox mutation'],
    ['no pending mutation below the local version', (r) => (r.pending = null), 'Missing persisted outbox mutation'],
  ])('fails every read and change with its text: %s', async (_name, breakIt, text) => {
    const broken = structuredClone(good) as Record<string, any>;
    breakIt(broken);
    await put_record(broken);
    const id = broken.canvasId as string;
    if (id === CANVAS) await expect(outbox.get(id)).rejects.toThrow(text);
    await expect(outbox.list()).rejects.toThrow(text);
    if (id === CANVAS) await expect(outbox.resume(id, 'error')).rejects.toThrow(text);
  });
});

describe('saving the workspace', () => {
  it('describes only linked and enabled canvases, and keeps a queued mutation across saves', async () => {
    await outbox.saveWorkspace(workspace_of(board('c1'), board('c2', 'Unlinked', { items: 'not items' as never })), test_context()).catch((e) => e);
    // The unlinked canvas is checked by the workspace rule, not described: an invalid one fails the save.
    expect(outbox.saveFailures.get('workspace')).toEqual(new Error('Invalid workspace'));
    await outbox.saveWorkspace(workspace_of(board('c1'), board('c2')), test_context(), ['c1']);
    expect(outbox.saveFailures.size).toBe(0);
    const first = (await outbox.get('c1'))!;
    expect(await outbox.get('c2')).toBeUndefined();
    await outbox.saveWorkspace(workspace_of(board('c1', 'Renamed'), board('c2')), test_context());
    const second = (await outbox.get('c1'))!;
    expect(second).toMatchObject({ localVersion: 2, acknowledgedVersion: 0, pending: first.pending });
    expect(second.latest.project.name).toBe('Renamed');
    await outbox.saveWorkspace(workspace_of(board('c1', 'Renamed', { viewport: { x: 5, y: 5, zoom: 2 } }), board('c2')), test_context());
    expect((await outbox.get('c1'))!.localVersion).toBe(2);
  });

  it('with an id to enable outside the projects stores nothing, records the failure and makes drain throw', async () => {
    await expect(outbox.saveWorkspace(workspace_of(board('c1')), test_context(), ['c9'])).rejects.toThrow('Save this canvas before enabling sync');
    expect(await stored_workspace()).toBeUndefined();
    expect(await stored_records()).toEqual([]);
    const drained = outbox.drain();
    await expect(drained).rejects.toThrow('A local cloud snapshot was not saved; save it again before continuing');
    await expect(drained).rejects.toMatchObject({ cause: new Error('Save this canvas before enabling sync') });
    await expect(outbox.adopt(board('c5'), 'rev-1', test_context())).rejects.toThrow('Save local changes before downloading a remote canvas');
    await expect(outbox.resolveConflict(board('c5'), 'rev-1', test_context())).rejects.toThrow('Save local changes before resolving a conflict');
    // A later save of the same key clears it.
    await outbox.saveWorkspace(workspace_of(board('c1')), test_context());
    await expect(outbox.drain()).resolves.toBeUndefined();
  });

  it('refuses an id to enable that breaks the identifier rule before queueing', async () => {
    await expect(outbox.saveWorkspace(workspace_of(board('c1')), test_context(), ['a b'])).rejects.toThrow('Invalid cloud canvas');
    expect(outbox.saveFailures.size).toBe(0);
  });

  it('enables from the stored workspace, and fails without one', async () => {
    await expect(outbox.enableCanvas(CANVAS, test_context())).rejects.toThrow('Invalid workspace');
    expect(outbox.saveFailures.size).toBe(0);
    await outbox.saveWorkspace(workspace_of(board(CANVAS)), test_context());
    const record = await outbox.enableCanvas(CANVAS, test_context());
    expect(record).toMatchObject({ canvasId: CANVAS, localVersion: 1, acknowledgedVersion: 0, baseRevision: null, blocked: null });
    expect(record.pending?.mutationId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('remembers a failed saveAndEnqueue per canvas until it succeeds', async () => {
    await enabled('c1');
    await expect(outbox.saveAndEnqueue('c1', board('c2'))).rejects.toThrow('A different local canvas is already linked to this cloud canvas');
    await expect(outbox.drain()).rejects.toThrow('A local cloud snapshot was not saved');
    const saved = await outbox.saveAndEnqueue('c1', board('c1', 'Next'));
    expect(saved.localVersion).toBe(2);
    await expect(outbox.drain()).resolves.toBeUndefined();
    const fresh = await outbox.saveAndEnqueue('c3', board('c3'), 'rev-7');
    expect(fresh).toMatchObject({ localVersion: 1, baseRevision: 'rev-7', pending: { baseRevision: 'rev-7' } });
  });

  it('runs saves in call order and goes on after a failed one', async () => {
    const order: string[] = [];
    const first = outbox.saveWorkspace(workspace_of(board('c1', 'one')), test_context()).then(() => order.push('one'));
    const failed = outbox.saveWorkspace({ broken: true } as never, test_context()).catch(() => order.push('failed'));
    const third = outbox.saveWorkspace(workspace_of(board('c1', 'three')), test_context()).then(() => order.push('three'));
    await Promise.all([first, failed, third]);
    expect(order).toEqual(['one', 'failed', 'three']);
    expect(((await stored_workspace()) as any).projects[0].name).toBe('three');
  });
});

describe('acknowledge, block and resume', () => {
  it('answers a repeated acknowledgement unchanged and refuses one with another revision', async () => {
    const record = await enabled();
    const mutation = record.pending!.mutationId;
    const synced = await outbox.acknowledge(CANVAS, mutation, 'rev-1', test_context());
    await expect(outbox.acknowledge(CANVAS, mutation, 'rev-1', test_context())).resolves.toEqual(synced);
    await expect(outbox.acknowledge(CANVAS, mutation, 'rev-2', test_context())).rejects.toThrow('Conflicting result for the same mutation');
    await expect(outbox.block(CANVAS, mutation, 'error', test_context())).rejects.toThrow('Stale mutation failure');
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ['ack of a canvas without a record', () => outbox.acknowledge('c9', 'm1', 'rev-1', test_context()), 'Cloud canvas is not linked'],
    ['ack with a bad mutation id', () => outbox.acknowledge(CANVAS, 'm 1', 'rev-1', test_context()), 'Invalid cloud mutation'],
    ['ack with a quote in the revision', () => outbox.acknowledge(CANVAS, 'm1', 'rev"1', test_context()), 'Invalid cloud revision'],
    ['ack of another mutation', () => outbox.acknowledge(CANVAS, 'm1', 'rev-1', test_context()), 'Stale mutation acknowledgement'],
    ['block of another mutation', () => outbox.block(CANVAS, 'm1', 'error', test_context()), 'Stale mutation failure'],
    ['block of a canvas without a record', () => outbox.block('c9', 'm1', 'error', test_context()), 'Stale mutation failure'],
    ['block with an unknown reason', async () => outbox.block(CANVAS, (await outbox.get(CANVAS))!.pending!.mutationId, 'paused' as never, test_context()), 'Invalid persisted outbox failure'],
    ['resume of a canvas without a record', () => outbox.resume('c9', 'error'), 'Cloud canvas is not linked'],
    ['resume of an unblocked canvas', () => outbox.resume(CANVAS, 'needs_login'), 'This canvas requires a different recovery action'],
  ])('refuses %s', async (_name, call, text) => {
    await enabled();
    const before = await stored_records();
    await expect(call()).rejects.toThrow(text);
    expect(await stored_records()).toEqual(before);
  });

  it('resumes a canvas blocked by "error" with "error", and keeps a conflict through ack and block', async () => {
    const record = await enabled();
    const mutation = record.pending!.mutationId;
    await outbox.block(CANVAS, mutation, 'error', test_context());
    await expect(outbox.resume(CANVAS, 'needs_login')).rejects.toThrow('This canvas requires a different recovery action');
    expect(await outbox.resume(CANVAS, 'error')).toMatchObject({ blocked: null, pending: record.pending });
    await outbox.block(CANVAS, mutation, 'conflict', test_context());
    expect((await outbox.block(CANVAS, mutation, 'error', test_context())).blocked).toBe('conflict');
    await expect(outbox.acknowledge(CANVAS, mutation, 'rev-1', test_context())).rejects.toThrow(
      'Resolve the conflict explicitly before acknowledging this canvas',
    );
  });
});

describe('a context that ends', () => {
  it.each<[string, () => AbortSignal, unknown]>([
    ['with a reason', () => AbortSignal.abort(new Error('Cancelled: view closed')), new Error('Cancelled: view closed')],
    ['without a reason', reasonless_aborted_signal, new Error('Outbox write cancelled')],
  ])('aborted before the change %s rejects and writes nothing', async (_name, signal, error) => {
    const record = await enabled();
    await expect(outbox.block(CANVAS, record.pending!.mutationId, 'error', test_context({ signal: signal() }))).rejects.toEqual(error);
    expect((await outbox.get(CANVAS))!.blocked).toBeNull();
  });

  it('aborted during the change rolls it back with the signal’s reason', async () => {
    const record = await enabled();
    const controller = new AbortController();
    const call = outbox.block(CANVAS, record.pending!.mutationId, 'error', test_context({ signal: controller.signal }));
    controller.abort(new Error('stopped'));
    await expect(call).rejects.toThrow('stopped');
    expect((await outbox.get(CANVAS))!.blocked).toBeNull();
  });

  it('aborted inside a save’s transaction rolls back the document and the records', async () => {
    await enabled(CANVAS, 'before');
    const controller = new AbortController();
    // The save asserts once before its transaction and once per record inside it.
    const context = test_context({ signal: controller.signal, onAssert: (count) => count === 2 && controller.abort(new Error('gone')) });
    await expect(outbox.saveWorkspace(workspace_of(board(CANVAS, 'after')), context)).rejects.toThrow('gone');
    expect(((await stored_workspace()) as any).projects[0].name).toBe('before');
    expect((await outbox.get(CANVAS))!.latest.project.name).toBe('before');
  });

  it('no longer current after the change fails the call although the change stands', async () => {
    const record = await enabled();
    const context = test_context({ onAssert: (count) => {
      if (count === 2) throw new Error('Cancelled: account session changed');
    } });
    await expect(outbox.block(CANVAS, record.pending!.mutationId, 'error', context)).rejects.toThrow('Cancelled: account session changed');
    expect((await outbox.get(CANVAS))!.blocked).toBe('error');
  });
});

describe('adopting a server canvas', () => {
  it('into an account without a workspace stores a new one with the canvas alone', async () => {
    const workspace = await outbox.adopt(board('s1'), 'rev-1', test_context());
    expect(workspace).toEqual({ schemaVersion: 3, activeProjectId: 's1', projects: [board('s1')] });
    expect(await stored_workspace()).toEqual(workspace);
    expect(await outbox.get('s1')).toMatchObject({ localVersion: 1, acknowledgedVersion: 1, baseRevision: 'rev-1', pending: null });
  });

  it('refuses a canvas with a pending mutation, and moves an adopted one to the end', async () => {
    await enabled('c1');
    await expect(outbox.adopt(board('c1', 'server'), 'rev-1', test_context())).rejects.toThrow('conflict_pending');
    await outbox.saveWorkspace({ schemaVersion: 4, activeProjectId: 'c2', projects: [board('c2'), board('c3')] }, test_context());
    const workspace = await outbox.adopt(board('c2', 'server'), 'rev-1', test_context());
    expect(workspace.projects.map((p) => [p.id, p.name])).toEqual([['c3', 'Board'], ['c2', 'server']]);
    expect(workspace).toMatchObject({ schemaVersion: 4, activeProjectId: 'c2' });
  });

  it.each([
    { name: 'by default the open canvas stays', placement: {}, active: 'c3', ids: ['c3', 'd1', 's1'] },
    { name: 'to open: it becomes the open canvas', placement: { open: true }, active: 's1', ids: ['c3', 'd1', 's1'] },
    { name: 'with a canvas giving way: that one goes', placement: { open: true, without: 'd1' }, active: 's1', ids: ['c3', 's1'] },
    { name: 'giving way the open canvas: the adopted one opens', placement: { without: 'c3' }, active: 's1', ids: ['d1', 's1'] },
  ])('placed in the same write: $name', async ({ placement, active, ids }) => {
    await outbox.saveWorkspace({ schemaVersion: 3, activeProjectId: 'c3', projects: [board('c3'), board('d1')] }, test_context());
    const workspace = await outbox.adopt(board('s1', 'server'), 'rev-1', test_context(), placement);
    expect(workspace.activeProjectId).toBe(active);
    expect(workspace.projects.map((p) => p.id)).toEqual(ids);
    expect(await stored_workspace()).toEqual(workspace);
  });

  it('describes the canvas as it was handed over, not as the caller changed it while queued', async () => {
    const project = board('s1', 'as sent');
    const adopted = outbox.adopt(project, 'rev-1', test_context());
    (project as { name: string }).name = 'changed after';
    expect((await adopted).projects[0]!.name).toBe('as sent');
    expect((await outbox.get('s1'))!.latest.project.name).toBe('as sent');
  });
});

describe('marking a canvas live', () => {
  const snapshot = async () => ({ workspace: await stored_workspace(), records: await stored_records(), bindings: await outbox.liveBindings() });

  it('waits for queued saves, then swaps the record for the binding in one transaction', async () => {
    const record = await enabled(CANVAS, 'v1');
    // Queued before: its record changes land first, and the mark-live sees them.
    void outbox.saveWorkspace(workspace_of(board(CANVAS, 'v2'), board('c2')), test_context());
    await outbox.markLive(workspace_of(board(CANVAS, 'live'), board('c2')), CANVAS, 'on:3:rev-1', record.pending!.mutationId, test_context());
    expect(await snapshot()).toEqual({
      workspace: workspace_of(board(CANVAS, 'live'), board('c2')),
      records: [],
      bindings: { [CANVAS]: 'on:3:rev-1' },
    });
    await outbox.markLive(workspace_of(board(CANVAS, 'live'), board('c2')), 'c2', 'rev-2', null, test_context());
    await outbox.markLive(workspace_of(board(CANVAS, 'live'), board('c2')), CANVAS, 'off:3:rev-1', null, test_context());
    expect(await outbox.liveBindings()).toEqual({ [CANVAS]: 'off:3:rev-1', c2: 'rev-2' });
  });

  it.each([
    ['a stale pending mutation', (_: string): string | null => '7d2e8f1a-4b5c-4d6e-9f0a-1b2c3d4e5f6a', {}, 'Canvas changed during migration'],
    ['no mutation while one is pending', (_: string): string | null => null, {}, 'Canvas changed during migration'],
    ['a workspace without the canvas', (id: string): string | null => id, { workspace: workspace_of(board('c2')) }, 'Missing live canvas'],
    ['an invalid binding', (id: string): string | null => id, { binding: 'on:1:a b' }, 'Invalid cloud revision'],
    ['a binding of 129 characters', (id: string): string | null => id, { binding: 'r'.repeat(129) }, 'Invalid cloud revision'],
    ['an aborted context', (id: string): string | null => id, { signal: reasonless_aborted_signal() }, 'Canvas changed during migration'],
  ] as const)('refuses %s and changes nothing', async (_name, mutation, change, message) => {
    const record = await enabled(CANVAS, 'v1');
    const before = await snapshot();
    const options = change as { workspace?: ReturnType<typeof workspace_of>; binding?: string; signal?: AbortSignal };
    const context = test_context(options.signal ? { signal: options.signal } : {});
    const call = outbox.markLive(options.workspace ?? workspace_of(board(CANVAS, 'live')), CANVAS, options.binding ?? 'rev-1', mutation(record.pending!.mutationId), context);
    await expect(call).rejects.toThrow(message);
    expect(await snapshot()).toEqual(before);
  });

  it('reads only the live entries of the state store', async () => {
    await enabled(CANVAS);
    await raw(['state'], 'readwrite', (t) => void t.objectStore('state').put('x', 'livf:zz'));
    expect(await outbox.liveBindings()).toEqual({});
  });
});

describe('resolving a conflict', () => {
  it('keeps the local version as a copy named within 600 bytes', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: new Date('2026-03-01T12:00:00.000Z') });
    const name = '画'.repeat(250);
    const conflicted = await in_conflict(name);
    const workspace = await outbox.resolveConflict(board(CANVAS, 'server'), 'rev-9', test_context());
    vi.useRealTimers();
    const [server, copy] = workspace.projects;
    expect(server).toEqual(board(CANVAS, 'server'));
    expect(copy).toMatchObject({ name: `${'画'.repeat(195)} (local copy)`, createdAt: '2026-03-01T12:00:00.000Z', updatedAt: '2026-03-01T12:00:00.000Z' });
    expect(workspace.activeProjectId).toBe(CANVAS);
    expect(await outbox.get(CANVAS)).toMatchObject({ localVersion: 1, acknowledgedVersion: 1, baseRevision: 'rev-9', pending: null, blocked: null });
    const copyRecord = (await outbox.get(copy!.id))!;
    expect(copyRecord).toMatchObject({ localVersion: 1, acknowledgedVersion: 0, baseRevision: null, blocked: null, lastAcknowledgement: null });
    expect(copyRecord.pending).toMatchObject({ canvasId: copy!.id, localVersion: 1, baseRevision: null });
    expect(copyRecord.pending!.mutationId).not.toBe(conflicted.pending!.mutationId);
  });

  it('drops a local version that holds nothing of the user’s: no copy, no record, nothing pending', async () => {
    await in_conflict('Welcome');
    const before = (await outbox.list()).length;
    const workspace = await outbox.resolveConflict(board(CANVAS, 'server'), 'rev-9', test_context(), false);
    expect(workspace.projects).toEqual([board(CANVAS, 'server')]);
    expect(workspace.activeProjectId).toBe(CANVAS);
    expect(await stored_workspace()).toEqual(workspace);
    expect(await outbox.get(CANVAS)).toMatchObject({ baseRevision: 'rev-9', pending: null, blocked: null });
    expect(await outbox.list()).toHaveLength(before);
  });

  it('refuses a canvas blocked by "remote_deleted"', async () => {
    const record = await enabled();
    await outbox.block(CANVAS, record.pending!.mutationId, 'remote_deleted', test_context());
    await expect(outbox.resolveConflict(board(CANVAS, 'server'), 'rev-9', test_context())).rejects.toThrow(
      'Only a confirmed conflict can be resolved',
    );
  });

  it.each<[string, (record: Record<string, any>) => Record<string, any> | null]>([
    ['another pending mutation', (r) => ({ ...r, pending: { ...r.pending, mutationId: crypto.randomUUID() } })],
    ['another version', (r) => ({ ...r, localVersion: 2 })],
    ['another fingerprint', (r) => ({ ...r, latest: { ...r.latest, contentFingerprint: 'a'.repeat(64) } })],
    ['no longer blocked by "conflict"', (r) => ({ ...r, blocked: 'error' })],
    ['gone to live collaboration', () => null],
  ])('fails with "Conflict changed before resolution" and writes nothing when the record has %s', async (_name, change) => {
    const record = await in_conflict();
    const next = change(structuredClone(record) as Record<string, any>);
    const read = outbox.get.bind(outbox);
    // The change lands between the first read of the record and the resolution's transaction.
    vi.spyOn(outbox, 'get').mockImplementation(async (id) => {
      const seen = await read(id);
      await raw(['canvases'], 'readwrite', (t) => void (next ? t.objectStore('canvases').put(next) : t.objectStore('canvases').delete(CANVAS)));
      return seen;
    });
    const workspace = await stored_workspace();
    await expect(outbox.resolveConflict(board(CANVAS, 'server'), 'rev-9', test_context())).rejects.toThrow('Conflict changed before resolution');
    expect(await stored_workspace()).toEqual(workspace);
    expect(await stored_records()).toEqual(next ? [next] : []);
  });
});

describe('closing', () => {
  it('answers the same promise twice, then every method refuses', async () => {
    const first = outbox.close();
    expect(outbox.close()).toBe(first);
    await first;
    const closed = 'The cloud outbox is closing or closed';
    await expect(outbox.saveWorkspace(workspace_of(board('c1')))).rejects.toThrow(closed);
    await expect(outbox.enableCanvas('c1', test_context())).rejects.toThrow(closed);
    await expect(outbox.saveAndEnqueue('c1', board('c1'))).rejects.toThrow(closed);
    await expect(outbox.acknowledge('c1', 'm1', 'r', test_context())).rejects.toThrow(closed);
    await expect(outbox.block('c1', 'm1', 'error', test_context())).rejects.toThrow(closed);
    await expect(outbox.resume('c1', 'error')).rejects.toThrow(closed);
    await expect(outbox.adopt(board('c1'), 'r', test_context())).rejects.toThrow(closed);
    await expect(outbox.resolveConflict(board('c1'), 'r', test_context())).rejects.toThrow(closed);
  });

  it('waits for queued saves, and stays usable when its drain fails', async () => {
    const save = outbox.saveWorkspace(workspace_of(board('c1')), test_context(), ['c1']);
    await outbox.close();
    await save;
    outbox = await WebOutbox.open(ACCOUNT, factory);
    await expect(outbox.saveAndEnqueue('c1', board('c2'))).rejects.toThrow('A different local canvas');
    await expect(outbox.close()).rejects.toThrow('A local cloud snapshot was not saved');
    expect(outbox.accepting).toBe(true);
    await outbox.saveAndEnqueue('c1', board('c1', 'again'));
    await expect(outbox.close()).resolves.toBeUndefined();
  });
});
