// @vitest-environment node
import { IDBFactory, IDBObjectStore as FakeObjectStore } from 'fake-indexeddb';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LIVE_DATABASE, LiveJournal, move_rotated_shared_journal, read_live_journal_summary, seed_live_journal } from './journal';
import { make_live_mutation } from './ops';
import { LIVE_CANVAS, canvas, card } from './testing/liveFixtures';

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';
let factory: IDBFactory;
let journal: LiveJournal;

beforeEach(() => {
  factory = new IDBFactory();
  journal = new LiveJournal([ACCOUNT, LIVE_CANVAS], factory);
});
afterEach(() => {
  journal.close();
  vi.restoreAllMocks();
});

function raw(store: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = factory.open(LIVE_DATABASE, 1);
    request.onerror = () => reject(request.error);
    request.onsuccess = () => {
      const db = request.result;
      const get = db.transaction(store).objectStore(store).get([ACCOUNT, LIVE_CANVAS]);
      get.onsuccess = () => {
        db.close();
        resolve(get.result);
      };
    };
  });
}


describe('the journal record', () => {
  it('reads a missing record as empty, and every change raises the version by one', async () => {
    expect(await journal.read()).toEqual({ seq: 0, assets: [], drafts: [] });
    const first = await journal.change((record) => {
      record.seq = 3;
      record.canonical = canvas([card('a')]);
    });
    expect(first.version).toBe(1);
    const second = await journal.change((record) => ({ ...record, seq: 4 }));
    expect(second.version).toBe(2);
    journal.close();
    const reopened = new LiveJournal([ACCOUNT, LIVE_CANVAS], factory);
    expect(await reopened.read()).toEqual({ seq: 4, assets: [], drafts: [], canonical: canvas([card('a')]), version: 2, canvasVersion: 1 });
    expect(await new LiveJournal([ACCOUNT, 'another canvas'], factory).read()).toEqual({ seq: 0, assets: [], drafts: [] });
    reopened.close();
  });

  it('keeps the canvas apart, written only when it changes', async () => {
    await journal.change((record) => {
      record.canonical = canvas([card('a')]);
      record.assets = [{ localAssetId: 'l.png', assetId: 'u', bytes: 1 }];
    });
    const stored = await raw('canonical');
    expect(stored).toEqual({ canonical: canvas([card('a')]), assets: [{ localAssetId: 'l.png', assetId: 'u', bytes: 1 }] });
    expect(await raw('canvases')).toEqual({ seq: 0, drafts: [], version: 1, canvasVersion: 1 });

    // An edit: only the drafts' part is written again.
    const put = vi.spyOn(FakeObjectStore.prototype, 'put');
    await journal.change((record) => {
      record.drafts = [...record.drafts, { ...make_live_mutation(record.canonical!, [{ type: 'rename', name: 'N' }]), observedSeq: 0 }];
    });
    expect(put).toHaveBeenCalledTimes(1);
    expect((await journal.read()).drafts).toHaveLength(1);

    // Without the canvas: the record comes without it, and a change of it is refused.
    const get = vi.spyOn(FakeObjectStore.prototype, 'get');
    const light = await journal.change((record) => {
      expect(record.canonical).toBeUndefined();
      record.seq = 1;
    }, { canvas: false });
    expect(get).toHaveBeenCalledTimes(1);
    expect(light).toMatchObject({ seq: 1, version: 3, canvasVersion: 1 });
    await expect(journal.change((record) => {
      record.canonical = canvas([]);
    }, { canvas: false })).rejects.toThrow('This journal change may not touch the canvas');
    expect(await journal.read()).toMatchObject({ seq: 1, version: 3, canonical: canvas([card('a')]) });
  });

  it('takes the canvas from a record it answered before while the stored one is the same, and reads it again once another tab changed it', async () => {
    const known = await journal.change((record) => {
      record.seq = 2;
      record.canonical = canvas([card('a')]);
    });
    const other = new LiveJournal([ACCOUNT, LIVE_CANVAS], factory);
    await other.change((record) => {
      record.drafts = [{ ...make_live_mutation(known.canonical!, [{ type: 'rename', name: 'N' }]), observedSeq: 2 }];
    }, { canvas: false });

    const canvasReads = vi.spyOn(FakeObjectStore.prototype, 'get');
    const read = await journal.read(known);
    expect(canvasReads).toHaveBeenCalledTimes(1);
    expect(read.canonical).toBe(known.canonical);
    expect(read).toMatchObject({ seq: 2, version: 2, drafts: [{ ops: [{ type: 'rename', name: 'N' }] }] });

    const replaced = await other.change((record) => {
      record.canonical = canvas([card('b')]);
    });
    for (const fresh of [await journal.read(known), await journal.change((record) => void (record.seq = 3), { known })]) {
      expect(fresh.canonical).toEqual(replaced.canonical);
    }
    const current = await journal.read();
    canvasReads.mockClear();
    const kept = await journal.change((record) => void (record.seq = 4), { known: current });
    expect(canvasReads).toHaveBeenCalledTimes(1);
    expect(await new LiveJournal([ACCOUNT, LIVE_CANVAS], factory).read()).toEqual(kept);
    other.close();
  });

  it('reads the canvas again when the record was made anew below the known version', async () => {
    await journal.change((record) => void (record.canonical = canvas([card('old')])));
    const known = await journal.read();
    const later = await journal.change((record) => void (record.seq = 1), { canvas: false });
    expect(later).toMatchObject({ version: 2, canvasVersion: 1 });
    // Removed and written again from scratch (as a journal moved away and back): version 1
    // again, with a canvas of version 1 that is another.
    const db = await new Promise<IDBDatabase>((resolve) => {
      const request = factory.open(LIVE_DATABASE, 1);
      request.onsuccess = () => resolve(request.result);
    });
    await new Promise((resolve) => {
      const transaction = db.transaction(['canvases', 'canonical'], 'readwrite');
      transaction.objectStore('canvases').put({ seq: 0, drafts: [], version: 1, canvasVersion: 1 }, [ACCOUNT, LIVE_CANVAS]);
      transaction.objectStore('canonical').put({ canonical: canvas([card('new')]), assets: [] }, [ACCOUNT, LIVE_CANVAS]);
      transaction.oncomplete = resolve;
    });
    db.close();
    expect((await journal.read({ ...known, version: 2 })).canonical).toEqual(canvas([card('new')]));
  });

  it.each([
    ['a throw of the change', () => {
      throw new Error('no such thing');
    }, 'no such thing'],
    ['a value the store cannot hold', (record: { seq: number; recovery?: unknown }) => {
      record.seq = 9;
      record.recovery = { fn: () => 1 };
    }, /clone/i],
  ])('%s keeps the previous record', async (_name, fn, message) => {
    await journal.change((record) => {
      record.seq = 2;
    });
    await expect(journal.change(fn as never)).rejects.toThrow(message);
    expect(await journal.read()).toEqual({ seq: 2, assets: [], drafts: [], version: 1 });
  });

  it('refuses work once closed', async () => {
    journal.close();
    await expect(journal.read()).rejects.toThrow('Live journal closed');
  });
});

describe('seeding and the summary', () => {
  const snapshot = { seq: 7, generation: 2, manifest: { project: canvas([card('a')]), assets: [] } };

  it('resets drafts, block and recovery from a snapshot, with a local version as one draft', async () => {
    await journal.change((record) => {
      record.drafts = [{ ...make_live_mutation(canvas([]), [{ type: 'rename', name: 'old' }]) }];
      record.blocked = record.drafts[0]!.mutationId;
      record.blockedReason = 'permanent';
      record.recovery = canvas([]);
    });
    const local = canvas([card('a', { x: 5 })]);
    const seeded = await seed_live_journal(ACCOUNT, LIVE_CANVAS, snapshot, local, factory);
    expect(seeded).toMatchObject({ seq: 7, generation: 2, canonical: snapshot.manifest.project, assets: [], knownAssets: [] });
    expect(seeded).not.toHaveProperty('blocked');
    expect(seeded).not.toHaveProperty('recovery');
    expect(seeded.drafts).toHaveLength(1);
    expect(seeded.drafts[0]).toMatchObject({ observedSeq: 7, ops: [{ type: 'set', id: 'a', fields: { x: 5 } }] });

    expect(await read_live_journal_summary(ACCOUNT, LIVE_CANVAS, factory)).toEqual({ seq: 7, generation: 2, canonical: snapshot.manifest.project, draft: local });
    await seed_live_journal(ACCOUNT, LIVE_CANVAS, snapshot, snapshot.manifest.project, factory);
    expect(await read_live_journal_summary(ACCOUNT, LIVE_CANVAS, factory)).toEqual({ seq: 7, generation: 2, canonical: snapshot.manifest.project });
  });
});

describe('a rotated share link', () => {
  const OLD = 'o'.repeat(43);
  const NEW = 'n'.repeat(43);
  const viewer = 'account_viewer';
  const key = (token: string, who = viewer, id = LIVE_CANVAS): [string, string] => [`shared:${who}:${token}`, id];

  async function journal_at(at: [string, string], drafts: boolean): Promise<void> {
    const project = canvas([card('a')]);
    const entry = new LiveJournal(at, factory);
    await entry.change((record) => {
      record.seq = 3;
      record.canonical = project;
      record.drafts = drafts ? [{ ...make_live_mutation(project, [{ type: 'remove', id: 'a' }], 'm1'), observedSeq: 3 }] : [];
    });
    entry.close();
  }

  async function read_at(at: [string, string]) {
    const entry = new LiveJournal(at, factory);
    try {
      return await entry.read();
    } finally {
      entry.close();
    }
  }

  it('moves the unsent drafts under the old token to the new key, canvas and all', async () => {
    await journal_at(key(OLD), true);
    expect(await move_rotated_shared_journal(viewer, NEW, LIVE_CANVAS, factory)).toBe(true);
    const moved = await read_at(key(NEW));
    expect(moved.drafts.map((draft) => draft.mutationId)).toEqual(['m1']);
    expect(moved.canonical?.items.map((item) => item.id)).toEqual(['a']);
    expect((await read_at(key(OLD))).drafts).toEqual([]);
  });

  it.each([
    ['the new key already has a journal', async () => {
      await journal_at(key(OLD), true);
      await journal_at(key(NEW), false);
    }],
    ['the old journal has no drafts', () => journal_at(key(OLD), false)],
    ['the drafts belong to another viewer', () => journal_at(key(OLD, 'account_other'), true)],
    ['the drafts are of another canvas', () => journal_at(key(OLD, viewer, 'c0000000-0000-4000-8000-000000000077'), true)],
  ])('moves nothing when %s', async (_name, setUp) => {
    await setUp();
    expect(await move_rotated_shared_journal(viewer, NEW, LIVE_CANVAS, factory)).toBe(false);
  });
});
