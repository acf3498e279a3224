// The account entry at the sidebar's foot and the dialog it opens in the main view, over a
// scripted account view.

import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AccountView } from '../cloud/account/AccountMount';
import { INITIAL_ACCOUNT_STATE, type AccountState } from '../cloud/controller/accountState';
import { set_ui_language } from '../frame/i18n/language';
import { doc, fakeStorage, project, quotaStore } from '../storage/workspaceController.fixtures';
import type { ControllerTimers } from '../storage/workspaceController';
import { settle, use_shell_test_page } from './shellTest.fixtures';
import { EditorShell } from './EditorShell';

use_shell_test_page();

function operations(): AccountView['operations'] {
  return {
    requestCode: vi.fn(async () => undefined),
    verifyCode: vi.fn(async () => undefined),
    signInPassword: vi.fn(async () => undefined),
    signInBrowser: vi.fn(async () => undefined),
    resetCode: vi.fn(),
    signOut: vi.fn(async () => undefined),
    cancel: vi.fn(),
  };
}

async function mountShell(state: Partial<AccountState>, ops = operations()) {
  const account: AccountView = { state: { ...INITIAL_ACCOUNT_STATE, available: true, ...state }, operations: ops };
  const storage = fakeStorage(doc(project('p1')));
  const shell = (view: AccountView) => (
    <EditorShell
      controllerOptions={{ storage, journal: quotaStore(), host: null, edition: 'web', timers: globalThis as unknown as ControllerTimers }}
      account={view}
    />
  );
  const rendered = render(shell(account));
  await settle();
  return { ops, rerender: (next: Partial<AccountState>) => rendered.rerender(shell({ ...account, state: { ...account.state, ...next } })) };
}

describe('account entry in the shell', () => {
  it('signed out, the entry opens the sign-in forms, which reach the controller', async () => {
    const { ops } = await mountShell({});
    fireEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(screen.getByRole('dialog', { name: '登录' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('邮箱地址'), { target: { value: 'lin@example.com' } });
    fireEvent.change(screen.getByLabelText('密码'), { target: { value: 'secret' } });
    fireEvent.submit(screen.getByLabelText('邮箱地址').closest('form') as HTMLFormElement);
    expect(ops.signInPassword).toHaveBeenCalledWith('lin@example.com', 'secret');
    fireEvent.click(screen.getByRole('button', { name: '返回画布' }));
    expect(screen.queryByRole('dialog', { name: '登录' })).toBeNull();
  });

  it('signed in, "更多设置" leads to the settings with the devices row; signing out shuts the entry', async () => {
    const { ops, rerender } = await mountShell({ signedIn: true, profile: { name: 'Ada' } });
    fireEvent.click(screen.getByRole('button', { name: '个人设置和信息' }));
    fireEvent.click(screen.getByRole('button', { name: '退出登录' }));
    expect(ops.signOut).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: '更多设置' }));
    expect(screen.getByRole('dialog', { name: '设置' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '在官网管理' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    rerender({ activity: 'signing_out' });
    expect(screen.getByRole('button', { name: '个人设置和信息' })).toHaveProperty('disabled', true);
  });

  it('signed in, the settings and the help sheet offer feedback in the dialog; signed out, neither does', async () => {
    const { rerender } = await mountShell({ signedIn: true, profile: { name: 'Ada' } });
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    fireEvent.click(screen.getByRole('button', { name: '提建议' }));
    expect(screen.queryByRole('dialog', { name: '设置' })).toBeNull();
    expect(screen.getByRole('dialog', { name: '提建议' })).toBeTruthy();
    expect(screen.getByPlaceholderText('想要的功能、遇到的问题，或者任何想法。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    fireEvent.click(screen.getByRole('button', { name: '使用帮助' }));
    expect(screen.getByText('有想法或遇到问题，告诉我们。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '提建议' }));
    expect(screen.getByRole('dialog', { name: '提建议' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));

    rerender({ signedIn: false, profile: null });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: '设置' }));
    expect(screen.queryByRole('button', { name: '提建议' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '关闭' }));
    fireEvent.click(screen.getByRole('button', { name: '使用帮助' }));
    expect(screen.queryByRole('button', { name: '提建议' })).toBeNull();
  });
});
