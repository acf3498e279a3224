// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language, type UiLanguage } from '../../frame/i18n/language';
import { translate } from '../../frame/i18n/translate';
import { open_devices_page } from '../../cloud/account/servicePages';
import { SettingsDialog } from './SettingsDialog';

function useLanguage(language: UiLanguage) {
  set_ui_language(language);
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language }));
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe('settings row "登录的设备"', () => {
  it('shows only while signed in', () => {
    useLanguage('zh-CN');
    const { rerender } = render(<SettingsDialog desktop={false} signedIn={false} onManageDevices={() => undefined} onClose={() => undefined} />);
    expect(screen.queryByText('登录的设备')).toBeNull();
    rerender(<SettingsDialog desktop={false} signedIn onManageDevices={() => undefined} onClose={() => undefined} />);
    expect(screen.getByText('登录的设备')).toBeTruthy();
  });

  it.each(['zh-CN', 'zh-TW', 'en'] as const)('in %s opens the service account page at its devices', async (language) => {
    useLanguage(language);
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    render(<SettingsDialog desktop={false} signedIn onManageDevices={() => open_devices_page()} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: translate('在官网管理') }));
    await act(async () => undefined);
    expect(open).toHaveBeenCalledWith(`${location.origin}/account?lang=${language}#devices`, '_blank', 'noopener,noreferrer');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says so when the browser cannot be opened, and clears the line on the next try', async () => {
    useLanguage('zh-CN');
    const manage = vi.fn<() => Promise<void>>().mockRejectedValueOnce(new Error('no browser')).mockResolvedValue(undefined);
    render(<SettingsDialog desktop={false} signedIn onManageDevices={manage} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: '在官网管理' }));
    expect((await screen.findByRole('alert')).textContent).toBe('无法打开会员页面，请检查浏览器。');
    fireEvent.click(screen.getByRole('button', { name: '在官网管理' }));
    await act(async () => undefined);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
