// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../frame/i18n/language';
import type { InstallPhase } from './hooks';
import { UpdateDialog } from './UpdateDialog';
import { UpdateNotice } from './UpdateNotice';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

const RELEASE = { version: '1.2.0', installable: true, notes: '修复问题', notesByLanguage: { en: 'Fixes' } };

function dialog(phase: InstallPhase, portable = false) {
  const onClose = vi.fn();
  const onStart = vi.fn();
  render(<UpdateDialog release={RELEASE} phase={phase} portable={portable} onClose={onClose} onStart={onStart} />);
  return { onClose, onStart };
}

describe('UpdateDialog', () => {
  it('shows the release, its notes and the portable note before it runs', () => {
    const { onStart } = dialog({ kind: 'idle' }, true);
    expect(screen.getByText('更新到 1.2.000')).toBeTruthy();
    expect(screen.getByText('修复问题')).toBeTruthy();
    expect(screen.getByText('安装后将自动重启，画布和设置会保留。')).toBeTruthy();
    expect(screen.getByText('免安装版将转为安装版；原文件夹不会自动删除。')).toBeTruthy();
    fireEvent.click(screen.getByText('下载并安装'));
    expect(onStart).toHaveBeenCalled();
  });

  it.each([
    [{ kind: 'downloading', downloaded: 1572864, total: 10485760 }, '正在下载并校验…', '1.5 MB / 10.0 MB'],
    [{ kind: 'downloading', downloaded: 0 }, '正在下载并校验…', '0.0 MB'],
    [{ kind: 'saving' }, '正在保存画布并创建备份…', null],
    [{ kind: 'installing' }, '正在安装更新…', null],
    [{ kind: 'restarting' }, '正在重启…', null],
  ] as const)('while running: %o', (phase, text, progress) => {
    const { onClose } = dialog(phase, true);
    expect(screen.getByText(text)).toBeTruthy();
    if (progress) expect(screen.getByText(progress)).toBeTruthy();
    expect(screen.queryByText('修复问题')).toBeNull();
    expect(screen.queryByText('免安装版将转为安装版；原文件夹不会自动删除。')).toBeNull();
    const cancel = screen.getByText('取消') as HTMLButtonElement;
    expect(cancel.disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['download', '下载或签名校验失败，未安装更新。'],
    ['save', '画布保存失败，已停止安装。请先解决保存问题。'],
    ['install', '安装或重启失败，请重试或前往官网下载。'],
  ] as const)('a failed %s says so and offers a retry', (reason, text) => {
    dialog({ kind: 'failed', reason });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByText('重试')).toBeTruthy();
  });

  it('an indeterminate bar while the total is unknown', () => {
    dialog({ kind: 'downloading', downloaded: 10 });
    const bar = screen.getByLabelText('下载进度') as HTMLProgressElement;
    expect(bar.hasAttribute('value')).toBe(false);
  });
});

describe('UpdateNotice', () => {
  it('offers the update, or the website for a release read from it', async () => {
    const onUpdate = vi.fn();
    const onDismiss = vi.fn();
    const { rerender } = render(
      <UpdateNotice state={{ kind: 'available', release: RELEASE }} dismissed={false} onDismiss={onDismiss} onUpdate={onUpdate} />,
    );
    expect(screen.getByText('发现新版本 1.2.000')).toBeTruthy();
    fireEvent.click(screen.getByText('更新'));
    expect(onUpdate).toHaveBeenCalled();
    fireEvent.click(screen.getByLabelText('关闭更新提示'));
    expect(onDismiss).toHaveBeenCalled();

    const openDownload = vi.fn(async () => Promise.reject(new Error('no browser')));
    rerender(
      <UpdateNotice
        state={{ kind: 'available', release: { version: '1.3.0', updateServiceUnavailable: true } }}
        dismissed={false}
        onDismiss={onDismiss}
        onUpdate={onUpdate}
        openDownload={openDownload}
      />,
    );
    fireEvent.click(screen.getByText('前往官网下载'));
    expect(await screen.findByText('无法打开下载页面')).toBeTruthy();
  });

  it('hides when dismissed, in immersive mode, and without a newer release', () => {
    const props = { onDismiss: () => undefined, onUpdate: () => undefined };
    const { container, rerender } = render(<UpdateNotice state={{ kind: 'available', release: RELEASE }} dismissed {...props} />);
    expect(container.textContent).toBe('');
    rerender(<UpdateNotice state={{ kind: 'available', release: RELEASE }} dismissed={false} immersive {...props} />);
    expect(container.textContent).toBe('');
    rerender(<UpdateNotice state={{ kind: 'current' }} dismissed={false} {...props} />);
    expect(container.textContent).toBe('');
  });
});
