// @vitest-environment jsdom
// The install lock as the main view's collector drop handler reads it: held from the start of
// the install through the save step, and given back when the install fails.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fake_host } from '../frame/testing/fakeHost';

vi.hoisted(() => {
  globalThis.__PLUMWEFT_DESKTOP__ = true;
});

afterEach(cleanup);

let flow: typeof import('./useUpdateFlow');
let lock: typeof import('./installLock');

beforeEach(async () => {
  vi.resetModules();
  const language = await import('../frame/i18n/language');
  language.set_ui_language('zh-CN');
  localStorage.setItem(language.PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN', autoCheckUpdates: false }));
  const host = fake_host();
  host.answers.set('updater.check', () => ({ version: '1.2.0', notes: '修复问题', manifest: {} }));
  host.answers.set('updater.download', () => null);
  host.answers.set('desktop_reopen_after_update', () => null);
  host.answers.set('desktop_portable', () => false);
  host.answers.set('updater.install', () => {
    throw new Error('install: the package lacks plumweft-app');
  });
  (await import('../frame/bridge/transport')).set_host_transport(host);
  flow = await import('./useUpdateFlow');
  lock = await import('./installLock');
});

describe('the update install lock', () => {
  it('holds while the install saves and is given back when the install fails', async () => {
    let finishSave!: () => void;
    const save = () => new Promise<void>((resolve) => (finishSave = resolve));
    function View() {
      const updates = flow.useUpdateFlow({ desktop: true, workspaceLoaded: true, immersive: false, mayStart: () => true, save });
      return (
        <>
          {updates.settings}
          {updates.notice}
          {updates.dialog}
        </>
      );
    }
    render(<View />);
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    const notice = await screen.findByRole('status');
    fireEvent.click(within(notice).getByRole('button', { name: '更新' }));
    expect(lock.isUpdateInstallLocked()).toBe(false);
    fireEvent.click(await screen.findByRole('button', { name: '下载并安装' }));
    await screen.findByText('正在保存画布并创建备份…');
    expect(lock.isUpdateInstallLocked()).toBe(true);
    await act(async () => finishSave());
    await screen.findByText('安装或重启失败，请重试或前往官网下载。');
    await waitFor(() => expect(lock.isUpdateInstallLocked()).toBe(false));
  });
});
