// What the shared-canvas page shows and does, apart from drawing it: the snapshot loaded on
// every (re)load, the live session of a signed-in editor or the refresh of a read-only
// visitor, edits handed to the session, uploads placed as items, and the texts of its
// failures. The client, the journal, the session, the timers and the clock come in from
// outside so that tests drive them.

import { SHARE_RETURN_KEY } from '../cloud/sharing/shareReturn';
import { move_rotated_shared_journal, seed_live_journal, LiveJournal } from '../live/journal';
import type { LiveAssetBinding } from '../live/ops';
import type { LiveApi, LiveSessionOptions, LiveStatus } from '../live/session';
import type { SharedSnapshot } from '../live/sharedCanvasClient';
import type { Point } from '../model/geometry';
import { mediaKindOf } from '../model/mediaItems';
import type { CanvasItem, Project, Viewport } from '../model/types';

export const REFRESH_MS = 3_000;
const LOST = new Set([401, 403, 404, 410]);
const PENDING_STATES = new Set<LiveStatus>(['pending', 'offline', 'conflict', 'error']);
const DEFAULT_DROP: Point = Object.freeze({ x: 100, y: 100 });
const FILE_STEP = 30;
const MEDIA_WIDTH = 320;
const AUDIO_HEIGHT = 104;
const UNKNOWN_RATIO = 1.5;

export const OPEN_FAILED_SIGN_IN = '请登录获准访问的账号，然后重新打开链接。';
export const OPEN_FAILED = '无法打开分享画布。链接可能已关闭，或你的账号没有权限。';
export const EDIT_FAILED = '未能保存更改，请保留此页面并重试。';
export const UPLOAD_TOO_LARGE = '单个文件超过 50 MB，无法上传到云端。原文件仍保留在本机。';
export const UPLOAD_FAILED = '素材未上传完成，请检查权限、云空间和网络后重试。';
export const GESTURE_CONFLICT = '所选卡片已在另一端更改，请重新拖动。';

const status_of = (error: unknown): number | undefined => {
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
};
const code_of = (error: unknown): string | undefined => {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : undefined;
};

// ---- the rules, one function each ----

export function status_label(status: LiveStatus): string {
  switch (status) {
    case 'synced':
      return '已同步';
    case 'pending':
      return '正在同步';
    case 'connecting':
      return '正在连接';
    case 'offline':
      return '连接已中断';
    default:
      return '更改尚未同步';
  }
}

export function takes_edits(snapshot: Pick<SharedSnapshot, 'role' | 'live'>): boolean {
  return snapshot.role !== 'viewer' && snapshot.live;
}

export function open_failure_text(error: unknown): string {
  return status_of(error) === 401 ? OPEN_FAILED_SIGN_IN : OPEN_FAILED;
}

export function upload_failure_text(error: unknown): string {
  return code_of(error) === 'invalid_upload_size' ? UPLOAD_TOO_LARGE : UPLOAD_FAILED;
}

export function asks_before_leaving(hasSession: boolean, status: LiveStatus): boolean {
  return hasSession && PENDING_STATES.has(status);
}

export function shared_journal_key(viewer: string, token: string): string {
  return `shared:${viewer}:${token}`;
}

export type RefreshOutcome = 'replace' | 'reload' | 'offline';

// What a read-only refresh does with the snapshot it got (or the failure). A room that starts
// or stops taking edits reloads too: the page would otherwise stay read only, or offer edits
// the room refuses, until the visitor reloads by hand.
export function refresh_outcome(shown: SharedSnapshot, next: SharedSnapshot | { error: unknown }): RefreshOutcome {
  if ('error' in next) {
    const status = status_of(next.error);
    return status !== undefined && LOST.has(status) ? 'reload' : 'offline';
  }
  const same = next.viewerAccountId === shown.viewerAccountId && next.role === shown.role && next.live === shown.live;
  return same ? 'replace' : 'reload';
}

export interface UploadedFile {
  readonly name: string;
  readonly type: string;
  readonly binding: LiveAssetBinding;
  // Width over height of a picture or video, when it could be read.
  readonly ratio?: number;
}

export function media_item(file: UploadedFile, index: number, point: Point | undefined, env: { newId(): string; nowIso(): string }): CanvasItem | undefined {
  const kind = mediaKindOf(file.name, file.type);
  if (kind === undefined) return undefined;
  const at = point ?? DEFAULT_DROP;
  const ratio = file.ratio !== undefined && Number.isFinite(file.ratio) && file.ratio > 0 ? file.ratio : UNKNOWN_RATIO;
  return {
    id: env.newId(),
    createdAt: env.nowIso(),
    type: kind,
    title: file.name,
    assetName: file.name,
    assetId: file.binding.localAssetId,
    mime: file.type,
    x: at.x + FILE_STEP * index,
    y: at.y + FILE_STEP * index,
    width: MEDIA_WIDTH,
    height: kind === 'audio' ? AUDIO_HEIGHT : MEDIA_WIDTH / ratio,
  };
}

// ---- the page's state ----

export interface SharedClientLike {
  snapshot(signal?: AbortSignal): Promise<SharedSnapshot>;
  upload(file: File, viewerAccount: string, signal?: AbortSignal): Promise<LiveAssetBinding>;
  api(viewerAccount: string, snapshot: SharedSnapshot, onLost: () => void): LiveApi;
  assetUrl(localAssetId: string): string;
}

export interface SessionLike {
  start(): Promise<void>;
  edit(before: Project, after: Project): Promise<void>;
  retry(): void;
  stop(): void;
}

export interface SharedJournalStore {
  hasDrafts(key: string, canvasId: string): Promise<boolean>;
  seed(key: string, canvasId: string, snapshot: SharedSnapshot): Promise<void>;
  moveRotated(viewer: string, token: string, canvasId: string): Promise<void>;
}

export interface SharedPageDeps {
  readonly token: string;
  readonly client: SharedClientLike;
  readonly journal?: SharedJournalStore;
  readonly startSession?: (options: LiveSessionOptions) => SessionLike;
  readonly timers?: { setTimeout(run: () => void, ms: number): unknown; clearTimeout(handle: unknown): void };
  readonly returnStore?: Pick<Storage, 'removeItem'> | null;
  readonly env?: { newId(): string; nowIso(): string };
  readonly pictureRatio?: (file: File) => Promise<number | undefined>;
}

export interface SharedMessage {
  readonly text: string;
  readonly error: boolean;
}

export interface SharedPageState {
  readonly phase: 'loading' | 'failed' | 'open';
  readonly failure?: string;
  readonly snapshot?: SharedSnapshot;
  readonly project?: Project;
  // A signed-in visitor whose role and room take edits: the page runs a live session.
  readonly editable: boolean;
  readonly status: LiveStatus;
  readonly hasSession: boolean;
  // Raised whenever a newly loaded canvas should be fitted into view.
  readonly fitSignal: number;
  readonly uploading: boolean;
  readonly message: SharedMessage | null;
  // New items the page added, for the view to select.
  readonly added: readonly string[];
}

const INITIAL: SharedPageState = { phase: 'loading', editable: false, status: 'connecting', hasSession: false, fitSignal: 0, uploading: false, message: null, added: [] };

export const indexed_db_journal: SharedJournalStore = {
  async hasDrafts(key, canvasId) {
    const journal = new LiveJournal([key, canvasId]);
    try {
      return (await journal.read()).drafts.length > 0;
    } finally {
      journal.close();
    }
  },
  async seed(key, canvasId, snapshot) {
    await seed_live_journal(key, canvasId, snapshot);
  },
  async moveRotated(viewer, token, canvasId) {
    await move_rotated_shared_journal(viewer, token, canvasId);
  },
};

function read_picture_ratio(file: File): Promise<number | undefined> {
  if (!file.type.startsWith('image/') || typeof createImageBitmap !== 'function') return Promise.resolve(undefined);
  return createImageBitmap(file).then(
    (bitmap) => {
      const ratio = bitmap.height > 0 ? bitmap.width / bitmap.height : undefined;
      bitmap.close();
      return ratio;
    },
    () => undefined,
  );
}

const with_viewport = (project: Project, viewport: Viewport | undefined): Project => (viewport === undefined ? project : { ...project, viewport });

export class SharedCanvasState {
  private state: SharedPageState = INITIAL;
  private readonly listeners = new Set<() => void>();
  private readonly deps: SharedPageDeps;
  private readonly journal: SharedJournalStore;
  private readonly timers: NonNullable<SharedPageDeps['timers']>;
  private readonly env: NonNullable<SharedPageDeps['env']>;
  // Every (re)load gets a new number; answers of an earlier one are dropped.
  private load = 0;
  private session: SessionLike | null = null;
  private refreshTimer: unknown = null;
  private abort: AbortController | null = null;
  // The canvas as the session last showed it plus the edits handed to it since: what the next
  // edit is measured against.
  private committed: Project | undefined;
  private uploads: Promise<void> = Promise.resolve();
  private closed = false;

  constructor(deps: SharedPageDeps) {
    this.deps = deps;
    this.journal = deps.journal ?? indexed_db_journal;
    this.timers = deps.timers ?? { setTimeout: (run, ms) => globalThis.setTimeout(run, ms), clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>) };
    this.env = deps.env ?? { newId: () => crypto.randomUUID(), nowIso: () => new Date().toISOString() };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get = (): SharedPageState => this.state;

  private set(patch: Partial<SharedPageState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  private stopRunning(): void {
    this.session?.stop();
    this.session = null;
    this.abort?.abort();
    this.abort = null;
    if (this.refreshTimer !== null) this.timers.clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
  }

  // The page went away; a later reload (a remount) starts afresh.
  close(): void {
    this.closed = true;
    this.load += 1;
    this.stopRunning();
  }

  // Also the page's "刷新" and what a lost access leads to: everything starts again from the
  // snapshot, and unsent edits stay in the journal for the next session.
  reload = (): void => {
    this.closed = false;
    this.stopRunning();
    const load = ++this.load;
    try {
      this.deps.returnStore?.removeItem(SHARE_RETURN_KEY);
    } catch {
      // A store that cannot be written leaves nothing to send anyone anywhere.
    }
    this.committed = undefined;
    this.state = { ...INITIAL, fitSignal: this.state.fitSignal };
    this.set({});
    void this.open(load);
  };

  private current(load: number): boolean {
    return load === this.load && !this.closed;
  }

  private async open(load: number): Promise<void> {
    const abort = new AbortController();
    this.abort = abort;
    let snapshot: SharedSnapshot;
    try {
      snapshot = await this.deps.client.snapshot(abort.signal);
    } catch (error) {
      if (this.current(load)) this.set({ phase: 'failed', failure: open_failure_text(error) });
      return;
    }
    if (!this.current(load)) return;
    const viewer = snapshot.viewerAccountId;
    const editable = takes_edits(snapshot) && viewer !== undefined;
    const project = snapshot.manifest.project;
    this.committed = project;
    this.set({ phase: 'open', snapshot, project, editable, status: editable ? 'connecting' : 'synced', fitSignal: this.state.fitSignal + 1 });
    if (!editable) {
      this.scheduleRefresh(load);
      return;
    }
    try {
      await this.startSession(load, snapshot, viewer);
    } catch {
      if (this.current(load)) this.set({ status: 'error' });
    }
  }

  private async startSession(load: number, snapshot: SharedSnapshot, viewer: string): Promise<void> {
    const key = shared_journal_key(viewer, this.deps.token);
    const canvasId = snapshot.manifest.canvasId;
    await this.journal.moveRotated(viewer, this.deps.token, canvasId);
    if (!(await this.journal.hasDrafts(key, canvasId))) await this.journal.seed(key, canvasId, snapshot);
    if (!this.current(load)) return;
    const start = this.deps.startSession;
    if (start === undefined) throw new Error('No live session');
    const session = start({
      accountId: key,
      canvasId,
      baseRevision: snapshot.baseRevision,
      api: this.deps.client.api(viewer, snapshot, () => {
        if (this.current(load)) this.reload();
      }),
      onProject: (project) => {
        if (!this.current(load)) return;
        this.committed = project;
        this.set({ project: with_viewport(project, this.state.project?.viewport) });
      },
      onStatus: (status) => {
        if (this.current(load)) this.set({ status });
      },
      onModeChanged: () => {
        if (this.current(load)) this.reload();
      },
    });
    this.session = session;
    this.set({ hasSession: true });
    await session.start();
  }

  private scheduleRefresh(load: number): void {
    if (!this.current(load)) return;
    this.refreshTimer = this.timers.setTimeout(() => {
      this.refreshTimer = null;
      void this.refresh(load);
    }, REFRESH_MS);
  }

  private async refresh(load: number): Promise<void> {
    const shown = this.state.snapshot;
    if (!this.current(load) || shown === undefined) return;
    const abort = new AbortController();
    this.abort = abort;
    let next: SharedSnapshot | { error: unknown };
    try {
      next = await this.deps.client.snapshot(abort.signal);
    } catch (error) {
      next = { error };
    }
    if (!this.current(load)) return;
    const outcome = refresh_outcome(shown, next);
    if (outcome === 'reload') {
      this.reload();
      return;
    }
    if (outcome === 'offline') this.set({ status: 'offline' });
    else {
      const snapshot = next as SharedSnapshot;
      this.committed = snapshot.manifest.project;
      this.set({ snapshot, status: 'synced', project: with_viewport(snapshot.manifest.project, this.state.project?.viewport) });
    }
    this.scheduleRefresh(load);
  }

  setViewport = (viewport: Viewport): void => {
    const project = this.state.project;
    if (project !== undefined) this.set({ project: { ...project, viewport } });
  };

  // The board's item changes. A gesture's intermediate steps are only shown; a finished change
  // goes to the session as one edit.
  changeItems = (items: readonly CanvasItem[], commit = true): void => {
    const project = this.state.project;
    if (project === undefined || !this.state.editable) return;
    const shown: Project = { ...project, items: [...items], updatedAt: this.env.nowIso() };
    this.set({ project: shown });
    if (commit) this.send(shown);
  };

  addItems = (items: readonly CanvasItem[], select = true): void => {
    const project = this.state.project;
    if (project === undefined || items.length === 0 || !this.state.editable) return;
    this.changeItems([...project.items, ...items]);
    if (select) this.set({ added: items.map((item) => item.id) });
  };

  replaceItem = (item: CanvasItem): void => {
    const project = this.state.project;
    if (project === undefined) return;
    this.changeItems(project.items.map((entry) => (entry.id === item.id ? item : entry)));
  };

  deleteItems = (ids: readonly string[]): void => {
    const project = this.state.project;
    if (project === undefined || ids.length === 0) return;
    const gone = new Set(ids);
    const removable = project.items.filter((item) => gone.has(item.id) && item.locked !== true);
    if (removable.length === 0) return;
    const removed = new Set(removable);
    this.changeItems(project.items.filter((item) => !removed.has(item)));
  };

  assetUrl = (localAssetId: string): string => this.deps.client.assetUrl(localAssetId);

  latestItem = (id: string): CanvasItem | undefined => this.state.project?.items.find((item) => item.id === id);

  private send(after: Project): void {
    const session = this.session;
    const before = this.committed;
    if (session === null || before === undefined) {
      this.showMessage(EDIT_FAILED, true);
      return;
    }
    this.committed = after;
    session.edit(before, after).catch(() => this.showMessage(EDIT_FAILED, true));
  }

  showMessage = (text: string, error: boolean): void => {
    this.set({ message: { text, error } });
  };

  clearMessage = (): void => {
    if (this.state.message !== null) this.set({ message: null });
  };

  // Files go up one after another under the visitor's account; each one that arrived becomes
  // an item, the first at the point and every further one 30 further down and right.
  uploadFiles = (files: readonly File[], point?: Point): Promise<void> => {
    const snapshot = this.state.snapshot;
    const viewer = snapshot?.viewerAccountId;
    if (!this.state.editable || viewer === undefined || files.length === 0) return this.uploads;
    const load = this.load;
    this.uploads = this.uploads.then(async () => {
      if (!this.current(load)) return;
      this.set({ uploading: true });
      try {
        for (const [index, file] of files.entries()) {
          if (!this.current(load)) return;
          try {
            const binding = await this.deps.client.upload(file, viewer);
            const ratio = await (this.deps.pictureRatio ?? read_picture_ratio)(file);
            const item = media_item({ name: file.name, type: file.type, binding, ...(ratio !== undefined ? { ratio } : {}) }, index, point, this.env);
            if (item !== undefined && this.current(load)) this.addItems([item]);
          } catch (error) {
            if (this.current(load)) this.showMessage(upload_failure_text(error), true);
          }
        }
      } finally {
        if (this.current(load)) this.set({ uploading: false });
      }
    });
    return this.uploads;
  };
}
