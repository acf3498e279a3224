import { describe, expect, it } from 'vitest';
import { canvas_row_rules, limit_note_shown, type AccountCanvasRow, type CanvasRowContext } from './accountCanvasRules';

const row = (fields: Partial<AccountCanvasRow> = {}): AccountCanvasRow => ({
  id: 'c1',
  kind: 'cloud',
  origin: 'account',
  title: 'Board',
  itemCount: 1,
  active: false,
  cached: false,
  paused: false,
  updatedAt: 0,
  status: 'synced',
  hasHistory: true,
  ...fields,
});

const IDLE: CanvasRowContext = { busy: false, online: true, desktop: false, canRemove: true, expanded: false };

describe('the account dialog row rules', () => {
  it.each([
    ['idle and online', row(), IDLE, false],
    ['busy', row(), { ...IDLE, busy: true }, true],
    ['another account', row({ otherAccount: true }), IDLE, true],
    ['another account by status', row({ status: 'other_account' }), IDLE, true],
    ['offline, not on this device', row(), { ...IDLE, online: false }, true],
    ['offline, cached', row({ cached: true }), { ...IDLE, online: false }, false],
    ['offline, local', row({ kind: 'local' }), { ...IDLE, online: false }, false],
    ['offline, the open canvas', row({ active: true }), { ...IDLE, online: false }, false],
  ])('open: %s', (_name, given, context, disabled) => {
    expect(canvas_row_rules(given, context).openDisabled).toBe(disabled);
  });

  it.each([
    ['idle', row(), IDLE, false],
    ['busy and closed', row(), { ...IDLE, busy: true }, true],
    ['busy but already open, so it can close', row(), { ...IDLE, busy: true, expanded: true }, false],
    ['offline with history', row(), { ...IDLE, online: false }, true],
    ['offline without history', row({ hasHistory: false }), { ...IDLE, online: false }, false],
    ['offline, open', row(), { ...IDLE, online: false, expanded: true }, false],
    ['another account, even open', row({ otherAccount: true }), { ...IDLE, expanded: true }, true],
  ])('history: %s', (_name, given, context, disabled) => {
    expect(canvas_row_rules(given, context).historyDisabled).toBe(disabled);
  });

  it.each([
    ['idle', row(), IDLE, false],
    ['busy', row(), { ...IDLE, busy: true }, true],
    ['offline', row(), { ...IDLE, online: false }, true],
    ['no cloud or live client', row(), { ...IDLE, canRemove: false }, true],
    ['another account', row({ otherAccount: true }), IDLE, true],
    ['needs a new sign-in', row({ status: 'needs_login' }), IDLE, true],
    ['deleted in the cloud', row({ status: 'remote_deleted' }), IDLE, true],
    ['in conflict', row({ status: 'conflict' }), IDLE, false],
  ])('delete: %s', (_name, given, context, disabled) => {
    expect(canvas_row_rules(given, context).deleteDisabled).toBe(disabled);
  });

  it('offers removal only for cloud canvases, and the conflict way out only on the open one', () => {
    expect(canvas_row_rules(row({ kind: 'local' }), IDLE).deleteShown).toBe(false);
    expect(canvas_row_rules(row({ status: 'conflict' }), IDLE).resolveShown).toBe(false);
    expect(canvas_row_rules(row({ status: 'conflict', active: true }), IDLE).resolveShown).toBe(true);
  });

  it.each([
    ['a synced cloud canvas', row(), false, ['已同步到云端']],
    ['a live canvas', row({ status: 'live' }), false, ['已同步到云端']],
    ['a paused room says so once', row({ paused: true, status: 'live' }), false, ['同步已暂停']],
    ['a paused room with changes waiting', row({ paused: true, status: 'queued' }), false, ['同步已暂停', '有待上传的更改']],
    ['a canvas with no status yet', row({ status: null }), false, []],
    ['a local canvas, web', row({ kind: 'local', status: 'local_only' }), false, ['仅在此浏览器，登录后可见']],
    ['a local canvas, desktop', row({ kind: 'local', status: 'local_only' }), true, ['仅在此设备，登录后可见']],
    ['a converted local canvas, web', row({ kind: 'local', status: 'local_only', hasCloudCopy: true }), false, ['临时副本，独立编辑']],
    ['a converted local canvas, desktop', row({ kind: 'local', status: 'local_only', hasCloudCopy: true }), true, ['本地原件，独立编辑']],
    ['a conflict', row({ status: 'conflict' }), false, ['存在版本冲突']],
  ])('meta line: %s', (_name, given, desktop, lines) => {
    expect(canvas_row_rules(given, { ...IDLE, desktop }).meta).toEqual(lines);
  });
});

describe('the cloud-canvas limit note', () => {
  const waiting = [{ live: true, slotOccupied: true }, { live: false, slotOccupied: false }];
  it.each([
    ['no quota yet', null, waiting, false],
    ['no limit', { liveCanvasLimit: null, liveCanvasCount: 9 }, waiting, false],
    ['below the limit', { liveCanvasLimit: 3, liveCanvasCount: 2 }, waiting, false],
    ['at the limit with a canvas waiting', { liveCanvasLimit: 3, liveCanvasCount: 3 }, waiting, true],
    ['at the limit, every canvas live', { liveCanvasLimit: 3, liveCanvasCount: 3 }, [{ live: true }], false],
    ['at the limit, the other holds a slot', { liveCanvasLimit: 1, liveCanvasCount: 1 }, [{ live: false, slotOccupied: true }], false],
    ['a limit of zero, count absent', { liveCanvasLimit: 0, liveCanvasCount: undefined }, [{}], true],
  ])('%s', (_name, quota, rows, shown) => {
    expect(limit_note_shown(quota, rows)).toBe(shown);
  });
});
