// The checks every account answer passes before the view uses it. Each throws the one error
// text of its answer kind, so a malformed answer ends in the controller's default message.

import { is_cloud_identifier } from './session';
import { as_record } from '../model/record';

export interface OtpChallenge {
  readonly challenge: string;
  // Unix seconds.
  readonly expiresAt: number;
}

export interface AccountProfile {
  readonly name?: string;
  readonly jobTitle?: string;
  readonly welcomeCanvasId?: string;
}

export interface AccountQuota {
  readonly usedBytes: number;
  readonly reservedBytes: number;
  readonly quotaBytes: number;
  readonly historyDays: number;
  readonly liveCanvasLimit: number | null;
  readonly liveCanvasCount: number;
  readonly accountEmail?: string;
}

export type DeviceKind = 'desktop' | 'web';
export type DevicePlatform = null | 'windows' | 'mac' | 'chrome' | 'edge' | 'firefox' | 'safari';

export interface DeviceSession {
  readonly id: string;
  readonly kind: DeviceKind;
  readonly platform: DevicePlatform;
  readonly signedInAt: number;
  readonly lastUsedAt: number;
  readonly current: boolean;
}

export interface Collaboration {
  readonly token: string;
  readonly canvasId: string;
  readonly name: string;
  readonly ownerName: string;
  readonly updatedAt: number;
  readonly firstEditedAt: number;
}

export type LocalSession =
  | { readonly state: 'none' }
  | { readonly state: 'expired' }
  | { readonly state: 'stored'; readonly session: { accountId: string; expiresAt: number } };

const BASE64URL_43 = /^[A-Za-z0-9_-]{43}$/;
const SESSION_ROW_ID = /^[0-9a-f-]{36}$/;
const CANONICAL_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const PLATFORMS = new Set<unknown>([null, 'windows', 'mac', 'chrome', 'edge', 'firefox', 'safari']);
const MAX_SESSIONS = 50;
const MAX_COLLABORATIONS = 100;

function is_count(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

function is_text(value: unknown, max: number): value is string {
  return typeof value === 'string' && value.length <= max;
}

function is_object(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function check_challenge(answer: unknown): OtpChallenge {
  const { challenge, expiresAt } = as_record(answer);
  if (typeof challenge !== 'string' || !BASE64URL_43.test(challenge) || !Number.isSafeInteger(expiresAt)) {
    throw new Error('Invalid challenge');
  }
  return { challenge, expiresAt: expiresAt as number };
}

// The native status as a stored-session answer: no account means nothing is stored.
export function local_session_of(status: unknown, nowSeconds: number): LocalSession {
  const { accountId, expiresAt } = as_record(status);
  if (accountId === null || accountId === undefined || expiresAt === null || expiresAt === undefined) {
    return { state: 'none' };
  }
  if (!is_cloud_identifier(accountId)) throw new Error('Invalid cloud account');
  if (!Number.isSafeInteger(expiresAt)) throw new Error('Invalid session response');
  if ((expiresAt as number) <= nowSeconds) return { state: 'expired' };
  return { state: 'stored', session: { accountId, expiresAt: expiresAt as number } };
}

export function check_profile(answer: unknown): AccountProfile | null {
  const profile = as_record(answer).profile;
  if (profile === undefined || profile === null) return null;
  if (!is_object(profile)) throw new Error('Invalid profile');
  const { name, jobTitle, welcomeCanvasId } = profile;
  if (name !== undefined && !is_text(name, 80)) throw new Error('Invalid profile');
  if (jobTitle !== undefined && !is_text(jobTitle, 120)) throw new Error('Invalid profile');
  if (welcomeCanvasId !== undefined && !is_cloud_identifier(welcomeCanvasId)) throw new Error('Invalid cloud canvas');
  return {
    ...(name !== undefined ? { name } : {}),
    ...(jobTitle !== undefined ? { jobTitle } : {}),
    ...(welcomeCanvasId !== undefined ? { welcomeCanvasId } : {}),
  };
}

export function check_quota(answer: unknown): AccountQuota {
  const body = as_record(answer);
  const { usedBytes, reservedBytes, quotaBytes, historyDays, liveCanvasLimit, liveCanvasCount, accountEmail } = body;
  if (![usedBytes, reservedBytes, quotaBytes, historyDays].every(is_count)) throw new Error('Invalid quota');
  const limitOk = liveCanvasLimit === undefined || liveCanvasLimit === null || is_count(liveCanvasLimit);
  const countOk = liveCanvasCount === undefined || is_count(liveCanvasCount);
  if (!limitOk || !countOk) throw new Error('Invalid live quota');
  if (accountEmail !== undefined && !(is_text(accountEmail, 254) && accountEmail.includes('@'))) {
    throw new Error('Invalid account email');
  }
  return {
    usedBytes: usedBytes as number,
    reservedBytes: reservedBytes as number,
    quotaBytes: quotaBytes as number,
    historyDays: historyDays as number,
    liveCanvasLimit: (liveCanvasLimit ?? null) as number | null,
    liveCanvasCount: (liveCanvasCount ?? 0) as number,
    ...(accountEmail !== undefined ? { accountEmail: accountEmail as string } : {}),
  };
}

function is_device(row: unknown): row is DeviceSession {
  if (!is_object(row)) return false;
  const { id, kind, platform, signedInAt, lastUsedAt, current } = row;
  return (
    typeof id === 'string' &&
    SESSION_ROW_ID.test(id) &&
    (kind === 'desktop' || kind === 'web') &&
    PLATFORMS.has(platform) &&
    Number.isSafeInteger(signedInAt) &&
    Number.isSafeInteger(lastUsedAt) &&
    typeof current === 'boolean'
  );
}

export function check_devices(answer: unknown): DeviceSession[] {
  const sessions = as_record(answer).sessions;
  if (!Array.isArray(sessions) || sessions.length > MAX_SESSIONS || !sessions.every(is_device)) {
    throw new Error('Invalid sessions');
  }
  return sessions.map(({ id, kind, platform, signedInAt, lastUsedAt, current }) => ({
    id,
    kind,
    platform,
    signedInAt,
    lastUsedAt,
    current,
  }));
}

export function check_device_id(id: unknown): string {
  if (typeof id !== 'string' || !CANONICAL_UUID.test(id)) throw new Error('Invalid session');
  return id;
}

function is_collaboration(row: unknown): row is Collaboration {
  if (!is_object(row)) return false;
  const { token, canvasId, name, ownerName, updatedAt, firstEditedAt } = row;
  return (
    typeof token === 'string' &&
    BASE64URL_43.test(token) &&
    is_cloud_identifier(canvasId) &&
    is_text(name, 512) &&
    is_text(ownerName, 320) &&
    Number.isSafeInteger(updatedAt) &&
    Number.isSafeInteger(firstEditedAt)
  );
}

export function check_collaborations(answer: unknown): Collaboration[] {
  const canvases = as_record(answer).canvases;
  if (!Array.isArray(canvases) || canvases.length > MAX_COLLABORATIONS || !canvases.every(is_collaboration)) {
    throw new Error('Invalid collaborations');
  }
  return canvases.map(({ token, canvasId, name, ownerName, updatedAt, firstEditedAt }) => ({
    token,
    canvasId,
    name,
    ownerName,
    updatedAt,
    firstEditedAt,
  }));
}
