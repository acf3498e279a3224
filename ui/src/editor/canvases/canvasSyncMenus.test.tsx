// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { CanvasSyncActions } from '../../cloud/cloudControllerTypes';
import type { CanvasStatus } from '../../cloud/sync/canvasStatus';
import { set_ui_language } from '../../frame/i18n/language';
import { CanvasRowList } from './CanvasRowList';
import { cloudOver, row } from './canvasRowFixtures';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

function actions(calls: string[]): CanvasSyncActions {
  const act = (name: string) => async (id: string) => void calls.push(`${name} ${id}`);
  return { resolveConflict: act('resolve'), retry: act('retry'), keepAsNew: act('keep'), discard: act('discard') };
}

function menu_of(status: CanvasStatus, options: { held?: boolean; online?: boolean } = {}) {
  const calls: string[] = [];
  const cloud = cloudOver([row('c1', { status })], { syncActions: actions(calls) });
  const state = { ...cloud.state, online: options.online ?? true };
  render(
    <CanvasRowList
      rows={[row('c1', { status })]}
      cloud={{ ...cloud, state }}
      openCanvasIds={new Set(options.held === false ? [] : ['c1'])}
      onOpen={() => undefined}
      onRename={() => undefined}
      onDelete={() => undefined}
      onSyncAction={(run) => void run()}
      onReordered={() => undefined}
    />,
  );
  fireEvent.contextMenu(screen.getByRole('button', { name: /c1/ }));
  return calls;
}

describe('the row menu of a canvas whose sync stopped', () => {
  it.each<[CanvasStatus, string, string]>([
    ['conflict', '保留本机副本并取得云端版本', 'resolve c1'],
    ['error', '重试', 'retry c1'],
    ['quota_exceeded', '重试', 'retry c1'],
    ['remote_deleted', '保留为新画布', 'keep c1'],
    ['remote_deleted', '从这台设备删除', 'discard c1'],
  ])('%s offers %s', async (status, label, call) => {
    const calls = menu_of(status);
    fireEvent.click(screen.getByRole('menuitem', { name: label }));
    await Promise.resolve();
    expect(calls).toEqual([call]);
  });

  it('offers nothing more for a synced canvas or one this device does not hold, and waits while offline', () => {
    menu_of('synced');
    expect(screen.queryByRole('menuitem', { name: '重试' })).toBeNull();
    cleanup();
    menu_of('error', { held: false });
    expect(screen.queryByRole('menuitem', { name: '重试' })).toBeNull();
    cleanup();
    menu_of('error', { online: false });
    expect((screen.getByRole('menuitem', { name: '重试' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
