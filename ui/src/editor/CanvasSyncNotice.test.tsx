// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasSyncActions } from '../cloud/cloudControllerTypes';
import type { CanvasStatus } from '../cloud/sync/canvasStatus';
import { PREFERENCES_KEY, set_ui_language } from '../frame/i18n/language';
import { CanvasSyncNotice, SyncStateLabel } from './CanvasSyncNotice';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

function actions(fails = false): CanvasSyncActions & { calls: string[] } {
  const calls: string[] = [];
  const act = (name: string) => async (id: string) => {
    calls.push(`${name} ${id}`);
    if (fails) throw new Error('cloud_http_503');
  };
  return { calls, resolveConflict: act('resolve'), retry: act('retry'), keepAsNew: act('keep'), discard: act('discard') };
}

function show(status: CanvasStatus | null, options: { fails?: boolean; disabled?: boolean } = {}) {
  const given = actions(options.fails);
  const signIn = vi.fn();
  const messages: unknown[] = [];
  render(
    <CanvasSyncNotice canvasId="c1" status={status} actions={given} disabled={options.disabled ?? false} onSignIn={signIn} showMessage={(m) => messages.push(m)} />,
  );
  return { given, signIn, messages };
}

describe('the board notice of the open canvas’s sync state', () => {
  const cases: ReadonlyArray<{ status: CanvasStatus; text: string; button: string; call: string | 'sign in' }> = [
    { status: 'conflict', text: '云端已有其他更改，本机内容已保留。请先保留并处理冲突版本。', button: '保留本机副本并取得云端版本', call: 'resolve c1' },
    { status: 'remote_deleted', text: '这张画布已在云端删除。可以把本机内容保留为新画布，或从这台设备删除。', button: '保留为新画布', call: 'keep c1' },
    { status: 'remote_deleted', text: '这张画布已在云端删除。可以把本机内容保留为新画布，或从这台设备删除。', button: '从这台设备删除', call: 'discard c1' },
    { status: 'error', text: '这张画布的更改没有上传到云端，本机内容已保留。', button: '重试', call: 'retry c1' },
    { status: 'quota_exceeded', text: '云端空间不足，本机更改已保留。', button: '重试', call: 'retry c1' },
    { status: 'needs_login', text: '登录已过期，请重新登录后继续。', button: '登录', call: 'sign in' },
  ];
  it.each(cases)('$status: $button', async ({ status, text, button, call }) => {
    const { given, signIn } = show(status);
    expect(screen.getByRole('alert').textContent).toContain(text);
    fireEvent.click(screen.getByRole('button', { name: button }));
    if (call === 'sign in') expect(signIn).toHaveBeenCalledTimes(1);
    else await waitFor(() => expect(given.calls).toEqual([call]));
  });

  it.each<CanvasStatus | null>(['synced', 'queued', 'uploading', 'offline', 'local_only', null])('nothing to do while %s', (status) => {
    show(status);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failed action says so with its cause; offline or busy only the sign-in stays available', async () => {
    const { messages } = show('error', { fails: true });
    fireEvent.click(screen.getByRole('button', { name: '重试' }));
    await waitFor(() => expect(messages).toHaveLength(1));
    expect(messages[0]).toMatchObject({ message: '操作未完成，本机内容已保留。请检查网络后重试。', error: true });
    cleanup();
    show('conflict', { disabled: true });
    expect((screen.getByRole('button', { name: '保留本机副本并取得云端版本' }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    show('needs_login', { disabled: true });
    expect((screen.getByRole('button', { name: '登录' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('the top bar names every state but a canvas kept only here', () => {
    render(<SyncStateLabel status="conflict" />);
    expect(screen.getByRole('status').textContent).toBe('存在版本冲突');
    cleanup();
    render(<SyncStateLabel status="local_only" />);
    expect(screen.queryByRole('status')).toBeNull();
  });
});
