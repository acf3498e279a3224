import { describe, expect, it } from 'vitest';
import { canvas_status, canvas_status_label, type CanvasStatusInput } from './canvasStatus';
import { canvas_row, canvas_id } from './syncFixtures';

const pending = canvas_row(1);
const settled = canvas_row(1, { pending: null, baseRevision: 'r1' });
const base: CanvasStatusInput = {
  otherAccount: false,
  liveStatus: null,
  remoteConflict: false,
  row: settled,
  saveFailed: false,
  saving: false,
  online: true,
  engine: { status: 'synced', pendingCount: 0 },
};
const syncing_this = { status: 'syncing', pendingCount: 1, canvasId: canvas_id(1) } as const;

describe('canvas_status', () => {
  it.each<[string, Partial<CanvasStatusInput>, string]>([
    ['another account wins over everything', { otherAccount: true, liveStatus: 'live', remoteConflict: true }, 'other_account'],
    ['the live status wins over a conflict mark', { liveStatus: 'live', remoteConflict: true }, 'live'],
    ['a conflict mark wins over the block', { remoteConflict: true, row: canvas_row(1, { blocked: 'needs_login' }) }, 'conflict'],
    ['the blocked reason wins over a failed save', { row: canvas_row(1, { blocked: 'remote_deleted' }), saveFailed: true }, 'remote_deleted'],
    ['a failed save wins over saving', { saveFailed: true, saving: true }, 'error'],
    ['saving online', { saving: true, engine: syncing_this }, 'queued'],
    ['saving offline', { saving: true, online: false }, 'offline'],
    ['the engine syncing this canvas', { row: pending, engine: syncing_this }, 'uploading'],
    ['the engine syncing another canvas', { row: pending, engine: { ...syncing_this, canvasId: canvas_id(2) } }, 'queued'],
    ['pending while offline', { row: pending, online: false, engine: { status: 'offline', pendingCount: null } }, 'offline'],
    ['nothing pending', {}, 'synced'],
    ['no outbox row', { row: null, saving: true }, 'local_only'],
  ])('%s', (_name, change, expected) => {
    expect(canvas_status({ ...base, ...change })).toBe(expected);
  });
});

describe('canvas_status_label', () => {
  it.each([
    ['synced', false, '已同步到云端'],
    ['live', false, '已同步到云端'],
    ['synced', true, '同步已暂停'],
    ['live', true, '同步已暂停'],
    ['queued', true, '有待上传的更改'],
    ['conflict', false, '存在版本冲突'],
  ] as const)('%s (live room paused: %s) reads %s', (status, paused, label) => {
    expect(canvas_status_label(status, paused)).toBe(label);
  });
});
