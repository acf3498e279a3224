// The workspace controller on a page of its own, mounted the way the editor shell mounts it:
// the real hook with its real storage, journal, timers and dialogs, under a small shell that
// renders the document and records what it was handed. Tests drive it through
// globalThis.__plumweftEditor: edit the active canvas, move only its view, read the
// controller's state, flush, and move to another workspace scope through the bridge.
// With the query parameter "gate" the web edition's tab gate stands around it, as it stands
// around the editor.

import { useEffect, useRef } from 'react';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { select_workspace, type BridgeSession, type WorkspaceMode } from '../src/frame/bridge/workspaceBridge';
import { WebTabGate } from '../src/frame/WebTabGate';
import { createTextNote } from '../src/model/canvasFactory';
import type { CanvasItem, Project, Workspace } from '../src/model/types';
import { install_web_storage, type WorkspaceLoad } from '../src/storage/storageFacade';
import { useWorkspaceController } from '../src/storage/useWorkspaceController';
import { signed_in_session } from './workspacePage';
import { outcome_of, type Outcome } from './outcome';


export interface EditorPageState {
  ready: boolean;
  status: string;
  saveError: string;
  loadError: string;
  recovered: boolean;
  revision: number;
  savedRevision: number;
  scopeKey: string;
  generation: number;
  switching: boolean;
  activeItems: number;
}

export interface EditorPageHandle {
  state(): EditorPageState;
  // The controller's latest document (its `current`).
  document(): Workspace | null;
  // Texts of the active canvas's text items, in order.
  texts(): string[];
  // A new text note on the active canvas; answers its id, or null without a document.
  addText(content: string): string | null;
  // Moves one item of the active canvas; false when there is no such item.
  moveItem(id: string, dx: number, dy: number): boolean;
  // Replaces the whole document (a large workspace for a benchmark, say).
  replace(document: Workspace): void;
  // Pans the active canvas: a change of its viewport only.
  pan(dx: number, dy: number): void;
  flush(): Promise<Outcome>;
  select(mode: WorkspaceMode): Promise<Outcome>;
  // What the shell saw: content-fitted calls and the cloud-saved window events, in order.
  events(): string[];
}

declare global {
  var __plumweftEditor: EditorPageHandle | undefined;
}

const CLOUD_SAVED_EVENT = 'plumweft-cloud-workspace-saved';

if (!IS_DESKTOP) install_web_storage();

// The web edition's account session comes with its cloud client, not from a core: a page that
// signs in hands it here for the switch into the account's workspace.
let webSession: BridgeSession | null = null;
export function set_web_session(session: BridgeSession | null): void {
  webSession = session;
}

function as_record(value: unknown): Record<string, unknown> {
  return typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
}

// What the bridge's switch answers, as the controller takes a load.
function as_load(answer: unknown): WorkspaceLoad {
  const record = as_record(answer);
  return {
    workspace: (record.workspace ?? null) as Workspace | null,
    assetsDir: typeof record.assetsDir === 'string' ? record.assetsDir : '',
    recovered: record.recovered === true,
    backupAvailable: record.backupAvailable === true,
  };
}

function active_project(document: Workspace): Project | undefined {
  return document.projects.find((project) => project.id === document.activeProjectId);
}

// The document with the active canvas replaced; every other object stays as it was.
function with_active(document: Workspace, update: (project: Project) => Project): Workspace {
  return {
    ...document,
    projects: document.projects.map((project) => (project.id === document.activeProjectId ? update(project) : project)),
  };
}

function with_items(project: Project, items: CanvasItem[]): Project {
  return { ...project, items, updatedAt: new Date().toISOString() };
}

function EditorShell() {
  const controller = useWorkspaceController();
  const events = useRef<string[]>([]);
  const latest = useRef(controller);
  latest.current = controller;

  useEffect(() => {
    const saved = () => events.current.push(CLOUD_SAVED_EVENT);
    addEventListener(CLOUD_SAVED_EVENT, saved);
    latest.current.onContentFitted.current = () => events.current.push('content-fitted');
    const current = () => latest.current.current.current;
    const change = (update: (document: Workspace) => Workspace) => latest.current.change(update);

    globalThis.__plumweftEditor = {
      state() {
        const c = latest.current;
        const document = current();
        return {
          ready: c.ready,
          status: c.status,
          saveError: c.saveError,
          loadError: c.loadError,
          recovered: c.recovered,
          revision: c.revision,
          savedRevision: c.savedRevision,
          scopeKey: c.scopeKey,
          generation: c.generation,
          switching: c.switching,
          activeItems: document ? (active_project(document)?.items.length ?? 0) : 0,
        };
      },
      document: current,
      texts() {
        const document = current();
        const project = document ? active_project(document) : undefined;
        return (project?.items ?? []).filter((item) => item.type === 'text').map((item) => item.content ?? '');
      },
      addText(content) {
        if (!current()) return null;
        const note = createTextNote(content);
        change((document) => with_active(document, (project) => with_items(project, [...project.items, note])));
        return note.id;
      },
      moveItem(id, dx, dy) {
        const document = current();
        const project = document ? active_project(document) : undefined;
        if (!project?.items.some((item) => item.id === id)) return false;
        change((doc) =>
          with_active(doc, (p) =>
            with_items(p, p.items.map((item) => (item.id === id ? { ...item, x: item.x + dx, y: item.y + dy } : item))),
          ),
        );
        return true;
      },
      replace(document) {
        change(() => document);
      },
      pan(dx, dy) {
        change((document) =>
          with_active(document, (project) => ({
            ...project,
            viewport: { ...project.viewport, x: project.viewport.x + dx, y: project.viewport.y + dy },
          })),
        );
      },
      flush: () => outcome_of(() => latest.current.flush()),
      select: (mode) =>
        outcome_of(async () => {
          const session = IS_DESKTOP ? await signed_in_session() : webSession;
          let answer: unknown;
          await latest.current.transitionScope(async () => {
            answer = await select_workspace(session, mode);
            return as_load(answer);
          });
          return answer;
        }),
      events: () => [...events.current],
    };
    return () => {
      removeEventListener(CLOUD_SAVED_EVENT, saved);
      globalThis.__plumweftEditor = undefined;
    };
  }, []);

  const project = controller.workspace ? active_project(controller.workspace) : undefined;
  return (
    <section data-testid="editor-page" data-status={controller.status} data-ready={String(controller.ready)}>
      <p data-testid="editor-status">{controller.loadError || controller.saveError || controller.status}</p>
      <p data-testid="editor-items">{project ? project.items.length : 0}</p>
    </section>
  );
}

export function EditorPage() {
  const gated = !IS_DESKTOP && new URLSearchParams(location.search).has('gate');
  return gated ? (
    <WebTabGate>
      <EditorShell />
    </WebTabGate>
  ) : (
    <EditorShell />
  );
}
