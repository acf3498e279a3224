// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PREFERENCES_KEY, set_ui_language } from '../../frame/i18n/language';
import type { Collaboration } from '../accountAnswers';
import { CollaborationList } from './CollaborationList';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

const entry = (fields: Partial<Collaboration> = {}): Collaboration => ({
  token: 'T'.repeat(43),
  canvasId: 'c0000000-0000-4000-8000-000000000001',
  name: 'Moodboard',
  ownerName: 'Ann',
  updatedAt: 1,
  firstEditedAt: 1,
  ...fields,
});

function show(leave: () => Promise<void>, online = true) {
  const notices: [string, boolean][] = [];
  const openLink = vi.fn();
  render(<CollaborationList collaborations={[entry(), entry({ token: 'U'.repeat(43), name: '' })]} desktop={false} online={online} openLink={openLink} leave={leave} notify={(message, error) => notices.push([message, error])} />);
  return { notices, openLink };
}

describe('collaborations', () => {
  it('lists each canvas with its owner, the unnamed one under its placeholder, and opens the share link', () => {
    const { openLink } = show(async () => undefined);
    expect(screen.getByText('未命名画布')).toBeTruthy();
    fireEvent.click(screen.getAllByTitle('Ann 分享')[0]!);
    expect(openLink).toHaveBeenCalledWith('T'.repeat(43));
  });

  it('asks before leaving and reports the outcome', async () => {
    const leave = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error('down'));
    const { notices } = show(leave);
    fireEvent.click(screen.getAllByRole('button', { name: '退出合作' })[0]!);
    expect(screen.getByText('退出「Moodboard」的合作？它会从你的合作画布里移除，你也不能再编辑它；需要 Ann 重新邀请才能回来。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(leave).not.toHaveBeenCalled();
    for (let round = 0; round < 2; round += 1) {
      fireEvent.click(screen.getAllByRole('button', { name: '退出合作' })[0]!);
      fireEvent.click(screen.getAllByRole('button', { name: '退出合作' }).at(-1)!);
      await waitFor(() => expect(notices.length).toBe(round + 1));
    }
    expect(notices).toEqual([
      ['已退出「Moodboard」的合作。', false],
      ['未能退出合作，请检查网络后重试。', true],
    ]);
  });

  it('offers no leaving while offline', () => {
    show(async () => undefined, false);
    for (const button of screen.getAllByRole('button', { name: '退出合作' })) expect((button as HTMLButtonElement).disabled).toBe(true);
  });
});
