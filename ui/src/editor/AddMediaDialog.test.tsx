// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { set_ui_language } from '../frame/i18n/language';
import { AddMediaDialog, type AddMediaDialogProps } from './AddMediaDialog';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

function props(changes: Partial<AddMediaDialogProps> = {}): AddMediaDialogProps {
  return { busy: false, onImport: vi.fn(), onAddLink: vi.fn(), onAddText: vi.fn(), onClose: vi.fn(), ...changes };
}

const picture = new File(['x'], 'cat.png', { type: 'image/png' });
const withFiles = { dataTransfer: { types: ['Files'], files: [picture], dropEffect: 'none' } };
const withText = { dataTransfer: { types: ['text/plain'], files: [], dropEffect: 'none' } };
const zone = () => screen.getByText('图片、视频、音频').closest('button') as HTMLButtonElement;

describe('AddMediaDialog', () => {
  it('a click opens the file chooser through an import without files', () => {
    const p = props();
    render(<AddMediaDialog {...p} />);
    expect(screen.getByRole('dialog', { name: '添加素材' })).toBeTruthy();
    expect(zone().textContent).toContain('点击或拖入文件');
    fireEvent.click(zone());
    expect(p.onImport).toHaveBeenCalledWith();
  });

  it('a drag with files is accepted, shows the release text, and its drop imports the files', () => {
    const p = props();
    render(<AddMediaDialog {...p} />);
    expect(fireEvent.dragOver(zone(), withFiles)).toBe(false);
    expect(zone().textContent).toContain('松开以添加素材');
    fireEvent.drop(zone(), withFiles);
    expect(p.onImport).toHaveBeenCalledWith([picture]);
    expect(zone().textContent).toContain('点击或拖入文件');
  });

  it('a drag without files is not accepted', () => {
    const p = props();
    render(<AddMediaDialog {...p} />);
    expect(fireEvent.dragOver(zone(), withText)).toBe(true);
    fireEvent.drop(zone(), withText);
    expect(zone().textContent).toContain('点击或拖入文件');
    expect(p.onImport).not.toHaveBeenCalled();
  });

  it('while busy it shows the import text and starts nothing more', () => {
    const p = props({ busy: true });
    render(<AddMediaDialog {...p} />);
    expect(zone().textContent).toContain('正在导入素材…');
    fireEvent.click(zone());
    fireEvent.drop(zone(), withFiles);
    expect(p.onImport).not.toHaveBeenCalled();
  });

  it('opens the item editor for a new link or note', () => {
    const p = props();
    render(<AddMediaDialog {...p} />);
    fireEvent.click(screen.getByRole('button', { name: '添加网页' }));
    fireEvent.click(screen.getByRole('button', { name: '添加文字' }));
    expect([vi.mocked(p.onAddLink).mock.calls.length, vi.mocked(p.onAddText).mock.calls.length]).toEqual([1, 1]);
  });
});
