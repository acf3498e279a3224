import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { createProject } from '../model/canvasFactory';
import { box, testEnv } from '../model/testing/canvasFixtures';
import type { Workspace } from '../model/types';
import { emergencyJournalKey, readEmergencyJournal } from './emergencyJournal';
import {
  addBox,
  doc,
  fakeStorage,
  itemIds,
  largeProject,
  moveItem,
  panBy,
  project,
  quotaStore,
  rig,
  settle,
  type Rig,
} from './workspaceController.fixtures';
import { isViewportOnlyChange, JOURNAL_DELAY_MS, JOURNAL_STEP_MS } from './workspaceController';

const LOCAL_KEY = emergencyJournalKey('local');
const CLOUD_SCOPE = 'account:production:account_5b7e1c1e-0c1f-4a55-9d1e-2f1a3b4c5d6e';

function entryIds(r: Rig, key = LOCAL_KEY): string[] | null {
  const text = r.journal.entries.get(key);
  return text === undefined ? null : itemIds(JSON.parse(text) as Workspace);
}

async function loaded(options: Parameters<typeof rig>[0] = {}): Promise<Rig> {
  const r = rig(options);
  await r.controller.start();
  await settle();
  return r;
}

// The local journal's document, in either form of the entry.
function journalled(journal: Rig['journal']): Workspace | null {
  const entry = readEmergencyJournal(journal, 'local');
  return entry.kind === 'document' ? entry.document : null;
}

function snapshot(r: Rig) {
  return r.controller.getSnapshot();
}

beforeEach(() => {
  vi.useFakeTimers();
  set_ui_language('zh-CN');
});

afterEach(() => {
  vi.useRealTimers();
});

describe('edits, the journal and the background save', () => {
  it('writes the journal once 200 ms after the first of a burst and saves once 500 ms after the last', async () => {
    const r = await loaded();
    for (let n = 0; n < 10; n++) {
      snapshot(r).change(addBox(`b${n}`));
      await settle(10);
    }
    expect(snapshot(r).status).toBe('saving');
    await settle(100);
    expect(r.journal.writes).toEqual([LOCAL_KEY]);
    expect(entryIds(r)).toEqual(['a', 'b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'b8', 'b9']);
    expect(r.storage.saved).toHaveLength(0);
    // The last edit was at 90 ms.
    await settle(389);
    expect(r.storage.saved).toHaveLength(0);
    await settle(1);
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b0', 'b1', 'b2', 'b3', 'b4', 'b5', 'b6', 'b7', 'b8', 'b9']]);
    expect(r.journal.writes).toHaveLength(1);
    expect(r.journal.entries.has(LOCAL_KEY)).toBe(false);
    expect(snapshot(r)).toMatchObject({ status: 'saved', revision: 10, savedRevision: 10 });
  });

  it('keeps the entry through a failed save and removes it when the retry saves', async () => {
    const r = await loaded();
    r.storage.failures.push('disk I/O error');
    snapshot(r).change(addBox('b'));
    await settle(500);
    expect(snapshot(r)).toMatchObject({ status: 'error', saveError: 'disk I/O error' });
    expect(entryIds(r)).toEqual(['a', 'b']);
    // The retry ticks every 5 s from the start.
    await settle(4499);
    expect(r.storage.saved).toHaveLength(0);
    await settle(1);
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    expect(r.journal.entries.has(LOCAL_KEY)).toBe(false);
    expect(snapshot(r)).toMatchObject({ status: 'saved', saveError: '' });
  });

  it('saves one after another, each the document of the moment it was asked for', async () => {
    const r = await loaded();
    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    await settle(500);
    snapshot(r).change(addBox('c'));
    await settle(500);
    expect(r.storage.pending.map((p) => itemIds(p.document))).toEqual([['a', 'b']]);
    r.storage.pending.shift()!.resolve();
    await settle();
    expect(snapshot(r)).toMatchObject({ savedRevision: 1, status: 'saving' });
    expect(r.storage.pending.map((p) => itemIds(p.document))).toEqual([['a', 'b', 'c']]);
    r.storage.pending.shift()!.resolve();
    await settle();
    expect(snapshot(r)).toMatchObject({ savedRevision: 2, status: 'saved' });
  });

  it('tells a save being written from one waiting for its delay', async () => {
    const r = await loaded();
    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    expect(snapshot(r)).toMatchObject({ status: 'saving', writing: false });
    await settle(499);
    expect(snapshot(r).writing).toBe(false);
    await settle(1);
    expect(snapshot(r)).toMatchObject({ status: 'saving', writing: true });
    // A change while it is written waits for a delay of its own, and the write goes on.
    snapshot(r).change(addBox('c'));
    expect(snapshot(r)).toMatchObject({ status: 'saving', writing: true });
    r.storage.pending.shift()!.resolve();
    await settle();
    expect(snapshot(r)).toMatchObject({ status: 'saving', writing: false, savedRevision: 1 });
    await settle(500);
    r.storage.pending.shift()!.reject(new Error('disk full'));
    await settle();
    expect(snapshot(r)).toMatchObject({ status: 'error', writing: false });
  });

  it('marks a pan unsaved and saves it, but never writes the journal for it', async () => {
    const r = await loaded();
    snapshot(r).change(panBy(10));
    await settle(300);
    snapshot(r).change(panBy(10));
    r.controller.writeJournalAfterInput();
    expect(snapshot(r).status).toBe('saving');
    await settle(499);
    expect(r.storage.saved).toHaveLength(0);
    await settle(1);
    expect(r.storage.saved[0]?.projects[0]?.viewport.x).toBe(20);
    expect(r.journal.writes).toEqual([]);

    // A content edit still goes to the journal, at pointer-up at once.
    snapshot(r).change(addBox('b'));
    snapshot(r).change(panBy(5));
    r.controller.writeJournalAfterInput();
    expect(entryIds(r)).toEqual(['a', 'b']);
    r.controller.writeJournalAfterInput();
    expect(r.journal.writes).toHaveLength(1);
  });

  it('tells a view move from a content change by identity alone', () => {
    const items = [box('a', 0, 0)];
    const before = doc(project('p1', items), project('p2'));
    const moved = (changes: Partial<Workspace>, canvas: number, patch: Record<string, unknown>) => {
      const projects = before.projects.map((p, i) => (i === canvas ? { ...p, ...patch } : p));
      return { ...before, projects, ...changes };
    };
    const cases: [string, Workspace, boolean][] = [
      ['same document', before, true],
      ['active canvas panned', moved({}, 0, { viewport: { x: 4, y: 0, zoom: 1 } }), true],
      ['active canvas zoomed, items copied', moved({}, 0, { viewport: { x: 0, y: 0, zoom: 2 }, items: [...items] }), false],
      ['other canvas panned', moved({}, 1, { viewport: { x: 4, y: 0, zoom: 1 } }), false],
      ['renamed', moved({}, 0, { name: 'x' }), false],
      ['touched', moved({}, 0, { updatedAt: 'later' }), false],
      ['other canvas made active', { ...before, activeProjectId: 'p2' }, false],
      ['canvas added', { ...before, projects: [...before.projects, project('p3')] }, false],
      ['member added', moved({}, 0, { extra: 1 }), false],
    ];
    for (const [name, after, expected] of cases) expect(isViewportOnlyChange(before, after), name).toBe(expected);
  });

  it('tells when an edit had to be cut to the limits', async () => {
    const r = await loaded();
    const fitted = vi.fn();
    r.controller.onContentFitted.current = fitted;
    snapshot(r).change(addBox('b'));
    expect(fitted).not.toHaveBeenCalled();
    snapshot(r).change((w) => ({
      ...w,
      projects: w.projects.map((p) => ({ ...p, items: [...p.items, box('long', 0, 0, 10, 10, { title: 'x'.repeat(2001) })] })),
    }));
    expect(fitted).toHaveBeenCalledTimes(1);
    expect(r.controller.current.current?.projects[0]?.items.at(-1)?.title).toHaveLength(2000);
  });
});

describe('live edits', () => {
  it('queues a failed live edit, drops remote edits meanwhile and replays it before the next save', async () => {
    const r = await loaded();
    const recorded: string[][] = [];
    let fail = true;
    r.controller.onLocalChange.current = (_before, after) => {
      recorded.push(itemIds(after));
      return fail ? Promise.reject(new Error('live channel closed')) : Promise.resolve();
    };
    snapshot(r).change(addBox('b'));
    await settle();
    expect(snapshot(r)).toMatchObject({ status: 'error', saveError: 'live channel closed' });
    expect(entryIds(r)).toEqual(['a', 'b']);

    snapshot(r).change(addBox('remote'), 'remote');
    expect(itemIds(r.controller.current.current)).toEqual(['a', 'b']);

    fail = false;
    await settle(500);
    expect(recorded).toEqual([['a', 'b'], ['a', 'b']]);
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    snapshot(r).change(addBox('remote'), 'remote');
    expect(itemIds(r.controller.current.current)).toEqual(['a', 'b', 'remote']);
  });

  it('fails the save when the failed edit cannot be replayed', async () => {
    const r = await loaded();
    r.controller.onLocalChange.current = () => Promise.reject(new Error('gone'));
    snapshot(r).change(addBox('b'));
    await settle();
    r.controller.onLocalChange.current = () => undefined;
    await expect(r.controller.flush()).rejects.toThrow('Live edit journal is unavailable');
    expect(r.storage.saved).toHaveLength(0);
    expect(snapshot(r).saveError).toBe('Live edit journal is unavailable');
  });

  it('saves only after a pending live edit has settled', async () => {
    const r = await loaded();
    let finish!: () => void;
    r.controller.onLocalChange.current = () => new Promise<void>((resolve) => (finish = resolve));
    snapshot(r).change(addBox('b'));
    await settle(600);
    expect(r.storage.saved).toHaveLength(0);
    finish();
    await settle();
    expect(r.storage.saved).toHaveLength(1);
  });
});

describe('scope checks around a save', () => {
  it('refuses a save asked in one scope when the bridge is in another by then', async () => {
    const r = await loaded();
    snapshot(r).change(addBox('b'));
    r.storage.scope = CLOUD_SCOPE;
    await expect(r.controller.flush()).rejects.toThrow('Workspace scope changed before saving.');
    expect(r.storage.saved).toHaveLength(0);
  });

  it('fails a save that finishes after a switch and leaves savedRevision as it was', async () => {
    const r = await loaded();
    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    const flushed = r.controller.flush();
    await settle();
    r.storage.scope = CLOUD_SCOPE;
    r.storage.pending.shift()!.resolve();
    await expect(flushed).rejects.toThrow('Workspace scope changed while saving.');
    expect(snapshot(r)).toMatchObject({ savedRevision: 0, revision: 1, status: 'error' });
    expect(entryIds(r)).toEqual(['a', 'b']);
  });
});

describe('a drag on a large canvas', () => {
  const position = (workspace: Workspace | null | undefined) =>
    workspace?.projects[0]?.items.find((item) => item.id === 'big-10');

  it('keeps the journal within 200 ms of the pointer, writing only changed parts, and a reload recovers the drop', async () => {
    const journal = quotaStore();
    const storage = fakeStorage(doc(largeProject('big')));
    const r = await loaded({ journal, storage });
    storage.hold = true; // the save never lands: the page dies with the drag unsaved
    journal.writes.length = 0;
    for (let step = 1; step <= 30; step++) {
      r.controller.change(moveItem('big', 'big-10', step * 3, step * 2));
      await settle(16);
      // What a crash now would leave: a position at most 200 ms old (none before 200 ms).
      if (step % 10 === 0) expect(position(journalled(journal))?.x ?? 0).toBeGreaterThanOrEqual((step - 200 / 16) * 3);
    }
    r.controller.writeJournalAfterInput(); // the pointer-up
    // Two timer writes and the pointer-up: the first puts every part in (the load's save
    // removed the entry), the others one changed part and the entry.
    const first = journal.writes.indexOf(LOCAL_KEY);
    expect(first).toBeGreaterThan(5);
    expect(journal.writes.slice(first + 1)).toEqual([expect.any(String), LOCAL_KEY, expect.any(String), LOCAL_KEY]);

    const reloaded = await loaded({ journal, storage: fakeStorage(doc(largeProject('big'))) });
    expect(snapshot(reloaded).recovered).toBe(true);
    expect(position(snapshot(reloaded).workspace)).toMatchObject({ x: 90, y: 60 });
  });
});

describe('a drop of a selection moved by one transform', () => {
  // The board reports the drop after the window's pointer-up listener has run.
  const drop = (r: Rig, dx: number) => {
    r.controller.writeJournalAfterInput();
    r.controller.change((workspace) => ({
      ...workspace,
      projects: workspace.projects.map((p) => ({ ...p, items: p.items.map((item) => ({ ...item, x: item.x + dx })) })),
    }));
  };
  const xs = (workspace: Workspace | null | undefined) => workspace?.projects[0]?.items.map((item) => item.x);
  // Every look at the clock finds a step's time gone: one unit of journal work per task.
  const slowClock = () => {
    let now = 0;
    return () => (now += JOURNAL_STEP_MS);
  };

  it('is journalled in the tasks after the pointer-up, in steps, before the journal timer, and a reload recovers it', async () => {
    const journal = quotaStore();
    const storage = fakeStorage(doc(largeProject('big')));
    const r = await loaded({ journal, storage, clock: slowClock() });
    storage.hold = true;
    const start = xs(snapshot(r).workspace)!;
    drop(r, 7);
    const dropped = xs(snapshot(r).workspace);
    expect(dropped).toEqual(start.map((x) => x + 7));
    expect(journalled(journal)).toBeNull();

    const at = Date.now();
    let tasks = 0;
    while (journalled(journal) === null) {
      await vi.advanceTimersToNextTimerAsync();
      tasks += 1;
    }
    expect(tasks).toBeGreaterThan(5);
    expect(Date.now() - at).toBeLessThan(JOURNAL_DELAY_MS);
    expect(vi.getTimerCount()).toBe(2); // the journal timer is gone: the save timer and the retry remain
    expect(xs(journalled(journal))).toEqual(dropped);

    const reloaded = await loaded({ journal, storage: fakeStorage(doc(largeProject('big'))) });
    expect(snapshot(reloaded).recovered).toBe(true);
    expect(xs(snapshot(reloaded).workspace)).toEqual(dropped);
  });

  it('gives up a write in steps for a write at once, and journals an edit made during one after it', async () => {
    const journal = quotaStore();
    const storage = fakeStorage(doc(largeProject('big')));
    const r = await loaded({ journal, storage, clock: slowClock() });
    storage.hold = true;
    drop(r, 7);
    await vi.advanceTimersToNextTimerAsync();
    await vi.advanceTimersToNextTimerAsync();
    // A typed edit ends with a key-up: the copy is written in this task, whole.
    r.controller.change(moveItem('big', 'big-1', -9, -9));
    r.controller.writeJournalAfterInput();
    expect(journalled(journal)).toEqual(snapshot(r).workspace);
    await settle(100);
    // Nothing of the given-up write is left, and nothing writes the older drop over the copy.
    expect(journalled(journal)).toEqual(snapshot(r).workspace);
    const parts = [...journal.entries.keys()].filter((key) => key !== LOCAL_KEY);
    expect(parts.sort()).toEqual([...JSON.parse(journal.entries.get(LOCAL_KEY)!).plumweftJournalParts].sort());

    // A second drop while its write goes on, and a third change that reaches no input listener.
    drop(r, 5);
    await vi.advanceTimersToNextTimerAsync();
    drop(r, 1);
    r.controller.change(moveItem('big', 'big-0', -50, -50));
    await settle(JOURNAL_DELAY_MS);
    expect(journalled(journal)).toEqual(snapshot(r).workspace);
  });
});

describe('the first load', () => {
  it('shows a valid journal entry as recovered and saves it at once', async () => {
    const journal = quotaStore();
    journal.entries.set(LOCAL_KEY, JSON.stringify(doc(project('p1', [box('a', 0, 0), box('lost', 1, 1)]))));
    const r = await loaded({ journal });
    expect(snapshot(r)).toMatchObject({ recovered: true, status: 'saved', savedRevision: 1 });
    expect(itemIds(snapshot(r).workspace)).toEqual(['a', 'lost']);
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'lost']]);
    expect(journal.entries.has(LOCAL_KEY)).toBe(false);
    r.controller.dismissRecovery();
    expect(snapshot(r).recovered).toBe(false);
  });

  // What a tab finds when another tab handed the editing over: the other tab saved and removed
  // its entry, but this tab's localStorage has not heard of the removal yet.
  it.each([
    ['only where the view stands', doc(project('p1', [box('a', 0, 0)], { viewport: { x: 40, y: -8, zoom: 2 } })), false],
    ['an item storage lacks', doc(project('p1', [box('a', 0, 0), box('lost', 1, 1)])), true],
    ['a moved item', doc(project('p1', [box('a', 3, 0)])), true],
  ])('takes a journal entry that differs from storage %s as recovered: %s', async (_name, entry, recovered) => {
    const journal = quotaStore();
    journal.entries.set(LOCAL_KEY, JSON.stringify(entry));
    const r = await loaded({ journal });
    expect(snapshot(r).recovered).toBe(recovered);
    expect(snapshot(r).workspace).toEqual(recovered ? entry : doc());
    expect(r.storage.saved).toHaveLength(recovered ? 1 : 0);
    expect(journal.entries.has(LOCAL_KEY)).toBe(false);
  });

  it.each([
    ['not JSON', '{"schemaVersion":'],
    ['not a workspace', JSON.stringify({ schemaVersion: 2, projects: [] })],
  ])('ignores an entry that is %s', async (_name, text) => {
    const journal = quotaStore();
    journal.entries.set(LOCAL_KEY, text);
    const r = await loaded({ journal });
    expect(snapshot(r)).toMatchObject({ recovered: false, revision: 0 });
    expect(itemIds(snapshot(r).workspace)).toEqual(['a']);
    expect(r.storage.saved).toHaveLength(0);
  });

  it('starts a new workspace when nothing is stored and saves it at once', async () => {
    const r = await loaded({ storage: fakeStorage(null) });
    expect(snapshot(r).workspace?.projects).toHaveLength(1);
    expect(r.storage.saved).toEqual([snapshot(r).workspace]);
  });

  it('reads only the entry of its own scope', async () => {
    const journal = quotaStore();
    journal.entries.set(LOCAL_KEY, JSON.stringify(doc(project('p1', [box('local-only', 0, 0)]))));
    const storage = fakeStorage();
    storage.scope = CLOUD_SCOPE;
    const r = await loaded({ journal, storage });
    expect(itemIds(snapshot(r).workspace)).toEqual(['a']);
    expect(snapshot(r).scopeKey).toBe(CLOUD_SCOPE);
  });

  it('shows a failed load as loadError and saves nothing', async () => {
    const storage = fakeStorage();
    storage.loadWorkspaceData = () => Promise.reject(new Error('画布数据格式不正确，已停止加载以保护原始数据。'));
    const r = await loaded({ storage });
    expect(snapshot(r)).toMatchObject({ workspace: null, ready: false, loadError: '画布数据格式不正确，已停止加载以保护原始数据。' });
    snapshot(r).change(addBox('b'));
    await r.controller.flush();
    expect(storage.saved).toHaveLength(0);
  });

  it('refuses a load that crossed a scope change', async () => {
    const storage = fakeStorage();
    const load = storage.loadWorkspaceData;
    storage.loadWorkspaceData = async () => {
      const result = await load();
      storage.scope = CLOUD_SCOPE;
      return result;
    };
    const r = await loaded({ storage });
    expect(snapshot(r)).toMatchObject({ workspace: null, loadError: 'Workspace scope changed while loading.' });
  });

  it('drops a load that answers after the controller was taken down', async () => {
    const storage = fakeStorage(null);
    let answer!: (value: Awaited<ReturnType<typeof storage.loadWorkspaceData>>) => void;
    storage.loadWorkspaceData = () => new Promise((resolve) => (answer = resolve));
    const r = rig({ storage });
    const started = r.controller.start();
    r.controller.dispose();
    answer(storage.load);
    await started;
    await settle();
    expect(snapshot(r).workspace).toBeNull();
    expect(storage.saved).toHaveLength(0);
  });
});

// What happens to the journal entry after a failed write and after a successful save: an
// entry is the only copy of its revision while that revision is above what storage holds.
describe('keeping or removing the journal entry', () => {
  type Expectation = { entry: string[] | null };
  const rows: { name: string; run(r: Rig): Promise<void>; expected: Expectation }[] = [
    {
      name: 'failed write, entry newer than storage: kept',
      async run(r) {
        r.storage.failures.push('disk I/O error');
        snapshot(r).change(addBox('b'));
        await settle(500);
        r.journal.limit = 0;
        snapshot(r).change(addBox('c'));
        await settle(200);
      },
      expected: { entry: ['a', 'b'] },
    },
    {
      name: 'failed write, entry no newer than storage: removed',
      async run(r) {
        snapshot(r).change(addBox('b'));
        await settle(200);
        r.journal.refused = true;
        await settle(300);
        r.journal.refused = false;
        expect(snapshot(r).savedRevision).toBe(1);
        r.journal.limit = 0;
        snapshot(r).change(addBox('c'));
        await settle(200);
      },
      expected: { entry: null },
    },
    {
      name: 'save of an older revision than the entry: kept',
      async run(r) {
        r.storage.hold = true;
        snapshot(r).change(addBox('b'));
        await settle(500);
        snapshot(r).change(addBox('c'));
        await settle(200);
        r.storage.pending.shift()!.resolve();
        await settle();
        expect(snapshot(r)).toMatchObject({ savedRevision: 1, status: 'saving' });
      },
      expected: { entry: ['a', 'b', 'c'] },
    },
    {
      name: 'save reaching the entry while newer edits failed to reach the journal: removed',
      async run(r) {
        r.storage.hold = true;
        snapshot(r).change(addBox('b'));
        await settle(200);
        await settle(300);
        r.journal.limit = 0;
        snapshot(r).change(addBox('c'));
        await settle(200);
        expect(entryIds(r)).toEqual(['a', 'b']);
        r.storage.pending.shift()!.resolve();
        await settle();
      },
      expected: { entry: null },
    },
    {
      name: 'entry replayed at load, its save failing, a later write failing: kept',
      async run(r) {
        r.journal.limit = 0;
        snapshot(r).change(addBox('c'));
        await settle(200);
      },
      expected: { entry: ['a', 'recovered'] },
    },
  ];

  it.each(rows)('$name', async ({ name, run, expected }) => {
    const journal = quotaStore();
    const storage = fakeStorage();
    if (name.startsWith('entry replayed')) {
      journal.entries.set(LOCAL_KEY, JSON.stringify(doc(project('p1', [box('a', 0, 0), box('recovered', 1, 1)]))));
      storage.failures.push('disk I/O error');
    }
    const r = await loaded({ journal, storage });
    await run(r);
    expect(entryIds(r)).toEqual(expected.entry);
  });

  it('works on without a journal when every localStorage call throws', async () => {
    const journal = quotaStore();
    journal.refused = true;
    const r = await loaded({ journal });
    snapshot(r).change(addBox('b'));
    r.controller.writeJournalAfterInput();
    await settle(500);
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    expect(snapshot(r).status).toBe('saved');
  });
});

describe('flush', () => {
  it('writes the journal, then saves until nothing is unsaved, taking edits made meanwhile', async () => {
    const r = await loaded();
    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    const flushed = r.controller.flush();
    expect(entryIds(r)).toEqual(['a', 'b']);
    await settle();
    snapshot(r).change(addBox('c'));
    r.storage.pending.shift()!.resolve();
    await settle();
    r.storage.pending.shift()!.resolve();
    await flushed;
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b'], ['a', 'b', 'c']]);
    expect(snapshot(r)).toMatchObject({ revision: 2, savedRevision: 2 });
  });

  it('takes down with a journal write and the save that was still waiting', async () => {
    const r = await loaded();
    snapshot(r).change(addBox('b'));
    r.controller.dispose();
    expect(entryIds(r)).toEqual(['a', 'b']);
    await settle();
    expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
    await settle(10_000);
    expect(r.storage.saved).toHaveLength(1);
  });
});

describe('closing and quitting', () => {
  it('runs the action after a successful flush without asking', async () => {
    const r = await loaded();
    snapshot(r).change(addBox('b'));
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(r.storage.saved).toHaveLength(1);
    expect(action).toHaveBeenCalledTimes(1);
    expect(r.showMessage).not.toHaveBeenCalled();
  });

  it.each([
    ['返回', 'cancel' as const, 0],
    ['仍然关闭', 'ok' as const, 1],
  ])('asks once while saves fail; "%s"', async (_label, answer, actions) => {
    const r = await loaded({ answer });
    r.storage.failures.push(...Array(10).fill('disk I/O error'));
    snapshot(r).change(addBox('b'));
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(r.showMessage).toHaveBeenCalledTimes(1);
    expect(r.showMessage).toHaveBeenCalledWith(
      '最近的修改暂时无法写入本地数据库，已暂存到应急日志，下次启动时会自动恢复。',
      { title: '保存失败', kind: 'warning', buttons: { ok: '仍然关闭', cancel: '返回' } },
    );
    expect(action).toHaveBeenCalledTimes(actions);
    expect(entryIds(r)).toEqual(['a', 'b']);
  });

  it('does not close when the journal cannot hold the current edits, even with an older entry', async () => {
    const r = await loaded({ answer: 'ok' });
    r.storage.failures.push(...Array(10).fill('disk I/O error'));
    snapshot(r).change(addBox('b'));
    await settle(200);
    r.journal.limit = 0;
    snapshot(r).change(addBox('c'));
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(action).not.toHaveBeenCalled();
    expect(r.showMessage).toHaveBeenCalledTimes(1);
    expect(r.showMessage.mock.calls[0]?.[1]).toEqual({ title: '保存失败', kind: 'error' });
    expect(r.showMessage.mock.calls[0]?.[0]).toMatch(/^最近的修改无法保存，也无法暂存到应急日志/);
    expect(entryIds(r)).toEqual(['a', 'b']);
  });

  it('after "仍然关闭" still refuses when the journal fills before the action', async () => {
    const r = await loaded();
    r.storage.failures.push(...Array(10).fill('disk I/O error'));
    r.showMessage.mockImplementation(async (_m, options) => {
      if (!options.buttons) return null;
      snapshot(r).change(addBox('late'));
      r.journal.limit = 0;
      return 'ok';
    });
    snapshot(r).change(addBox('b'));
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(action).not.toHaveBeenCalled();
    expect(r.showMessage.mock.calls.map((call) => call[1].kind)).toEqual(['warning', 'error']);
  });

  it('ends silently when closing is not allowed or the scope moved during the flush', async () => {
    const r = await loaded();
    r.controller.canClose.current = () => false;
    const action = vi.fn();
    await r.controller.guardedClose(action);
    r.controller.canClose.current = () => true;

    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    const closing = r.controller.guardedClose(action);
    await settle();
    r.storage.scope = CLOUD_SCOPE;
    r.storage.pending.shift()!.resolve();
    await closing;
    expect(action).not.toHaveBeenCalled();
    expect(r.showMessage).not.toHaveBeenCalled();
  });

  it('ignores a second request while one runs', async () => {
    const r = await loaded();
    r.storage.hold = true;
    snapshot(r).change(addBox('b'));
    const action = vi.fn();
    const first = r.controller.guardedClose(action);
    await r.controller.guardedClose(action);
    await settle();
    r.storage.pending.shift()!.resolve();
    await first;
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('can quit while the first load has not answered or has failed', async () => {
    const storage = fakeStorage();
    storage.loadWorkspaceData = () => Promise.reject(new Error('boom'));
    const r = await loaded({ storage });
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(action).toHaveBeenCalledTimes(1);
  });
});

describe('moving to another scope', () => {
  function switchTo(r: Rig, workspace: Workspace | null, scope = CLOUD_SCOPE) {
    return async () => {
      r.storage.scope = scope;
      return { workspace, assetsDir: '', recovered: false, backupAvailable: false };
    };
  }

  it('leaves exactly the extra canvas when the new scope holds one untouched default canvas', async () => {
    const env = testEnv('n');
    const r = await loaded();
    const fresh = { schemaVersion: 2 as const, activeProjectId: 'n-1', projects: [createProject(undefined, env)] };
    const extra = project('extra', [box('e', 0, 0)]);
    const oldChange = snapshot(r).change;
    await r.controller.transitionScope(switchTo(r, fresh), undefined, () => extra);
    expect(snapshot(r).workspace).toEqual({ schemaVersion: 2, activeProjectId: 'extra', projects: [extra] });
    expect(snapshot(r)).toMatchObject({ generation: 1, switching: false, scopeKey: CLOUD_SCOPE, savedRevision: 1 });
    expect(r.storage.saved.at(-1)?.projects.map((p) => p.id)).toEqual(['extra']);

    oldChange(addBox('stale'));
    expect(itemIds(r.controller.current.current)).toEqual(['e']);
    snapshot(r).change(addBox('new'));
    expect(itemIds(r.controller.current.current)).toEqual(['e', 'new']);
  });

  it('appends the extra canvas beside touched ones and activates a preferred canvas', async () => {
    const r = await loaded();
    const stored = doc(project('c1'), project('c2'));
    await r.controller.transitionScope(switchTo(r, stored), undefined, () => project('extra'));
    expect(snapshot(r).workspace?.projects.map((p) => p.id)).toEqual(['c1', 'c2', 'extra']);
    expect(snapshot(r).workspace?.activeProjectId).toBe('extra');

    await r.controller.transitionScope(switchTo(r, stored, 'local'), 'c2');
    expect(snapshot(r).workspace?.activeProjectId).toBe('c2');
    expect(r.storage.saved.at(-1)?.activeProjectId).toBe('c2');
    expect(snapshot(r).generation).toBe(2);
  });

  it('saves at once a document the loader changed on its way in, and only that one', async () => {
    const r = await loaded();
    const stored = doc(project('c1'), project('c2'));
    const before = r.storage.saved.length;
    await r.controller.transitionScope(switchTo(r, stored));
    expect(r.storage.saved.length).toBe(before);
    const trimmed = doc(project('c2'));
    await r.controller.transitionScope(async () => ({ ...(await switchTo(r, trimmed)()), changed: true }));
    expect(r.storage.saved.at(-1)?.projects.map((p) => p.id)).toEqual(['c2']);
    expect(snapshot(r)).toMatchObject({ status: 'saved', savedRevision: 1 });
  });

  it('flushes first, replays the new scope\'s journal entry, and ignores edits while switching', async () => {
    const r = await loaded();
    r.journal.entries.set(emergencyJournalKey(CLOUD_SCOPE), JSON.stringify(doc(project('p1', [box('cloud-lost', 0, 0)]))));
    snapshot(r).change(addBox('b'));
    let during: string[] = [];
    await r.controller.transitionScope(async () => {
      expect(r.storage.saved.map(itemIds)).toEqual([['a', 'b']]);
      snapshot(r).change(addBox('ignored'));
      during = itemIds(r.controller.current.current);
      return switchTo(r, doc())();
    });
    expect(during).toEqual(['a', 'b']);
    expect(snapshot(r)).toMatchObject({ recovered: true, savedRevision: 1 });
    expect(itemIds(r.storage.saved.at(-1))).toEqual(['cloud-lost']);
    expect(r.journal.entries.has(emergencyJournalKey(CLOUD_SCOPE))).toBe(false);
  });

  it('refuses a second change and one before the first load', async () => {
    const early = rig();
    await expect(early.controller.transitionScope(async () => early.storage.load)).rejects.toThrow(
      'The workspace is not ready to change accounts.',
    );
    const r = await loaded();
    let finish!: () => void;
    const first = r.controller.transitionScope(async () => {
      await new Promise<void>((resolve) => (finish = resolve));
      return switchTo(r, doc())();
    });
    await expect(r.controller.transitionScope(async () => r.storage.load)).rejects.toThrow(
      'A workspace change is already in progress.',
    );
    await settle();
    finish();
    await first;
  });

  it('goes back to its document when the switcher fails in the old scope', async () => {
    const r = await loaded();
    await expect(r.controller.transitionScope(() => Promise.reject(new Error('Sign in first')))).rejects.toThrow('Sign in first');
    expect(snapshot(r)).toMatchObject({ ready: true, switching: false, generation: 0, loadError: '' });
    snapshot(r).change(addBox('b'));
    expect(itemIds(snapshot(r).workspace)).toEqual(['a', 'b']);
  });

  it('drops its document when the new scope cannot be loaded, and can still close', async () => {
    const r = await loaded();
    r.storage.preloadAssetUrls = async () => {
      r.storage.scope = 'local';
    };
    await expect(r.controller.transitionScope(switchTo(r, doc()))).rejects.toThrow('Workspace scope changed while loading.');
    expect(snapshot(r)).toMatchObject({ workspace: null, ready: false, loadError: 'Workspace scope changed while loading.' });
    const action = vi.fn();
    await r.controller.guardedClose(action);
    expect(action).toHaveBeenCalledTimes(1);
  });

  it('keeps the adopted document and journals it when its first save fails', async () => {
    const r = await loaded();
    r.storage.failures.push('disk I/O error');
    await expect(r.controller.transitionScope(switchTo(r, doc()), undefined, () => project('extra'))).rejects.toThrow(
      'disk I/O error',
    );
    expect(snapshot(r)).toMatchObject({ ready: true, status: 'error', generation: 1 });
    expect(snapshot(r).workspace?.activeProjectId).toBe('extra');
    const entry = JSON.parse(r.journal.entries.get(emergencyJournalKey(CLOUD_SCOPE)) ?? 'null') as Workspace;
    expect(entry.activeProjectId).toBe('extra');
  });
});
