// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../../frame/i18n/language';
import { INITIAL_ACCOUNT_STATE } from '../controller/accountState';
import { MountedAccountDialog, type AccountView } from './AccountMount';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

function view(paused: boolean, state: Partial<AccountView['state']> = {}) {
  const resume = vi.fn();
  const account: AccountView = {
    state: { ...INITIAL_ACCOUNT_STATE, available: true, signedIn: true, session: { accountId: 'account_1', expiresAt: 9e9 }, ...state },
    operations: {} as AccountView['operations'],
    sync: { paused, resume },
  };
  render(<MountedAccountDialog account={account} version="1" desktop={false} onClose={() => undefined} onSettings={() => undefined} />);
  return resume;
}

describe('the account panel while syncing is paused', () => {
  it('says so and resumes on the button', () => {
    const resume = view(true);
    expect(screen.getByText('同步已暂停。本机更改仍会保存，继续后仅同步已开启的画布。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '继续同步' }));
    expect(resume).toHaveBeenCalledTimes(1);
  });

  it.each([
    { name: 'offline', state: { online: false } },
    { name: 'busy', state: { activity: 'uploading' } },
  ])('the button waits while $name', ({ state }) => {
    view(true, state);
    expect((screen.getByRole('button', { name: '继续同步' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows nothing while syncing runs', () => {
    view(false);
    expect(screen.queryByRole('button', { name: '继续同步' })).toBeNull();
  });
});
