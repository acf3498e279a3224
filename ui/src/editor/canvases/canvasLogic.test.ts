import { describe, expect, it, vi } from 'vitest';
import { IDLE_POLL_MS, IDLE_WAIT_LIMIT_MS, ROW_GONE, runCanvasBatch, selectionAfterBatch, showsBatchResult } from './canvasBatch';
import { deleteCanvasWithCheckpoint } from './canvasDeletion';
import { cleanCanvasName, renameCanvas } from './canvasNames';
import { row } from './canvasRowFixtures';
import { recorderStep } from './shortcutRecorder';
import { StartOpener, startListKnown, startOpenStep, type StartOpenInputs } from './startOpen';
import type { Project, Workspace } from '../../model/types';

function project(id: string, name = id): Project {
  return { id, name, createdAt: 't0', updatedAt: 't0', viewport: { x: 0, y: 0, zoom: 1 }, items: [] } as Project;
}
function workspace(ids: string[], active = ids[0] ?? ''): Workspace {
  return { schemaVersion: 2, activeProjectId: active, projects: ids.map((id) => project(id)) };
}

describe('canvas names', () => {
  it.each([
    ['  Moodboard  ', 'Moodboard'],
    ['   ', null],
    ['', null],
    ['x'.repeat(90), 'x'.repeat(80)],
  ])('%j becomes %j', (raw, expected) => expect(cleanCanvasName(raw)).toBe(expected));

  it('renames with the trimmed name and a new updatedAt, and refuses spaces only', () => {
    const before = workspace(['a', 'b']);
    const after = renameCanvas(before, 'b', '  New  ', 't1');
    expect(after?.projects[1]).toMatchObject({ name: 'New', updatedAt: 't1' });
    expect(after?.projects[0]).toBe(before.projects[0]);
    expect(renameCanvas(before, 'b', '   ', 't1')).toBeNull();
    expect(renameCanvas(before, 'gone', 'New', 't1')).toBeNull();
  });
});

describe('opening a canvas at start', () => {
  const ready: StartOpenInputs = { signedIn: true, listKnown: true, busy: false, workspaceReady: true, cloudActive: false, cloudRowIds: ['second', 'first'] };

  it.each([
    ['the first cloud row in the stored order', ready, { kind: 'open', rowId: 'second' }],
    ['waits while signed out', { ...ready, signedIn: false }, { kind: 'wait' }],
    ['waits while busy', { ...ready, busy: true }, { kind: 'wait' }],
    ['waits while the workspace loads', { ...ready, workspaceReady: false }, { kind: 'wait' }],
    ['waits until the list is known', { ...ready, listKnown: false }, { kind: 'wait' }],
    ['ends when a cloud canvas is active', { ...ready, cloudActive: true }, { kind: 'end' }],
    ['ends without cloud rows', { ...ready, cloudRowIds: [] }, { kind: 'end' }],
  ] as const)('%s', (_, inputs, expected) => expect(startOpenStep(inputs)).toEqual(expected));

  const SESSION = { accountId: 'a', expiresAt: 1 };
  const QUOTA = { liveCanvasLimit: null, liveCanvasCount: 1 };
  it.each([
    ['the quota arrived', { quota: QUOTA, online: true, reachable: true, session: SESSION }, true],
    ['offline with a known account', { quota: null, online: false, reachable: true, session: SESSION }, true],
    ['the service out of reach on a working network', { quota: null, online: true, reachable: false, session: SESSION }, true],
    ['the service out of reach without an account', { quota: null, online: true, reachable: false, session: null }, false],
    ['online and reachable, the quota still on its way', { quota: null, online: true, reachable: true, session: SESSION }, false],
  ] as const)('the list is known: %s → %s', (_, state, known) => expect(startListKnown(state)).toBe(known));

  it('gives up after three attempts that did not open the canvas', async () => {
    const open = vi.fn().mockResolvedValueOnce(false).mockRejectedValueOnce(new Error('net')).mockResolvedValue(false);
    const opener = new StartOpener(open);
    for (let i = 0; i < 5; i += 1) await opener.evaluate(ready);
    expect(open).toHaveBeenCalledTimes(3);
    expect(opener.done).toBe(true);
  });

  it('stops at the first key or pointer press and opens nothing afterwards', async () => {
    const open = vi.fn().mockResolvedValue(false);
    const opener = new StartOpener(open);
    opener.evaluate({ ...ready, busy: true });
    opener.stop();
    expect(opener.evaluate(ready)).toBeNull();
    expect(open).not.toHaveBeenCalled();
  });

  it('ends after one successful opening', async () => {
    const open = vi.fn().mockResolvedValue(true);
    const opener = new StartOpener(open);
    await opener.evaluate(ready);
    expect(opener.evaluate(ready)).toBeNull();
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe('canvas batch', () => {
  const rows = new Map([row('a'), row('b'), row('c')].map((r) => [r.id, r]));

  it('stopped after the first row: one success, two not started, only failures stay selected', async () => {
    let abort = false;
    const progress: string[] = [];
    const result = await runCanvasBatch({
      action: 'delete',
      ids: ['a', 'b', 'c'],
      latestRow: (id) => rows.get(id),
      run: async () => {
        abort = true;
      },
      isIdle: () => true,
      aborted: () => abort,
      onProgress: (p) => progress.push(`${p.index}/${p.total} ${p.name}`),
    });
    expect(result).toMatchObject({ succeeded: ['a'], failed: [], notStarted: ['b', 'c'] });
    expect(progress).toEqual(['1/3 a']);
    expect(showsBatchResult(result)).toBe(true);
    expect([...selectionAfterBatch(result)]).toEqual([]);
  });

  it('goes on past a failure and a row that left the list; the failed rows stay selected', async () => {
    const result = await runCanvasBatch({
      action: 'export',
      ids: ['a', 'gone', 'c'],
      latestRow: (id) => rows.get(id),
      run: async (r) => {
        if (r.id === 'a') throw new Error('Command export_project not found');
      },
      isIdle: () => true,
      aborted: () => false,
      onProgress: () => undefined,
      nameOf: () => 'Old name',
    });
    expect(result.succeeded).toEqual(['c']);
    expect(result.failed).toEqual([
      { id: 'a', name: 'a', reason: 'Command export_project not found' },
      { id: 'gone', name: 'Old name', reason: ROW_GONE },
    ]);
    expect([...selectionAfterBatch(result)]).toEqual(['a', 'gone']);
  });

  it('polls every 100 ms for idleness and stops waiting after 20 s', async () => {
    let clock = 0;
    const sleeps: number[] = [];
    const run = vi.fn().mockResolvedValue(undefined);
    await runCanvasBatch({
      action: 'delete',
      ids: ['a'],
      latestRow: (id) => rows.get(id),
      run,
      isIdle: () => false,
      aborted: () => false,
      onProgress: () => undefined,
      now: () => clock,
      sleep: async (ms) => {
        sleeps.push(ms);
        clock += ms;
      },
    });
    expect(new Set(sleeps)).toEqual(new Set([IDLE_POLL_MS]));
    expect(clock).toBe(IDLE_WAIT_LIMIT_MS);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it('a single successful row shows no result panel', () => {
    expect(showsBatchResult({ action: 'export', total: 1, succeeded: ['a'], failed: [], notStarted: [] })).toBe(false);
  });
});

describe('deleting a canvas with a recovery point', () => {
  function harness(initial: Workspace, checkpoint: (w: Workspace) => Promise<void>) {
    let current = initial;
    const calls: string[] = [];
    const deps = {
      current: () => current,
      change: (update: Workspace | ((w: Workspace) => Workspace)) => {
        calls.push('change');
        current = typeof update === 'function' ? update(current) : update;
      },
      flush: async () => void calls.push('flush'),
      checkpoint: async (w: Workspace) => {
        calls.push('checkpoint');
        await checkpoint(w);
      },
      newDefaultCanvas: () => project('fresh', 'Canvas'),
    };
    return { deps, calls, now: () => current };
  }

  it('flushes, stores the checkpoint of the whole workspace, removes, flushes', async () => {
    const seen: Workspace[] = [];
    const h = harness(workspace(['a', 'b'], 'b'), async (w) => void seen.push(w));
    await deleteCanvasWithCheckpoint('b', h.deps);
    expect(h.calls).toEqual(['flush', 'checkpoint', 'change', 'flush']);
    expect(seen[0]?.projects.map((p) => p.id)).toEqual(['a', 'b']);
    expect(h.now()).toMatchObject({ activeProjectId: 'a', projects: [{ id: 'a' }] });
  });

  it('leaves one new default canvas, active, when the only canvas goes', async () => {
    const h = harness(workspace(['only']), async () => undefined);
    await deleteCanvasWithCheckpoint('only', h.deps);
    expect(h.now()).toMatchObject({ activeProjectId: 'fresh', projects: [{ id: 'fresh' }] });
  });

  it('keeps the active canvas when another one goes', async () => {
    const h = harness(workspace(['a', 'b'], 'b'), async () => undefined);
    await deleteCanvasWithCheckpoint('a', h.deps);
    expect(h.now().activeProjectId).toBe('b');
  });

  it('stops with nothing removed when the checkpoint fails', async () => {
    const h = harness(workspace(['a', 'b']), async () => {
      throw new Error('备份不可用。');
    });
    const before = h.now();
    await expect(deleteCanvasWithCheckpoint('a', h.deps)).rejects.toThrow('备份不可用。');
    expect(h.calls).toEqual(['flush', 'checkpoint']);
    expect(h.now()).toBe(before);
  });
});

describe('shortcut recorder', () => {
  const key = (code: string, extra: Partial<KeyboardEventInit & { repeat: boolean; isComposing: boolean }> = {}) => ({
    key: extra.key ?? code.replace(/^Key/, '').toLowerCase(),
    code,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...extra,
  });

  it.each([
    ['Ctrl+Z conflicts', key('KeyZ', { ctrlKey: true }), { kind: 'conflict' }],
    ['Ctrl alone keeps recording', key('ControlLeft', { key: 'Control', ctrlKey: true }), { kind: 'keep' }],
    ['Shift alone keeps recording', key('ShiftLeft', { key: 'Shift', shiftKey: true }), { kind: 'keep' }],
    ['an allowed combination is stored', key('KeyK', { ctrlKey: true, shiftKey: true }), { kind: 'store', shortcut: 'Mod+Shift+KeyK' }],
    ['an auto-repeat is ignored', key('KeyK', { ctrlKey: true, repeat: true }), { kind: 'ignore' }],
    ['text composition is ignored', key('KeyK', { ctrlKey: true, isComposing: true }), { kind: 'ignore' }],
    ['Tab leaves', key('Tab', { key: 'Tab' }), { kind: 'leave' }],
    ['Escape cancels', key('Escape', { key: 'Escape' }), { kind: 'cancel' }],
  ] as const)('%s', (_, event, expected) => expect(recorderStep(event)).toEqual(expected));

  it('ignores AltGr', () => {
    expect(recorderStep({ ...key('KeyQ', { ctrlKey: true, altKey: true }), getModifierState: (k) => k === 'AltGraph' })).toEqual({ kind: 'ignore' });
  });
});
