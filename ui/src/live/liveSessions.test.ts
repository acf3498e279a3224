import { describe, expect, it } from 'vitest';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { Project, Workspace } from '../model/types';
import { LiveSessions, live_row_status, type LiveSessionLike } from './liveSessions';
import type { LiveSessionOptions, LiveStatus } from './session';
import { canvas, card } from './testing/liveFixtures';

const A = 'c0000000-0000-4000-8000-00000000000a';
const B = 'c0000000-0000-4000-8000-00000000000b';

interface Double extends LiveSessionLike {
  options: LiveSessionOptions;
  edits: [Project, Project][];
  stopped: boolean;
  retries: number;
}

function harness(fields: { rows?: ServerCanvasRow[] | null; open?: string | null; scope?: string } = {}) {
  const made: Double[] = [];
  const remote: [string, Project][] = [];
  const kept: [string, Project][] = [];
  let modeChanges = 0;
  const state = {
    rows: fields.rows === undefined ? null : fields.rows,
    open: 'open' in fields ? fields.open! : A,
    scope: fields.scope ?? 's1',
    recovered: null as string | null,
    local: new Map<string, Project>(),
    switching: false,
  };
  const sessions = new LiveSessions({
    accountId: () => 'acc',
    scopeKey: () => state.scope,
    openCanvasId: () => state.open,
    serverRows: () => state.rows,
    api: () => ({}) as never,
    applyRemote: (id, project, keep) => {
      if (state.switching) return false;
      remote.push([id, project]);
      if (keep) kept.push([id, keep]);
      return true;
    },
    recoveredLoad: () => state.recovered,
    localCanvas: (id) => state.local.get(id),
    modeChanged: () => (modeChanges += 1),
    redraw: () => undefined,
    createSession: (options) => {
      const double: Double = {
        options,
        edits: [],
        stopped: false,
        retries: 0,
        start: async () => undefined,
        edit: async (before, after) => void double.edits.push([before, after]),
        retry: () => void (double.retries += 1),
        stop: () => void (double.stopped = true),
        getRecovery: () => null,
        resolveConflict: async () => undefined,
      };
      made.push(double);
      return double;
    },
  });
  return { sessions, made, remote, kept, state, modeChanges: () => modeChanges };
}

describe('which canvases are bound', () => {
  it.each([
    ['no binding', new Map<string, string>(), null, false],
    ['a paused binding', new Map([[A, 'off:1:r1']]), null, false],
    ['a live binding before any rows are known', new Map([[A, 'r1']]), null, true],
    ['a live binding whose row is gone', new Map([[A, 'r1']]), [], false],
    ['a live binding whose room was paused', new Map([[A, 'r1']]), [{ canvasId: A, revision: 'r1', livePaused: true }], false],
    ['a room of another generation', new Map([[A, 'on:1:r1']]), [{ canvasId: A, revision: 'r1', live: true, generation: 2 }], false],
    ['a row of the binding generation', new Map([[A, 'on:2:r1']]), [{ canvasId: A, revision: 'r1', live: true, generation: 2 }], true],
    ['a row without a generation', new Map([[A, 'on:2:r1']]), [{ canvasId: A, revision: 'r1', live: true }], true],
  ])('%s', (_name, bindings, rows, bound) => {
    const { sessions } = harness({ rows: rows as ServerCanvasRow[] | null, open: null });
    sessions.adopt('s1', bindings);
    expect(sessions.isBound(A)).toBe(bound);
  });

  it('bindings read for another scope are not the open workspace bindings', () => {
    const { sessions, state } = harness({ open: null });
    sessions.adopt('s1', new Map([[A, 'r1']]));
    expect(sessions.bindingsKnown()).toBe(true);
    state.scope = 's2';
    expect(sessions.getBinding(A)).toBeNull();
    expect(sessions.isBound(A)).toBe(false);
    // Not "unbound" but not read yet: the automatic follow waits for them.
    expect(sessions.bindingsKnown()).toBe(false);
  });
});

describe('sessions', () => {
  it('the open canvas gets a session that holds the poll; others do not and end once synced', async () => {
    const { sessions, made, state } = harness();
    sessions.adopt('s1', new Map([[A, 'r1'], [B, 'on:0:r2']]));
    expect(made.map((double) => double.options.canvasId)).toEqual([A]);
    expect(made[0]!.options.baseRevision).toBe('r1');
    const before = canvas([card('x')], { id: B });
    const after = canvas([card('x', { x: 5 })], { id: B });
    await sessions.onLocalChange({ projects: [before] } as Workspace, { projects: [after] } as Workspace);
    const other = made[1]!;
    expect(other.edits).toEqual([[before, after]]);
    expect(other.options.watches!()).toBe(false);
    expect(made[0]!.options.watches!()).toBe(true);
    made[0]!.options.onStatus('synced');
    expect(made[0]!.stopped).toBe(false);
    other.options.onStatus('pending' as LiveStatus);
    expect(other.stopped).toBe(false);
    other.options.onStatus('synced');
    expect(other.stopped).toBe(true);
    expect(sessions.status(B)).toBeNull();
    // Opening a canvas whose session runs lets it take up its held poll.
    state.open = B;
    sessions.reconcile();
    expect(made.length).toBe(3);
    expect(made[2]!.retries).toBe(0);
    sessions.reconcile();
    expect(made[2]!.retries).toBe(1);
  });

  it('a canvas opened again takes up its poll at once, without waiting for the bindings to be read again', () => {
    const { sessions, made, state } = harness();
    sessions.adopt('s1', new Map([[A, 'r1'], [B, 'r2']]));
    const a = made[0]!;
    state.open = B;
    sessions.openChanged();
    expect(made.map((double) => double.options.canvasId)).toEqual([A, B]);
    // A stays synced and so keeps its session, which left its poll with the screen.
    expect(a.options.watches!()).toBe(false);
    state.open = A;
    sessions.openChanged();
    expect(a.retries).toBe(1);
    sessions.openChanged();
    expect(a.retries).toBe(1);
  });

  it('passes only changed canvases that are bound', async () => {
    const { sessions, made } = harness({ open: null });
    sessions.adopt('s1', new Map([[A, 'r1']]));
    const a = canvas([], { id: A });
    const b = canvas([], { id: B });
    expect(sessions.onLocalChange({ projects: [a, b] } as Workspace, { projects: [a, { ...b, name: 'x' }] } as Workspace)).toBeUndefined();
    expect(made).toEqual([]);
  });

  it('a project from an ended session or an unbound canvas changes nothing', () => {
    const { sessions, made, remote } = harness();
    sessions.adopt('s1', new Map([[A, 'r1']]));
    const first = made[0]!;
    first.options.onProject(canvas([], { id: A }));
    expect(remote.length).toBe(1);
    sessions.adopt('s1', new Map());
    expect(first.stopped).toBe(true);
    first.options.onProject(canvas([], { id: A }));
    expect(remote.length).toBe(1);
  });

  it('the online event retries every session; a mode change reloads the account data', () => {
    const h = harness();
    h.sessions.adopt('s1', new Map([[A, 'r1']]));
    h.sessions.retryAll();
    expect(h.made[0]!.retries).toBe(1);
    h.made[0]!.options.onModeChanged!();
    expect(h.modeChanges()).toBe(1);
  });
});

describe('the first project after a recovered load', () => {
  const local = canvas([card('x', { x: 40 })], { id: A, viewport: { x: 9, y: 9, zoom: 3 } });
  it.each([
    ['the room lacks this device’s work: kept once', 'load-1', canvas([card('x')], { id: A }), true],
    ['only the viewport and times differ: nothing kept', 'load-1', { ...local, viewport: { x: 0, y: 0, zoom: 1 }, updatedAt: 'later' }, false],
    ['a load that recovered nothing: nothing kept', null, canvas([card('x')], { id: A }), false],
  ] as const)('%s', (_name, recovered, incoming, keep) => {
    const h = harness();
    h.state.recovered = recovered;
    h.state.local.set(A, local);
    h.sessions.adopt('s1', new Map([[A, 'r1']]));
    const session = h.made[0]!;
    session.options.onProject(incoming);
    // Later projects of the same load replace the canvas alone.
    session.options.onProject(canvas([card('y')], { id: A }));
    expect(h.remote.length).toBe(2);
    expect(h.kept).toEqual(keep ? [[A, local]] : []);
  });

  it('compares again after the next recovered load, and not while the project could not be applied', () => {
    const h = harness();
    h.state.recovered = 'load-1';
    h.state.local.set(A, canvas([card('mine')], { id: A }));
    h.sessions.adopt('s1', new Map([[A, 'r1']]));
    const session = h.made[0]!;
    h.state.switching = true;
    session.options.onProject(canvas([], { id: A }));
    h.state.switching = false;
    session.options.onProject(canvas([], { id: A }));
    expect(h.kept.length).toBe(1);
    h.state.recovered = 'load-2';
    session.options.onProject(canvas([], { id: A }));
    expect(h.kept.length).toBe(2);
  });
});

describe('live_row_status', () => {
  it.each([
    ['save failed', 'synced', true, true, 'error'],
    ['conflict', 'conflict', true, false, 'conflict'],
    ['connecting online', 'connecting', true, false, 'queued'],
    ['pending online', 'pending', true, false, 'queued'],
    ['synced online', 'synced', true, false, 'live'],
    ['offline session', 'offline', true, false, 'offline'],
    ['error online', 'error', true, false, 'error'],
    ['synced while the browser is offline', 'synced', false, false, 'offline'],
    ['no session', null, true, false, null],
  ] as const)('%s', (_name, status, online, saveFailed, shown) => {
    expect(live_row_status(status, online, saveFailed)).toBe(shown);
  });
});
