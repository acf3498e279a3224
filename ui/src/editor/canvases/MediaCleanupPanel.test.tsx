import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../../frame/i18n/language';
import type { MediaCleanup, MediaUsage } from '../../storage/mediaUsage';
import { MediaCleanupPanel, type MediaCleanupPanelProps } from './MediaCleanupPanel';

const usage = (totalBytes: number, unusedFiles: number, unusedBytes: number): MediaUsage => ({
  totalBytes,
  totalFiles: 10,
  unusedBytes,
  unusedFiles,
});

function show(props: Partial<MediaCleanupPanelProps> = {}) {
  const all: MediaCleanupPanelProps = {
    keep: () => ['kept.png'],
    usage: vi.fn(async () => usage(2_500_000, 3, 1_200)),
    remove: vi.fn(async (): Promise<MediaCleanup> => ({ removedFiles: 3, removedBytes: 1_200, failedFiles: 0, usage: usage(2_498_800, 0, 0) })),
    reason: (error) => `失败：${error instanceof Error ? error.message : String(error)}`,
    ...props,
  };
  render(<MediaCleanupPanel {...all} />);
  return all;
}

const freeButton = () => screen.getByRole('button', { name: '释放空间' });

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

describe('MediaCleanupPanel', () => {
  it('shows the sizes, asks before deleting and reports what it freed with the keep list of that moment', async () => {
    let keep = ['first.png'];
    const props = show({ keep: () => keep });
    expect(await screen.findByText('素材库 2.5 MB')).toBeTruthy();
    expect(screen.getByText('3 个文件（1.2 KB）已不在任何画布或备份中')).toBeTruthy();
    expect(props.usage).toHaveBeenCalledWith(['first.png']);

    fireEvent.click(freeButton());
    expect(screen.getByText('确认释放空间')).toBeTruthy();
    expect(screen.getByText('永久删除这些文件？此操作无法撤销。')).toBeTruthy();
    expect(props.remove).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: '取消' }));
    expect(screen.queryByText('确认释放空间')).toBeNull();

    keep = ['first.png', 'undo.png'];
    fireEvent.click(freeButton());
    const dialogButtons = screen.getAllByRole('button', { name: '释放空间' });
    fireEvent.click(dialogButtons[dialogButtons.length - 1]!);
    expect(await screen.findByRole('status')).toHaveProperty('textContent', '已释放 1.2 KB。');
    expect(props.remove).toHaveBeenCalledWith(['first.png', 'undo.png']);
    expect(screen.getByText('素材库 2.5 MB')).toBeTruthy();
    expect(screen.getByText('没有可释放的素材')).toBeTruthy();
    await waitFor(() => expect(freeButton()).toHaveProperty('disabled', true));
  });

  it.each([
    ['failed deletions', { removedFiles: 1, removedBytes: 500, failedFiles: 2, usage: usage(900, 2, 400) }, '已释放 500 B，2 个文件未能删除。'],
    ['nothing removed', { removedFiles: 0, removedBytes: 0, failedFiles: 0, usage: usage(900, 0, 0) }, '已释放 0 B。'],
  ])('reports %s', async (_label, answer: MediaCleanup, report) => {
    show({ remove: async () => answer });
    await screen.findByText('素材库 2.5 MB');
    fireEvent.click(freeButton());
    fireEvent.click(screen.getAllByRole('button', { name: '释放空间' }).at(-1)!);
    expect(await screen.findByRole('status')).toHaveProperty('textContent', report);
  });

  it('offers nothing to free when nothing is unused, and shows a failed measurement or removal', async () => {
    show({ usage: async () => usage(100, 0, 0) });
    expect(await screen.findByText('没有可释放的素材')).toBeTruthy();
    await waitFor(() => expect(freeButton()).toHaveProperty('disabled', true));
    cleanup();

    show({ usage: async () => Promise.reject(new Error('无法读取素材目录：denied')) });
    expect(await screen.findByRole('status')).toHaveProperty('textContent', '失败：无法读取素材目录：denied');
    expect(freeButton()).toHaveProperty('disabled', true);
    cleanup();

    show({ remove: async () => Promise.reject(new Error('无法读取恢复副本：I/O error')) });
    await screen.findByText('素材库 2.5 MB');
    fireEvent.click(freeButton());
    fireEvent.click(screen.getAllByRole('button', { name: '释放空间' }).at(-1)!);
    expect(await screen.findByRole('status')).toHaveProperty('textContent', '失败：无法读取恢复副本：I/O error');
    expect(screen.getByText('3 个文件（1.2 KB）已不在任何画布或备份中')).toBeTruthy();
  });
});
