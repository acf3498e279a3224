// One live session per live-bound canvas of the open workspace. The canvas on screen keeps
// its session and its held poll on the room; the sessions of other canvases send what they
// hold and end once synced. Local edits of bound canvases go to their sessions, and what a
// session receives replaces the canvas as a remote change.

import { useEffect, useRef, useState } from 'react';
import type { CanvasStatus } from '../cloud/sync/canvasStatus';
import type { ServerCanvasRow } from '../cloud/sync/watch';
import type { Project, Workspace } from '../model/types';
import { decode_live_binding, type LiveBinding } from './binding';
import { loose_equal } from './ops';
import type { LiveApi, LiveSessionOptions, LiveStatus } from './session';
import { LiveSession } from './session';

export interface LiveSessionLike {
  start(): Promise<void>;
  edit(before: Project, after: Project): Promise<void>;
  retry(): void;
  stop(): void;
  getRecovery(): Project | null;
  resolveConflict(choice: 'keep-local' | 'use-cloud'): Promise<void>;
}

export interface LiveSessionsDeps {
  accountId(): string | null;
  // The storage scope of the open workspace.
  scopeKey(): string;
  openCanvasId(): string | null;
  // The service's rows, or null before they are known.
  serverRows(): readonly ServerCanvasRow[] | null;
  api(canvasId: string): LiveApi;
  // Replaces the canvas by the project (keeping the viewport) as a remote change, with `keep`
  // appended as a recovery copy when given; false when the workspace is switching or no
  // longer holds the canvas.
  applyRemote(canvasId: string, project: Project, keep?: Project): boolean;
  // The open workspace's load, named, when it reported recovered data; null otherwise.
  recoveredLoad?(): string | null;
  // The canvas as the open workspace holds it.
  localCanvas?(canvasId: string): Project | undefined;
  // The room changed its mode: the main view reloads the account's cloud data.
  modeChanged(): void;
  redraw(): void;
  createSession?(options: LiveSessionOptions): LiveSessionLike;
}

interface Entry {
  session: LiveSessionLike;
  lifetime: AbortController;
  status: LiveStatus;
}

interface BindingsSnapshot {
  scope: string;
  ids: Map<string, LiveBinding>;
}

export class LiveSessions {
  private readonly entries = new Map<string, Entry>();
  private bindings: BindingsSnapshot | null = null;
  // Canvases whose first project after a recovered load was compared, by load.
  private readonly compared = new Set<string>();
  // The canvas on screen when the sessions were last reconciled.
  private lastOpen: string | null = null;

  constructor(private readonly deps: LiveSessionsDeps) {}

  // The bindings of a scope as the outbox holds them.
  adopt(scope: string, texts: ReadonlyMap<string, string>): void {
    const ids = new Map<string, LiveBinding>();
    for (const [id, text] of texts) ids.set(id, decode_live_binding(text));
    this.bindings = { scope, ids };
    this.reconcile();
  }

  // The bindings of the open workspace's scope were read: until then no canvas's binding is known.
  bindingsKnown(): boolean {
    return this.bindings !== null && this.bindings.scope === this.deps.scopeKey();
  }

  getBinding(id: string): LiveBinding | null {
    const snapshot = this.bindings;
    if (snapshot === null || snapshot.scope !== this.deps.scopeKey()) return null;
    return snapshot.ids.get(id) ?? null;
  }

  isBound(id: string): boolean {
    const binding = this.getBinding(id);
    if (binding === null || !binding.enabled) return false;
    const rows = this.deps.serverRows();
    if (rows === null) return true;
    const row = rows.find((candidate) => candidate.canvasId === id);
    if (!row || row.livePaused === true) return false;
    return row.generation === undefined || row.generation === null || row.generation === binding.generation;
  }

  status(id: string): LiveStatus | null {
    return this.entries.get(id)?.status ?? null;
  }

  session(id: string): LiveSessionLike | null {
    return this.entries.get(id)?.session ?? null;
  }

  ensure(id: string): LiveSessionLike | null {
    const existing = this.entries.get(id);
    if (existing) return existing.session;
    const accountId = this.deps.accountId();
    const binding = this.getBinding(id);
    if (accountId === null || binding === null || !this.isBound(id)) return null;
    const lifetime = new AbortController();
    const options: LiveSessionOptions = {
      accountId,
      canvasId: id,
      baseRevision: binding.revision,
      api: this.deps.api(id),
      watches: () => this.deps.openCanvasId() === id,
      onProject: (project) => {
        if (lifetime.signal.aborted || !this.isBound(id)) return;
        this.applyProject(id, project);
      },
      onModeChanged: () => {
        if (!lifetime.signal.aborted) this.deps.modeChanged();
      },
      onStatus: (status) => {
        const entry = this.entries.get(id);
        if (!entry || entry.lifetime !== lifetime) return;
        entry.status = status;
        this.deps.redraw();
        if (status === 'synced' && this.deps.openCanvasId() !== id) this.stop(id);
      },
    };
    const session = (this.deps.createSession ?? ((given) => new LiveSession(given)))(options);
    const entry: Entry = { session, lifetime, status: 'connecting' };
    this.entries.set(id, entry);
    session.start().catch(() => {
      if (this.entries.get(id) === entry) {
        entry.status = 'error';
        this.deps.redraw();
      }
    });
    return session;
  }

  // A recovered load may hold work of this device the room never got: the room's version
  // replaces it only with that work kept beside it, once per load.
  private applyProject(id: string, project: Project): void {
    const load = this.deps.recoveredLoad?.() ?? null;
    const key = load === null ? null : JSON.stringify([load, id]);
    if (key === null || this.compared.has(key)) {
      this.deps.applyRemote(id, project);
      return;
    }
    const local = this.deps.localCanvas?.(id);
    const differs = local !== undefined && !same_content(local, project);
    const applied = differs ? this.deps.applyRemote(id, project, local) : this.deps.applyRemote(id, project);
    if (applied) this.compared.add(key);
  }

  stop(id: string): void {
    const entry = this.entries.get(id);
    if (!entry) return;
    this.entries.delete(id);
    entry.lifetime.abort();
    entry.session.stop();
    this.deps.redraw();
  }

  // Another canvas came on screen: a session of its own that left its poll when the user
  // went elsewhere, or none at all, would show what the room held then for as long as the
  // rows stay as they are.
  openChanged(): void {
    if (this.deps.openCanvasId() !== this.lastOpen) this.reconcile();
  }

  // The open canvas gets its session; the others end once unbound.
  reconcile(): void {
    for (const id of [...this.entries.keys()]) if (!this.isBound(id)) this.stop(id);
    const open = this.deps.openCanvasId();
    this.lastOpen = open;
    if (open !== null && this.isBound(open)) {
      const had = this.entries.has(open);
      const session = this.ensure(open);
      // A session that ran without its held poll takes it up now.
      if (had) session?.retry();
    }
  }

  // Every changed canvas that is bound goes to its session; the promise settles once the
  // sessions hold the edits in their journals.
  onLocalChange(before: Workspace, after: Workspace): Promise<unknown> | undefined {
    const edits: Promise<unknown>[] = [];
    const earlier = new Map(before.projects.map((project) => [project.id, project]));
    for (const project of after.projects) {
      const old = earlier.get(project.id);
      if (!old || old === project || !this.isBound(project.id)) continue;
      const session = this.ensure(project.id);
      if (session) edits.push(session.edit(old, project));
    }
    return edits.length === 0 ? undefined : Promise.all(edits);
  }

  retryAll(): void {
    for (const entry of this.entries.values()) entry.session.retry();
  }

  dispose(): void {
    for (const id of [...this.entries.keys()]) this.stop(id);
    this.bindings = null;
  }
}

// The viewport is this device's and the times follow any save: neither is work to keep.
function same_content(a: Project, b: Project): boolean {
  return a.name === b.name && loose_equal(a.items, b.items);
}

// The canvas list's status of a live canvas's row.
export function live_row_status(status: LiveStatus | null, online: boolean, saveFailed: boolean): CanvasStatus | null {
  if (saveFailed) return 'error';
  if (status === null) return null;
  if (status === 'conflict') return 'conflict';
  if (!online) return 'offline';
  if (status === 'connecting' || status === 'pending') return 'queued';
  if (status === 'synced') return 'live';
  return status;
}

// The hook the main view mounts: one manager for the view's lifetime, redrawn on changes,
// every session retried when the browser is back online.
export function use_live_sessions(deps: Omit<LiveSessionsDeps, 'redraw'>): LiveSessions {
  const latest = useRef(deps);
  latest.current = deps;
  const [, setTick] = useState(0);
  const [sessions] = useState(
    () =>
      new LiveSessions({
        accountId: () => latest.current.accountId(),
        scopeKey: () => latest.current.scopeKey(),
        openCanvasId: () => latest.current.openCanvasId(),
        serverRows: () => latest.current.serverRows(),
        api: (id) => latest.current.api(id),
        applyRemote: (id, project, keep) => latest.current.applyRemote(id, project, keep),
        recoveredLoad: () => latest.current.recoveredLoad?.() ?? null,
        localCanvas: (id) => latest.current.localCanvas?.(id),
        modeChanged: () => latest.current.modeChanged(),
        redraw: () => setTick((tick) => tick + 1),
        ...(deps.createSession ? { createSession: deps.createSession } : {}),
      }),
  );
  useEffect(() => {
    const online = () => sessions.retryAll();
    globalThis.addEventListener('online', online);
    return () => {
      globalThis.removeEventListener('online', online);
      sessions.dispose();
    };
  }, [sessions]);
  return sessions;
}
