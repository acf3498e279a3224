// Doubles for the workspace controller's tests: a localStorage that runs out of room as the
// real one does (the old value stays when a write does not fit), a scripted storage facade
// whose saves the test settles, and small documents.

import { vi } from 'vitest';
import { box, FIXED_NOW } from '../model/testing/canvasFixtures';
import type { CanvasItem, Project, Workspace } from '../model/types';
import type { JournalStore } from './emergencyJournal';
import { WorkspaceController, type ControllerTimers, type ShowMessage, type WorkspaceStorage } from './workspaceController';
import type { WorkspaceLoad } from './storageFacade';

export interface QuotaStore extends JournalStore {
  entries: Map<string, string>;
  writes: string[];
  // Characters the store holds at most, over all entries (keys count too).
  limit: number;
  // Every call throws, as a store the browser refuses does.
  refused: boolean;
}

export function quotaStore(limit = Number.POSITIVE_INFINITY): QuotaStore {
  const entries = new Map<string, string>();
  const store: QuotaStore = {
    entries,
    writes: [],
    limit,
    refused: false,
    getItem(key) {
      if (store.refused) throw new DOMException('refused', 'SecurityError');
      return entries.get(key) ?? null;
    },
    setItem(key, value) {
      if (store.refused) throw new DOMException('refused', 'SecurityError');
      let used = key.length + value.length;
      for (const [other, text] of entries) if (other !== key) used += other.length + text.length;
      if (used > store.limit) throw new DOMException('full', 'QuotaExceededError');
      entries.set(key, value);
      store.writes.push(key);
    },
    removeItem(key) {
      if (store.refused) throw new DOMException('refused', 'SecurityError');
      entries.delete(key);
    },
    get length() {
      return entries.size;
    },
    key(index) {
      return [...entries.keys()][index] ?? null;
    },
  };
  return store;
}

interface PendingSave {
  document: Workspace;
  resolve(): void;
  reject(error: unknown): void;
}

export interface FakeStorage extends WorkspaceStorage {
  scope: string;
  load: WorkspaceLoad;
  // Saves answer at once unless held; a held save waits in `pending` for the test.
  hold: boolean;
  failures: string[];
  saved: Workspace[];
  pending: PendingSave[];
  loads: number;
}

export function fakeStorage(workspace: Workspace | null = doc()): FakeStorage {
  const storage: FakeStorage = {
    scope: 'local',
    load: { workspace, assetsDir: '', recovered: false, backupAvailable: false },
    hold: false,
    failures: [],
    saved: [],
    pending: [],
    loads: 0,
    storage_scope_key: () => storage.scope,
    loadWorkspaceData: async () => {
      storage.loads += 1;
      return storage.load;
    },
    preloadAssetUrls: async () => undefined,
    saveWorkspaceData: (document) => {
      if (storage.hold) {
        return new Promise<void>((resolve, reject) => {
          storage.pending.push({
            document,
            resolve: () => {
              storage.saved.push(document);
              resolve();
            },
            reject,
          });
        });
      }
      const failure = storage.failures.shift();
      if (failure !== undefined) return Promise.reject(new Error(failure));
      storage.saved.push(document);
      return Promise.resolve();
    },
  };
  return storage;
}

export function project(id: string, items: CanvasItem[] = [], extra: Partial<Project> = {}): Project {
  return { id, name: id, createdAt: FIXED_NOW, updatedAt: FIXED_NOW, viewport: { x: 0, y: 0, zoom: 1 }, items, ...extra };
}

// A canvas of `count` boxes whose journal text is well past the size kept as one entry.
export function largeProject(id: string, count = 3000): Project {
  const items = Array.from({ length: count }, (_, i) => box(`${id}-${i}`, (i % 100) * 20, Math.floor(i / 100) * 20));
  return project(id, items);
}

// Moves one item of a canvas, as a drag step does: new objects along the path only.
export function moveItem(projectId: string, itemId: string, x: number, y: number) {
  return (workspace: Workspace): Workspace => ({
    ...workspace,
    projects: workspace.projects.map((p) =>
      p.id === projectId ? { ...p, items: p.items.map((item) => (item.id === itemId ? { ...item, x, y } : item)) } : p,
    ),
  });
}

export function doc(...projects: Project[]): Workspace {
  const list = projects.length > 0 ? projects : [project('p1', [box('a', 0, 0)])];
  return { schemaVersion: 2, activeProjectId: (list[0] as Project).id, projects: list };
}

// An edit of the active canvas: one more box.
export function addBox(id: string) {
  return (workspace: Workspace): Workspace => ({
    ...workspace,
    projects: workspace.projects.map((p) =>
      p.id === workspace.activeProjectId ? { ...p, items: [...p.items, box(id, 5, 5)] } : p,
    ),
  });
}

// A pan of the active canvas.
export function panBy(dx: number) {
  return (workspace: Workspace): Workspace => ({
    ...workspace,
    projects: workspace.projects.map((p) =>
      p.id === workspace.activeProjectId ? { ...p, viewport: { ...p.viewport, x: p.viewport.x + dx } } : p,
    ),
  });
}

export function itemIds(workspace: Workspace | null | undefined): string[] {
  const active = workspace?.projects.find((p) => p.id === workspace.activeProjectId);
  return active?.items.map((item) => item.id) ?? [];
}

export interface Rig {
  controller: WorkspaceController;
  storage: FakeStorage;
  journal: QuotaStore;
  showMessage: ReturnType<typeof vi.fn<ShowMessage>>;
}

// A controller over the doubles; the test installs fake timers first.
export function rig(options: { storage?: FakeStorage; journal?: QuotaStore; answer?: 'ok' | 'cancel'; clock?: () => number } = {}): Rig {
  const storage = options.storage ?? fakeStorage();
  const journal = options.journal ?? quotaStore();
  const showMessage = vi.fn<ShowMessage>(async (_message, dialogOptions) =>
    dialogOptions.buttons ? (options.answer ?? 'cancel') : null,
  );
  const controller = new WorkspaceController({
    storage,
    journal,
    timers: globalThis as unknown as ControllerTimers,
    showMessage,
    clock: options.clock,
  });
  return { controller, storage, journal, showMessage };
}

// Runs due timers and every promise they start.
export async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}
