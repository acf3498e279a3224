// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Collaboration } from '../../cloud/accountAnswers';
import { PREFERENCES_KEY, set_ui_language } from '../../frame/i18n/language';
import { CollaborationGroup } from './CollaborationGroup';

beforeEach(() => {
  set_ui_language('zh-CN');
  localStorage.setItem(PREFERENCES_KEY, JSON.stringify({ language: 'zh-CN' }));
});
afterEach(cleanup);

const ENTRY: Collaboration = { token: 'T'.repeat(43), canvasId: 'c0000000-0000-4000-8000-000000000001', name: '', ownerName: 'Ann', updatedAt: 1, firstEditedAt: 1 };

function show({ desktop = false, online = true, leave = vi.fn(async () => undefined) } = {}) {
  const openLink = vi.fn();
  const notify = vi.fn();
  render(<CollaborationGroup collaborations={[ENTRY]} desktop={desktop} online={online} openLink={openLink} leave={leave} notify={notify} />);
  const row = screen.getByTitle('Ann 分享');
  const menu = () => {
    fireEvent.contextMenu(row, { clientX: 10, clientY: 10 });
    return screen.getByRole('menu');
  };
  return { openLink, notify, leave, row, menu };
}

describe('the sidebar group of collaborations', () => {
  it('shows the placeholder name and the owner, and a click opens the share link', () => {
    const { row, openLink } = show();
    expect(screen.getByRole('heading', { name: '合作画布' })).toBeTruthy();
    expect(row.textContent).toBe('未命名画布Ann');
    fireEvent.click(row);
    expect(openLink).toHaveBeenCalledWith(ENTRY.token);
  });

  it.each([
    [true, '在浏览器中打开'],
    [false, '打开'],
  ])('desktop %s: the menu opens it as "%s"', (desktop, label) => {
    const { menu, openLink } = show({ desktop });
    fireEvent.click(within(menu()).getByRole('menuitem', { name: label }));
    expect(openLink).toHaveBeenCalledWith(ENTRY.token);
  });

  it('leaves from the menu after the question, and not while offline', async () => {
    const { menu, leave, notify } = show();
    fireEvent.click(within(menu()).getByRole('menuitem', { name: '退出合作' }));
    const question = screen.getByRole('dialog', { name: '退出合作' });
    expect(question.textContent).toContain('退出「未命名画布」的合作？');
    fireEvent.click(within(question).getByRole('button', { name: '退出合作' }));
    await waitFor(() => expect(notify).toHaveBeenCalledWith('已退出「未命名画布」的合作。', false));
    expect(leave).toHaveBeenCalledWith(ENTRY);
    cleanup();
    const offline = show({ online: false });
    expect((within(offline.menu()).getByRole('menuitem', { name: '退出合作' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
