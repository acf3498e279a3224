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
  updatedAt: Date.UTC(2026, 2, 4, 12) / 1000,
  firstEditedAt: 1,
  ...fields,
});

function show(leave: () => Promise<void>, { online = true, busy = false } = {}) {
  const notices: [string, boolean][] = [];
  const openLink = vi.fn();
  render(
    <CollaborationList
      collaborations={[entry(), entry({ token: 'U'.repeat(43), name: '' })]}
      busy={busy}
      online={online}
      openLink={openLink}
      leave={leave}
      notify={(message, error) => notices.push([message, error])}
    />,
  );
  return { notices, openLink };
}

describe('the settings list of collaborations', () => {
  it('names each canvas, its owner and the day it changed, and opens the share link', () => {
    const { openLink } = show(async () => undefined);
    expect(screen.getByText('别人分享给你、你编辑过的画布。它们属于分享者，不占用你的云画布数量和空间。')).toBeTruthy();
    expect(screen.getByText('未命名画布')).toBeTruthy();
    const day = new Intl.DateTimeFormat('zh-CN', { dateStyle: 'medium' }).format(new Date(Date.UTC(2026, 2, 4, 12)));
    expect(screen.getAllByText(`Ann 分享 · ${day} 更新`)).toHaveLength(2);
    fireEvent.click(screen.getAllByRole('button', { name: '打开' })[1]!);
    expect(openLink).toHaveBeenCalledWith('U'.repeat(43));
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

  it.each([
    ['offline', { online: false }],
    ['busy', { busy: true }],
  ])('offers neither opening nor leaving while %s', (_name, state) => {
    show(async () => undefined, state);
    for (const name of ['打开', '退出合作']) {
      for (const button of screen.getAllByRole('button', { name })) expect((button as HTMLButtonElement).disabled).toBe(true);
    }
  });
});
