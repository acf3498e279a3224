// The owner of the workspace document while the editor runs: it takes every edit, saves in
// the background, keeps an emergency copy of unsaved work in localStorage, moves between
// workspace scopes, and holds back closing until the work is safe. Everything it touches
// (storage, timers, localStorage, dialogs, the clock) is handed in.

import { thrown_text } from '../frame/i18n/thrownText';
import { translate } from '../frame/i18n/translate';
import type { MessageDialogAnswer, MessageDialogOptions } from '../host/services';
import { createWorkspace, isPristineProject } from '../model/canvasFactory';
import { normalizeForSave } from '../model/document';
import { defaultEnv, type ModelEnv } from '../model/modelEnv';
import type { Project, Workspace } from '../model/types';
import {
  journalHoldsOnlyViews,
  readEmergencyJournal,
  removeEmergencyJournal,
  startEmergencyJournalWrite,
  writeEmergencyJournal,
  type JournalStore,
  type JournalWrite,
} from './emergencyJournal';
import type { WorkspaceLoad } from './storageFacade';

export type { JournalStore } from './emergencyJournal';
export type { WorkspaceLoad } from './storageFacade';

export interface WorkspaceStorage {
  loadWorkspaceData(): Promise<WorkspaceLoad>;
  saveWorkspaceData(document: Workspace): Promise<void>;
  preloadAssetUrls(document: Workspace): Promise<void>;
  storage_scope_key(): string;
}

// window's shape.
export interface ControllerTimers {
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  setInterval(handler: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

// The host's dialog.message.
export type ShowMessage = (message: string, options: MessageDialogOptions) => Promise<MessageDialogAnswer>;

export type EditOrigin = 'local' | 'remote';
export type WorkspaceUpdate = Workspace | ((current: Workspace) => Workspace);
export type ChangeFunction = (update: WorkspaceUpdate, origin?: EditOrigin) => void;
export type LocalChangeRecorder = (before: Workspace, after: Workspace) => Promise<unknown> | void | undefined;
export type SaveStatus = 'saved' | 'saving' | 'error';

export interface Ref<T> {
  current: T;
}

// The references the editor shell and live editing set; the hook owns them so that they
// exist before the controller does.
export interface ControllerRefs {
  current: Ref<Workspace | null>;
  canClose: Ref<() => boolean>;
  onLocalChange: Ref<LocalChangeRecorder | null>;
  onContentFitted: Ref<(() => void) | null>;
}

export function createControllerRefs(): ControllerRefs {
  return {
    current: { current: null },
    canClose: { current: () => true },
    onLocalChange: { current: null },
    onContentFitted: { current: null },
  };
}

export interface ControllerDependencies {
  storage: WorkspaceStorage;
  journal: JournalStore;
  timers: ControllerTimers;
  showMessage: ShowMessage;
  env?: ModelEnv;
  refs?: ControllerRefs;
  // Milliseconds of a monotonic clock, for the share of a task a journal write may take.
  clock?: () => number;
}

export interface ControllerSnapshot {
  workspace: Workspace | null;
  change: ChangeFunction;
  scopeKey: string;
  generation: number;
  switching: boolean;
  status: SaveStatus;
  // A save's write is under way, not only waiting for the save's delay.
  writing: boolean;
  loadError: string;
  saveError: string;
  recovered: boolean;
  revision: number;
  savedRevision: number;
  ready: boolean;
}

export type ScopeSwitcher = () => Promise<WorkspaceLoad>;
export type ExtraCanvas = () => Project | null | undefined | Promise<Project | null | undefined>;

export const JOURNAL_DELAY_MS = 200;
// A journal written in the background takes tasks of about this long: the frames between
// them go on while the copy of a large canvas is made.
export const JOURNAL_STEP_MS = 8;
export const SAVE_DELAY_MS = 500;
export const RETRY_INTERVAL_MS = 5000;

export const CONTROLLER_TEXTS = {
  changedBeforeSave: 'Workspace scope changed before saving.',
  changedWhileSaving: 'Workspace scope changed while saving.',
  changedWhileLoading: 'Workspace scope changed while loading.',
  liveJournalUnavailable: 'Live edit journal is unavailable',
  notReadyToSave: 'The workspace is not ready to save.',
  changeInProgress: 'A workspace change is already in progress.',
  notReadyToChange: 'The workspace is not ready to change accounts.',
  busy: 'The workspace is busy.',
} as const;

export const CLOSE_DIALOG_TEXTS = {
  title: '保存失败',
  question: '最近的修改暂时无法写入本地数据库，已暂存到应急日志，下次启动时会自动恢复。',
  closeAnyway: '仍然关闭',
  goBack: '返回',
  cannotClose:
    '最近的修改无法保存，也无法暂存到应急日志，因此暂不能关闭。请释放磁盘空间后重试，或先用「导出画布包」把重要画布另存到其他位置。',
} as const;

export type JournalOutcome = 'written' | 'failed' | 'nothing';

interface LiveEditPair {
  before: Workspace;
  after: Workspace;
}

interface PreparedDocument {
  document: Workspace;
  recovered: boolean;
  fromJournal: boolean;
  nothingStored: boolean;
}

const noop = () => undefined;

function failure(text: string): Error {
  return new Error(text);
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (
    (typeof value === 'object' || typeof value === 'function') &&
    value !== null &&
    typeof (value as { then?: unknown }).then === 'function'
  );
}

// True when the only difference is the active canvas's viewport (pan, zoom): the same
// canvas objects elsewhere and the very same item list. Costs a few comparisons, never a
// walk over the items.
export function isViewportOnlyChange(before: Workspace, after: Workspace): boolean {
  if (before === after) return true;
  if (before.schemaVersion !== after.schemaVersion || before.activeProjectId !== after.activeProjectId) return false;
  if (before.projects.length !== after.projects.length) return false;
  if (!sameKeys(before, after, 'projects')) return false;
  for (let index = 0; index < before.projects.length; index++) {
    const was = before.projects[index] as Project;
    const now = after.projects[index] as Project;
    if (was === now) continue;
    if (was.id !== after.activeProjectId || now.id !== was.id) return false;
    if (!sameKeys(was, now, 'viewport')) return false;
  }
  return true;
}

// Every member but `except` is the same value in both (and no member was added or removed).
function sameKeys<T extends object>(a: T, b: T, except: keyof T): boolean {
  const keysA = Object.keys(a) as (keyof T)[];
  if (keysA.length !== Object.keys(b).length) return false;
  return keysA.every((key) => key === except || (Object.hasOwn(b, key) && a[key] === b[key]));
}

export class WorkspaceController {
  readonly current: Ref<Workspace | null>;
  readonly canClose: Ref<() => boolean>;
  readonly onLocalChange: Ref<LocalChangeRecorder | null>;
  readonly onContentFitted: Ref<(() => void) | null>;

  private readonly storage: WorkspaceStorage;
  private readonly journal: JournalStore;
  private readonly timers: ControllerTimers;
  private readonly showMessage: ShowMessage;
  private readonly env: ModelEnv;
  private readonly clock: () => number;

  #workspace: Workspace | null = null;
  #scopeKey = '';
  #generation = 0;
  #revision = 0;
  #savedRevision = 0;
  #ready = false;
  private changing = false;
  private disposed = false;
  private started = false;
  private closing = false;
  #status: SaveStatus = 'saved';
  #writes = 0;
  #loadError = '';
  #saveError = '';
  #recovered = false;
  #change: ChangeFunction = noop;

  private saveChain: Promise<void> = Promise.resolve();
  private saveTimer: unknown = null;
  private journalTimer: unknown = null;
  // The check after a pointer-up or key-up for a change that the input brought.
  private inputCheck: unknown = null;
  // The journal write going on in steps, at most one.
  private journalWrite: { write: JournalWrite; revision: number; timer: unknown } | null = null;
  private retryTimer: unknown = null;
  // A content edit (not only a viewport move) has not reached the journal yet.
  private journalDirty = false;
  // The revision the scope's journal entry holds, null when there is none.
  private journalRevision: number | null = null;
  private readonly pendingLiveEdits = new Set<Promise<unknown>>();
  private readonly failedLiveEdits: LiveEditPair[] = [];

  private readonly listeners = new Set<() => void>();
  private snapshot: ControllerSnapshot;

  constructor(dependencies: ControllerDependencies) {
    this.storage = dependencies.storage;
    this.journal = dependencies.journal;
    this.timers = dependencies.timers;
    this.showMessage = dependencies.showMessage;
    this.env = dependencies.env ?? defaultEnv;
    this.clock = dependencies.clock ?? (() => performance.now());
    const refs = dependencies.refs ?? createControllerRefs();
    this.current = refs.current;
    this.canClose = refs.canClose;
    this.onLocalChange = refs.onLocalChange;
    this.onContentFitted = refs.onContentFitted;
    this.current.current = null;
    // Known before the first load, so that a quit request during the load or after a failed
    // one is not taken for a request from another scope.
    this.#scopeKey = this.storage.storage_scope_key();
    this.snapshot = this.buildSnapshot();
  }

  // ---- for React -------------------------------------------------------------------------

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getSnapshot = (): ControllerSnapshot => this.snapshot;

  private buildSnapshot(): ControllerSnapshot {
    return {
      workspace: this.#workspace,
      change: this.#change,
      scopeKey: this.#scopeKey,
      generation: this.#generation,
      switching: this.changing,
      status: this.#status,
      writing: this.#writes > 0,
      loadError: this.#loadError,
      saveError: this.#saveError,
      recovered: this.#recovered,
      revision: this.#revision,
      savedRevision: this.#savedRevision,
      ready: this.#ready,
    };
  }

  private notify(): void {
    this.snapshot = this.buildSnapshot();
    for (const listener of [...this.listeners]) listener();
  }

  get unsaved(): boolean {
    return this.#revision !== this.#savedRevision;
  }

  get switching(): boolean {
    return this.changing;
  }

  // The members of the editor's view of the controller.
  get workspace(): Workspace | null {
    return this.#workspace;
  }

  get change(): ChangeFunction {
    return this.#change;
  }

  get scopeKey(): string {
    return this.#scopeKey;
  }

  get generation(): number {
    return this.#generation;
  }

  get status(): SaveStatus {
    return this.#status;
  }

  get loadError(): string {
    return this.#loadError;
  }

  get saveError(): string {
    return this.#saveError;
  }

  get recovered(): boolean {
    return this.#recovered;
  }

  get revision(): number {
    return this.#revision;
  }

  get savedRevision(): number {
    return this.#savedRevision;
  }

  get ready(): boolean {
    return this.#ready;
  }

  dismissRecovery = (): void => {
    if (!this.#recovered) return;
    this.#recovered = false;
    this.notify();
  };

  // ---- first load and take-down ------------------------------------------------------------

  start(): Promise<void> {
    if (this.started || this.disposed) return Promise.resolve();
    this.started = true;
    this.retryTimer = this.timers.setInterval(() => this.retry(), RETRY_INTERVAL_MS);
    return this.firstLoad();
  }

  private async firstLoad(): Promise<void> {
    try {
      const scope = this.storage.storage_scope_key();
      const result = await this.storage.loadWorkspaceData();
      if (this.disposed) return;
      this.assertScope(scope, CONTROLLER_TEXTS.changedWhileLoading);
      const prepared = this.prepare(result, scope);
      await this.storage.preloadAssetUrls(prepared.document);
      if (this.disposed) return;
      this.assertScope(scope, CONTROLLER_TEXTS.changedWhileLoading);
      this.adopt(scope, prepared, false);
      if (prepared.nothingStored || prepared.recovered) {
        this.markLoadedUnsaved(prepared);
        this.saveNow().catch(noop);
      }
    } catch (error) {
      if (this.disposed) return;
      this.#loadError = thrown_text(error);
      this.notify();
    }
  }

  dispose(): void {
    if (this.disposed) return;
    this.writeJournal();
    this.stopJournalWork();
    if (this.retryTimer !== null) this.timers.clearInterval(this.retryTimer);
    this.retryTimer = null;
    const savePending = this.saveTimer !== null;
    this.stopSaveTimer();
    if (savePending) this.saveNow().catch(noop);
    this.disposed = true;
    this.listeners.clear();
  }

  // ---- edits -------------------------------------------------------------------------------

  private bindChange(generation: number): ChangeFunction {
    return (update, origin = 'local') => this.applyChange(generation, update, origin);
  }

  private applyChange(generation: number, update: WorkspaceUpdate, origin: EditOrigin): void {
    const before = this.current.current;
    if (!before || this.changing || !this.#ready || this.disposed || generation !== this.#generation) return;
    if (origin === 'remote' && this.failedLiveEdits.length > 0) return;
    const next = typeof update === 'function' ? update(before) : update;
    const normalized = normalizeForSave(next);
    if (normalized.projects !== next.projects) this.onContentFitted.current?.();
    if (origin === 'local') this.recordLocalChange(before, normalized);

    this.current.current = normalized;
    this.#workspace = normalized;
    this.#revision += 1;
    this.#status = 'saving';
    if (!isViewportOnlyChange(before, normalized)) {
      this.journalDirty = true;
      if (this.journalTimer === null) {
        this.journalTimer = this.timers.setTimeout(() => this.writeJournalInSteps(), JOURNAL_DELAY_MS);
      }
    }
    this.restartSaveTimer();
    this.notify();
  }

  private recordLocalChange(before: Workspace, after: Workspace): void {
    const recorder = this.onLocalChange.current;
    if (!recorder) return;
    let recorded: unknown;
    try {
      recorded = recorder(before, after);
    } catch (error) {
      recorded = Promise.reject(error);
    }
    if (!isThenable(recorded)) return;
    const pending = Promise.resolve(recorded);
    this.pendingLiveEdits.add(pending);
    const generation = this.#generation;
    pending.then(
      () => this.pendingLiveEdits.delete(pending),
      (error: unknown) => {
        this.pendingLiveEdits.delete(pending);
        if (this.disposed || generation !== this.#generation) return;
        this.failedLiveEdits.push({ before, after });
        this.writeJournal();
        this.#saveError = thrown_text(error);
        this.#status = 'error';
        this.notify();
      },
    );
  }

  // Window pointer-up and key-up: the end of a gesture or a typed burst goes to the journal
  // at once, unless it only moved the view. A board reports the end of a gesture that changed
  // nothing on its way (a move of the selection by one transform) after this listener: that
  // change is journalled in the next task, in steps, without waiting for the journal timer.
  writeJournalAfterInput(): void {
    if (this.journalDirty) {
      this.writeJournal();
      return;
    }
    if (this.inputCheck !== null) return;
    this.inputCheck = this.timers.setTimeout(() => {
      this.inputCheck = null;
      if (this.journalDirty) this.writeJournalInSteps();
    }, 0);
  }

  // ---- emergency journal -------------------------------------------------------------------

  // Leaving the page: the copy must be written before anything asynchronous can run.
  writeJournalNow(): JournalOutcome {
    return this.writeJournal();
  }

  // At once, in this task: a write in steps still going on is given up for it.
  private writeJournal(): JournalOutcome {
    this.stopJournalWork();
    this.journalDirty = false;
    const document = this.current.current;
    if (!document || !this.unsaved || !this.#scopeKey) return 'nothing';
    // The entry already holds this very revision (leaving the page writes, then flushes).
    if (this.journalRevision === this.#revision) return 'written';
    return this.journalWritten(writeEmergencyJournal(this.journal, this.#scopeKey, document), this.#revision);
  }

  // The journal timer's write: the copy of a canvas whose every item changed takes longer
  // than a frame, so it goes on in tasks of JOURNAL_STEP_MS. Changes made meanwhile are
  // journalled by the next write, once this one is done.
  private writeJournalInSteps(): void {
    if (this.journalTimer !== null) this.timers.clearTimeout(this.journalTimer);
    this.journalTimer = null;
    if (this.journalWrite !== null) return;
    this.journalDirty = false;
    const document = this.current.current;
    if (!document || !this.unsaved || !this.#scopeKey || this.journalRevision === this.#revision) return;
    const running = { write: startEmergencyJournalWrite(this.journal, this.#scopeKey, document), revision: this.#revision, timer: null as unknown };
    this.journalWrite = running;
    this.stepJournalWrite(running);
  }

  private stepJournalWrite(running: NonNullable<WorkspaceController['journalWrite']>): void {
    running.timer = null;
    const until = this.clock() + JOURNAL_STEP_MS;
    const outcome = running.write.step(() => this.clock() < until);
    if (outcome === undefined) {
      running.timer = this.timers.setTimeout(() => this.stepJournalWrite(running), 0);
      return;
    }
    this.journalWrite = null;
    this.journalWritten(outcome, running.revision);
    if (this.journalDirty && this.journalTimer === null) this.writeJournalInSteps();
  }

  private journalWritten(written: boolean, revision: number): JournalOutcome {
    if (written) {
      this.journalRevision = revision;
      return 'written';
    }
    // The entry left behind still holds an older revision: keep it while it is newer than
    // what storage holds, since it is then the only copy of that work.
    if (this.journalRevision === null || this.journalRevision <= this.#savedRevision) this.removeJournalEntry();
    return 'failed';
  }

  private cancelJournalWrite(): void {
    const running = this.journalWrite;
    if (running === null) return;
    this.journalWrite = null;
    if (running.timer !== null) this.timers.clearTimeout(running.timer);
    running.write.cancel();
  }

  private removeJournalEntry(): void {
    this.cancelJournalWrite();
    if (removeEmergencyJournal(this.journal, this.#scopeKey)) this.journalRevision = null;
  }

  private stopJournalWork(): void {
    if (this.journalTimer !== null) this.timers.clearTimeout(this.journalTimer);
    this.journalTimer = null;
    if (this.inputCheck !== null) this.timers.clearTimeout(this.inputCheck);
    this.inputCheck = null;
    this.cancelJournalWrite();
  }

  // ---- saving ------------------------------------------------------------------------------

  private restartSaveTimer(): void {
    this.stopSaveTimer();
    this.saveTimer = this.timers.setTimeout(() => {
      this.saveTimer = null;
      this.saveNow().catch(noop);
    }, SAVE_DELAY_MS);
  }

  private stopSaveTimer(): void {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = null;
  }

  private retry(): void {
    if (this.#ready && this.unsaved && !this.changing) this.saveNow().catch(noop);
  }

  saveNow(): Promise<void> {
    const document = this.current.current;
    if (!document || !this.#ready) return Promise.resolve();
    const revision = this.#revision;
    const scope = this.#scopeKey;
    const generation = this.#generation;
    if (revision === this.#savedRevision) return this.saveChain.then(noop, noop);
    this.#status = 'saving';
    this.#writes += 1;
    this.notify();
    const run = this.saveChain
      .catch(noop)
      .then(() => this.saveStep(document, revision, scope, generation));
    this.saveChain = run;
    return run.catch((error: unknown) => {
      if (generation === this.#generation && !this.disposed) {
        this.#status = 'error';
        this.#saveError = thrown_text(error);
        this.notify();
      }
      throw error;
    });
  }

  // Every step ends one of `saveNow`'s writes, before the notice of how it ended.
  private async saveStep(document: Workspace, revision: number, scope: string, generation: number): Promise<void> {
    try {
      if (generation === this.#generation && this.#savedRevision >= revision) return;
      await this.settleLiveEdits();
      this.assertSaveScope(scope, generation, CONTROLLER_TEXTS.changedBeforeSave);
      await this.storage.saveWorkspaceData(document);
      this.assertSaveScope(scope, generation, CONTROLLER_TEXTS.changedWhileSaving);
    } finally {
      this.#writes -= 1;
    }
    this.#savedRevision = revision;
    // A write in steps of a revision storage now holds would only put back what is saved.
    if (this.journalWrite !== null && this.journalWrite.revision <= this.#savedRevision) this.cancelJournalWrite();
    if (this.journalRevision !== null && this.journalRevision <= this.#savedRevision) this.removeJournalEntry();
    if (this.#revision === revision) {
      this.#status = 'saved';
      this.#saveError = '';
    }
    this.notify();
  }

  private async settleLiveEdits(): Promise<void> {
    while (this.pendingLiveEdits.size > 0) await Promise.allSettled([...this.pendingLiveEdits]);
    while (this.failedLiveEdits.length > 0) {
      const pair = this.failedLiveEdits[0] as LiveEditPair;
      const recorder = this.onLocalChange.current;
      const replay = recorder ? recorder(pair.before, pair.after) : undefined;
      if (!isThenable(replay)) throw failure(CONTROLLER_TEXTS.liveJournalUnavailable);
      await replay;
      if (this.failedLiveEdits[0] === pair) this.failedLiveEdits.shift();
    }
  }

  private assertSaveScope(scope: string, generation: number, text: string): void {
    if (this.#scopeKey !== scope || generation !== this.#generation || this.storage.storage_scope_key() !== scope) {
      throw failure(text);
    }
  }

  private assertScope(scope: string, text: string): void {
    if (this.storage.storage_scope_key() !== scope) throw failure(text);
  }

  flush = async (): Promise<void> => {
    if (!this.#ready) {
      if (this.unsaved) throw failure(CONTROLLER_TEXTS.notReadyToSave);
      return;
    }
    this.stopSaveTimer();
    this.writeJournal();
    while (this.unsaved) {
      if (!this.#ready) throw failure(CONTROLLER_TEXTS.notReadyToSave);
      await this.saveNow();
    }
  };

  // ---- loading a scope's document ----------------------------------------------------------

  private prepare(result: WorkspaceLoad, scope: string): PreparedDocument {
    const stored = result?.workspace ?? null;
    const prepared: PreparedDocument = {
      document: stored ?? createWorkspace(this.env),
      recovered: result?.recovered === true,
      fromJournal: false,
      nothingStored: stored === null,
    };
    const entry = readEmergencyJournal(this.journal, scope);
    this.journalRevision = entry.kind === 'none' ? null : 0;
    if (entry.kind === 'document' && stored !== null && journalHoldsOnlyViews(entry.document, stored)) {
      if (removeEmergencyJournal(this.journal, scope)) this.journalRevision = null;
    } else if (entry.kind === 'document') {
      prepared.document = entry.document;
      prepared.recovered = true;
      prepared.fromJournal = true;
    }
    return prepared;
  }

  private adopt(scope: string, prepared: PreparedDocument, newGeneration: boolean): void {
    if (newGeneration) this.#generation += 1;
    this.#scopeKey = scope;
    this.#revision = 0;
    this.#savedRevision = 0;
    this.current.current = prepared.document;
    this.#workspace = prepared.document;
    this.#ready = true;
    this.#loadError = '';
    this.#saveError = '';
    this.#status = 'saved';
    this.#recovered = prepared.recovered;
    this.journalDirty = false;
    this.pendingLiveEdits.clear();
    this.failedLiveEdits.length = 0;
    this.#change = this.bindChange(this.#generation);
    this.notify();
  }

  // The adopted document is not in storage yet. A journal entry it came from holds exactly
  // this revision, so it stays until this revision is saved.
  private markLoadedUnsaved(prepared: PreparedDocument): void {
    this.#revision += 1;
    if (prepared.fromJournal) this.journalRevision = this.#revision;
    this.notify();
  }

  // ---- scope change ------------------------------------------------------------------------

  transitionScope = async (
    switcher: ScopeSwitcher,
    preferredActiveId?: string,
    extraCanvas?: ExtraCanvas,
  ): Promise<void> => {
    if (this.changing) throw failure(CONTROLLER_TEXTS.changeInProgress);
    if (!this.#ready || this.disposed) throw failure(CONTROLLER_TEXTS.notReadyToChange);
    this.changing = true;
    this.notify();
    const oldScope = this.#scopeKey;
    let switched = false;
    let adopted = false;
    try {
      await this.flush();
      this.stopSaveTimer();
      this.stopJournalWork();
      this.#ready = false;
      this.notify();
      const result = await switcher();
      switched = true;
      if (this.disposed) return;
      const scope = this.storage.storage_scope_key();
      const prepared = this.prepare(result, scope);
      const placed = await this.placeCanvases(prepared, preferredActiveId, extraCanvas);
      await this.storage.preloadAssetUrls(prepared.document);
      if (this.disposed) return;
      this.assertScope(scope, CONTROLLER_TEXTS.changedWhileLoading);
      this.adopt(scope, prepared, true);
      adopted = true;
      if (prepared.nothingStored || prepared.recovered || placed || result.changed === true) {
        this.markLoadedUnsaved(prepared);
        await this.saveAdopted();
      }
    } catch (error) {
      if (!adopted && !this.disposed) this.abandonTransition(switched, oldScope, error);
      throw error;
    } finally {
      this.changing = false;
      this.notify();
    }
  };

  // A failed first save of the new scope must not lose the document: it came from a journal
  // or holds a canvas that exists nowhere else yet, so it goes to the journal and stays.
  private async saveAdopted(): Promise<void> {
    try {
      await this.saveNow();
    } catch (error) {
      this.writeJournal();
      throw error;
    }
  }

  private async placeCanvases(
    prepared: PreparedDocument,
    preferredActiveId: string | undefined,
    extraCanvas: ExtraCanvas | undefined,
  ): Promise<boolean> {
    let placed = false;
    let document = prepared.document;
    if (
      preferredActiveId !== undefined &&
      document.activeProjectId !== preferredActiveId &&
      document.projects.some((project) => project.id === preferredActiveId)
    ) {
      document = { ...document, activeProjectId: preferredActiveId };
      placed = true;
    }
    const extra = extraCanvas ? await extraCanvas() : null;
    if (extra) {
      const only = document.projects.length === 1 ? document.projects[0] : undefined;
      const projects = only && isPristineProject(only) ? [extra] : [...document.projects, extra];
      document = { ...document, projects, activeProjectId: extra.id };
      placed = true;
    }
    prepared.document = document;
    return placed;
  }

  private abandonTransition(switched: boolean, oldScope: string, error: unknown): void {
    if (!switched && this.storage.storage_scope_key() === oldScope && this.current.current) {
      this.#ready = true;
      return;
    }
    this.#workspace = null;
    this.current.current = null;
    this.#ready = false;
    this.#revision = 0;
    this.#savedRevision = 0;
    this.#loadError = thrown_text(error);
    // Nothing is left to save: the window may close in whatever scope the bridge is now.
    this.#scopeKey = this.storage.storage_scope_key();
  }

  // ---- closing and quitting ----------------------------------------------------------------

  guardedClose = async (action: () => unknown): Promise<void> => {
    if (this.closing) return;
    this.closing = true;
    try {
      await this.closeWhenSafe(action);
    } finally {
      this.closing = false;
    }
  };

  private async closeWhenSafe(action: () => unknown): Promise<void> {
    const scope = this.#scopeKey;
    const generation = this.#generation;
    const valid = () =>
      !this.disposed &&
      !this.changing &&
      this.#scopeKey === scope &&
      this.#generation === generation &&
      this.storage.storage_scope_key() === scope &&
      this.canClose.current() === true;
    let asked = false;
    let confirmed = false;
    for (;;) {
      if (!valid()) return;
      let flushed = true;
      try {
        await this.flush();
      } catch {
        flushed = false;
      }
      if (!valid()) return;
      if (!flushed && this.unsaved && !asked) {
        asked = true;
        if (this.writeJournal() === 'failed') return this.showCloseError();
        if (!(await this.askToCloseAnyway())) return;
        confirmed = true;
        continue;
      }
      if (this.unsaved) {
        if (!confirmed) continue;
        if (this.writeJournal() === 'failed') return this.showCloseError();
      }
      await action();
      return;
    }
  }

  private async askToCloseAnyway(): Promise<boolean> {
    try {
      const answer = await this.showMessage(translate(CLOSE_DIALOG_TEXTS.question), {
        title: translate(CLOSE_DIALOG_TEXTS.title),
        kind: 'warning',
        buttons: { ok: translate(CLOSE_DIALOG_TEXTS.closeAnyway), cancel: translate(CLOSE_DIALOG_TEXTS.goBack) },
      });
      return answer === 'ok';
    } catch (error) {
      // A dialog that cannot be shown is no consent to close.
      console.error('Plumweft close question:', error);
      return false;
    }
  }

  private async showCloseError(): Promise<void> {
    try {
      await this.showMessage(translate(CLOSE_DIALOG_TEXTS.cannotClose), {
        title: translate(CLOSE_DIALOG_TEXTS.title),
        kind: 'error',
      });
    } catch (error) {
      console.error('Plumweft close error dialog:', error);
    }
  }
}
