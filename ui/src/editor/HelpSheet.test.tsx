// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { set_ui_language } from '../frame/i18n/language';
import { HelpSheet, helpRows } from './HelpSheet';

beforeEach(() => {
  set_ui_language('zh-CN');
  Object.defineProperty(navigator, 'platform', { value: 'Linux x86_64', configurable: true });
});
afterEach(cleanup);

describe('helpRows', () => {
  it('lists the shortcuts with their formatted keys; the window drag only on the desktop', () => {
    const rows = helpRows(true, 'Mod+Shift+KeyF').map((row) => `${row.label}=${row.keys}`);
    expect(rows).toEqual([
      '沉浸模式=Ctrl + Shift + F',
      '沉浸时移动窗口=直接拖动',
      '平移画布=空格 + 拖动 / 鼠标中键',
      '缩放画布=滚轮 / 触控板',
      '选择 / 手形工具=V / H',
      '多选=Shift + 点击 / 空白处框选',
      '文字 / 矩形 / 箭头=T / R / A',
      '适应画布=F',
      '编组 / 取消编组=Ctrl + G / Shift + G',
      '等比例缩放=Shift + 拖动角点',
      '撤销 / 重做=Ctrl + Z / Shift + Z',
      '复制所选=Ctrl + C',
      '粘贴=Ctrl + V',
      '创建副本=Ctrl + D',
      '删除所选 / 取消选择=Delete / Esc',
      '立即保存=Ctrl + S',
    ]);
    expect(helpRows(false, 'Alt+KeyK').map((row) => row.label)).not.toContain('沉浸时移动窗口');
    expect(helpRows(false, 'Alt+KeyK')[0]?.keys).toBe('Alt + K');
  });
});

describe('HelpSheet', () => {
  it.each([
    [true, '画布保存在你的云端账号，并缓存在这台设备，离线时也能继续编辑。也可以导出画布包。'],
    [false, '网页版仅使用云画布。内容会同步到你的账号，也可以导出画布包。'],
  ])('desktop %s shows its storage note', (desktop, note) => {
    render(<HelpSheet desktop={desktop} immersiveShortcut="Mod+Shift+KeyF" onClose={() => {}} onCollectClipboard={() => {}} feedbackAvailable={false} />);
    expect(screen.getByRole('dialog', { name: '使用帮助' }).className).toContain('wide');
    expect(screen.getByText(note)).toBeTruthy();
  });

  it('collecting from the clipboard closes the sheet first, then pastes', () => {
    const order: string[] = [];
    render(
      <HelpSheet desktop immersiveShortcut="Mod+Shift+KeyF" onClose={() => order.push('close')} onCollectClipboard={() => order.push('paste')} feedbackAvailable={false} />,
    );
    fireEvent.click(screen.getByRole('button', { name: '从剪贴板收集' }));
    expect(order).toEqual(['close', 'paste']);
  });

  it('offers feedback only when it is available; the feedback dialog takes the sheet\'s place and gives it back', () => {
    const view = render(
      <HelpSheet desktop immersiveShortcut="Mod+Shift+KeyF" onClose={() => {}} onCollectClipboard={() => {}} feedbackAvailable={false} />,
    );
    expect(screen.queryByText('意见与建议')).toBeNull();
    view.rerender(
      <HelpSheet desktop immersiveShortcut="Mod+Shift+KeyF" onClose={() => {}} onCollectClipboard={() => {}} feedbackAvailable submitFeedback={vi.fn()} />,
    );
    expect(screen.getByText('有想法或遇到问题，告诉我们。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '提建议' }));
    expect(screen.getAllByRole('dialog').map((dialog) => dialog.getAttribute('aria-label'))).toEqual(['提建议']);
    fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' });
    expect(screen.getAllByRole('dialog').map((dialog) => dialog.getAttribute('aria-label'))).toEqual(['使用帮助']);
  });
});
