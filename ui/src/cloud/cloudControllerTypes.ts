// The account controller as the canvas list sees it. The list never talks to the cloud
// service itself: every opening, creation, upload and removal of an account canvas goes
// through these members, so the list works the same over the real controller and a double.

import type { CanvasStatus } from './sync/canvasStatus';
import type { Project } from '../model/types';

export type CanvasKind = 'cloud' | 'local';
export type CanvasOrigin = 'account' | 'local';

export interface CanvasRow {
  /** The cloud canvas id, or "local:" and the canvas id for an older local canvas. */
  readonly id: string;
  readonly kind: CanvasKind;
  readonly origin: CanvasOrigin;
  readonly title: string;
  readonly itemCount: number;
  readonly active: boolean;
  /** The canvas's content is on this device. */
  readonly cached: boolean;
  readonly status?: CanvasStatus | null;
  readonly paused: boolean;
  /** Milliseconds or a date text. */
  readonly updatedAt: number | string;
  readonly live?: boolean;
  /** Set on rows of an account other than the signed-in one. */
  readonly otherAccount?: boolean;
}

export interface CloudQuota {
  /** Null for no limit. */
  readonly liveCanvasLimit: number | null;
  readonly liveCanvasCount: number;
  readonly accountEmail?: string;
}

export interface LegacyCanvas {
  readonly id: string;
  readonly name: string;
  readonly itemCount: number;
  readonly hasCloudCopy: boolean;
}

export type WelcomeState = 'idle' | 'pending' | 'preparing' | 'skipped' | 'failed';

export interface CloudState {
  readonly canvases: readonly CanvasRow[];
  readonly signedIn: boolean;
  readonly online: boolean;
  /** The cloud service is usable. */
  readonly available: boolean;
  /** The service answered the account's last load; false when it could not be reached on a
   *  working network (network error, time-out, busy answer). */
  readonly reachable: boolean;
  /** Null when idle, else the name of a running account activity. */
  readonly activity: string | null;
  readonly quota: CloudQuota | null;
  readonly session: { readonly accountId: string; readonly expiresAt: number } | null;
  readonly legacyCanvases: readonly LegacyCanvas[];
  readonly welcome: WelcomeState;
}

export interface CloudController {
  readonly state: CloudState;
  openCanvas(rowId: string): Promise<boolean>;
  addLocalCanvas(producer: () => Project | Promise<Project>): Promise<boolean>;
  upload(canvasId: string, origin: CanvasOrigin, rejectOnFailure: boolean): Promise<void>;
  deleteCloudCanvas(id: string): Promise<boolean>;
  toggleCanvas(id: string, enabled: boolean, rejectOnFailure: boolean): Promise<boolean>;
  isLiveCanvas(id: string): boolean;
  readonly liveEnabled: boolean;
  retryWelcome(): void;
  /** Why the account cannot create canvases now; null when it can. */
  createRefusal(): string | null;
  /** Ways out of a canvas's sync block, where the controller offers them. */
  readonly syncActions?: CanvasSyncActions;
}

export interface CanvasSyncActions {
  /** A version conflict: the local version is kept as a copy, the cloud's version taken. */
  resolveConflict(canvasId: string): Promise<void>;
  /** A refusal, a sign-in renewed or storage freed: the canvas is sent again. */
  retry(canvasId: string): Promise<void>;
  /** Deleted in the cloud: this device's version goes on as a new cloud canvas. */
  keepAsNew(canvasId: string): Promise<void>;
  /** Deleted in the cloud: this device lets it go too. */
  discard(canvasId: string): Promise<void>;
}

export const OFFLINE_CREATE_REFUSAL = '当前离线，联网后才能新建或导入画布。';

/** The workspace canvas id a row stands for. */
export function canvasIdOfRow(row: Pick<CanvasRow, 'id'>): string {
  return row.id.startsWith('local:') ? row.id.slice('local:'.length) : row.id;
}

/** A row's canvas can be opened now: it is active, on this device, or the device is online. */
export function rowReachable(row: CanvasRow, online: boolean): boolean {
  return row.active || row.cached || online;
}
