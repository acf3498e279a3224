import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import type { CanvasItem } from '../model/types';
import { ColorControl, readThemeColor } from './ColorControl';
import { ItemEditorDialog } from './ItemEditorDialog';
import { open_external_url } from '../frame/openExternal';

vi.mock('../frame/openExternal.ts', () => ({ open_external_url: vi.fn(async () => undefined) }));

beforeEach(() => set_ui_language('zh-CN'));
afterEach(() => {
  cleanup();
  document.documentElement.removeAttribute('style');
  delete document.documentElement.dataset.theme;
});

const base = { id: 'i', title: '条目', createdAt: '2026-01-01T00:00:00.000Z', x: 0, y: 0, width: 100, height: 80 };
const items: Record<string, CanvasItem> = {
  link: { ...base, type: 'link', url: 'https://example.com/', content: '' },
  note: { ...base, type: 'text', content: 'ab' },
  plain: { ...base, type: 'text', textStyle: 'plain', content: 'ab' },
  rectangle: { ...base, type: 'shape', shape: 'rectangle' },
  arrow: { ...base, type: 'shape', shape: 'arrow' },
  path: { ...base, type: 'shape', shape: 'path', points: [0, 0, 10, 10] },
  image: { ...base, type: 'image', assetId: 'a', assetName: 'photo.png' },
};

// The visible caption of each form row, top to bottom.
function rowsOf(dialog: HTMLElement): string[] {
  const form = dialog.querySelector('form');
  if (form === null) throw new Error('no form');
  return [...form.children]
    .filter((row) => !row.matches('.item-editor-error, .item-editor-footer'))
    .map((row) => (row.querySelector('.field-label') ?? row).textContent ?? '');
}

describe('the item editor dialog', () => {
  it.each([
    { kind: 'link', colorsOnly: false, title: '网页参考', rows: ['标题', '网页地址', '备注'] },
    { kind: 'note', colorsOnly: false, title: '文字', rows: ['标题', '内容', '文字', '笔记背景'] },
    { kind: 'plain', colorsOnly: false, title: '文字', rows: ['内容', '文字'] },
    { kind: 'rectangle', colorsOnly: false, title: '图形', rows: ['标题', '边框', '粗细', '填充'] },
    { kind: 'arrow', colorsOnly: false, title: '图形', rows: ['标题', '箭头', '粗细'] },
    { kind: 'path', colorsOnly: false, title: '画笔', rows: ['标题', '线条', '粗细'] },
    { kind: 'image', colorsOnly: false, title: '素材信息', rows: ['标题', '内容', '原始文件：photo.png'] },
    { kind: 'rectangle', colorsOnly: true, title: '颜色与透明度', rows: ['边框', '粗细', '填充'] },
    { kind: 'note', colorsOnly: true, title: '颜色与透明度', rows: ['文字', '笔记背景'] },
  ])('$kind (colours only: $colorsOnly) is titled $title with its fields in order', ({ kind, colorsOnly, title, rows }) => {
    const item = items[kind];
    if (item === undefined) throw new Error(kind);
    render(<ItemEditorDialog item={item} colorsOnly={colorsOnly} onSave={() => undefined} onClose={() => undefined} />);
    const dialog = screen.getByRole('dialog', { name: title });
    expect(rowsOf(dialog)).toEqual(rows);
  });

  it('limits the title, asks for an address, opens on the title and shows the defaults', () => {
    render(<ItemEditorDialog item={items.link as CanvasItem} onSave={() => undefined} onClose={() => undefined} />);
    const title = screen.getByRole('textbox', { name: '标题' });
    expect(title).toBe(document.activeElement);
    expect(title.getAttribute('maxLength')).toBe('200');
    const address = screen.getByRole('textbox', { name: '网页地址' });
    expect([address.getAttribute('placeholder'), address.hasAttribute('required')]).toEqual(['https://', true]);
    expect(screen.getByRole('textbox', { name: '备注' }).getAttribute('rows')).toBe('4');
    cleanup();
    render(<ItemEditorDialog item={items.rectangle as CanvasItem} onSave={() => undefined} onClose={() => undefined} />);
    const width = screen.getByRole('spinbutton', { name: '粗细' }) as HTMLInputElement;
    expect([width.value, width.min, width.max]).toEqual(['2', '1', '20']);
    expect((within(screen.getByRole('group', { name: '边框' })).getByLabelText('边框颜色') as HTMLInputElement).value).toBe('#526fe8');
    expect((within(screen.getByRole('group', { name: '填充' })).getByLabelText('填充颜色') as HTMLInputElement).value).toBe('#dce5ff');
  });

  it('never reports a stroke width outside 1 to 20', () => {
    const onSave = vi.fn();
    render(<ItemEditorDialog item={items.rectangle as CanvasItem} onSave={onSave} onClose={() => undefined} />);
    const width = screen.getByRole('spinbutton', { name: '粗细' });
    for (const typed of ['0', '21', '', '7', '-3']) fireEvent.change(width, { target: { value: typed } });
    fireEvent.submit(width.closest('form') as HTMLFormElement);
    expect(onSave.mock.calls[0]?.[0].strokeWidth).toBe(7);
  });

  it('"打开网页" opens the normalised address and shows a failure as the form error', async () => {
    const opener = vi.mocked(open_external_url);
    render(<ItemEditorDialog item={items.link as CanvasItem} onSave={() => undefined} onClose={() => undefined} />);
    fireEvent.change(screen.getByRole('textbox', { name: '网页地址' }), { target: { value: ' Example.com/path ' } });
    fireEvent.click(screen.getByRole('button', { name: '打开网页' }));
    expect(opener).toHaveBeenLastCalledWith('https://example.com/path');
    opener.mockRejectedValueOnce(new Error('仅支持 HTTP 和 HTTPS 链接。'));
    fireEvent.click(screen.getByRole('button', { name: '打开网页' }));
    expect((await screen.findByRole('alert')).textContent).toBe('仅支持 HTTP 和 HTTPS 链接。');
  });

  it('the backdrop does not close it', () => {
    const onClose = vi.fn();
    render(<ItemEditorDialog item={items.note as CanvasItem} onSave={() => undefined} onClose={onClose} />);
    fireEvent.mouseDown(document.querySelector('.modal-backdrop') as Element);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('the colour control', () => {
  const follow = { themeColor: '#eef2ef', opacity: false };

  it.each([
    { name: 'a colour', props: { color: '#e05b60', opacity: 0.4 }, well: '#e05b60', slider: '60', pressed: '#e05b60' },
    { name: 'no colour, not following', props: { color: undefined }, well: '#000000', slider: '0', pressed: '#000000' },
    { name: 'the colour none', props: { color: 'none', opacity: 0.8 }, well: '#000000', slider: '100', pressed: '#000000' },
    { name: 'following the theme', props: { color: undefined, follow }, well: '#eef2ef', slider: '0', pressed: undefined },
  ])('shows $name', ({ props, well, slider, pressed }) => {
    render(<ColorControl label="文字" onChange={() => undefined} {...props} />);
    expect((screen.getByLabelText('文字颜色') as HTMLInputElement).value).toBe(well);
    expect((screen.getByRole('slider', { name: '透明度' }) as HTMLInputElement).value).toBe(slider);
    const on = screen.queryAllByRole('button', { pressed: true }).map((button) => button.getAttribute('aria-label'));
    expect(on).toEqual(pressed === undefined ? [] : [pressed]);
  });

  // The number is a transparency, so the caption must say so: "Opacity 0%" for an opaque text reads as invisible.
  it.each([
    ['zh-CN', '透明度'],
    ['zh-TW', '透明度'],
    ['en', 'Transparency'],
  ] as const)('in %s an opaque colour reads "%s 0%"', (language, caption) => {
    set_ui_language(language);
    const { container } = render(<ColorControl label="文字" color="#112233" opacity={1} onChange={() => undefined} />);
    expect(container.querySelector('.color-opacity')?.textContent).toBe(`${caption}0%`);
  });

  it('reports transparency 25 as opacity 0.75 with the shown colour, and no colour while following', () => {
    const onChange = vi.fn();
    const { rerender } = render(<ColorControl label="填充" color="#2fac6c" onChange={onChange} />);
    fireEvent.change(screen.getByRole('slider', { name: '透明度' }), { target: { value: '25' } });
    expect(onChange).toHaveBeenLastCalledWith('#2fac6c', 0.75);
    expect(screen.getByText('0%')).toBeTruthy();
    rerender(<ColorControl label="填充" color={undefined} opacity={0.75} follow={{ themeColor: '#333333', opacity: true }} onChange={onChange} />);
    expect(screen.getByText('25%')).toBeTruthy();
    fireEvent.change(screen.getByRole('slider', { name: '透明度' }), { target: { value: '7' } });
    expect(onChange).toHaveBeenLastCalledWith(undefined, 0.93);
  });

  it('the switch sets the fallback or removes the colour; swatches keep the opacity; a fixed opacity is disabled while following', () => {
    const onChange = vi.fn();
    const { rerender } = render(<ColorControl label="笔记背景" color={undefined} opacity={0.5} fallback="#ffffff" follow={follow} onChange={onChange} />);
    expect((screen.getByRole('slider', { name: '透明度' }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: '笔记背景跟随主题' }));
    expect(onChange).toHaveBeenLastCalledWith('#ffffff', 0.5);
    rerender(<ColorControl label="笔记背景" color="#9567c5" opacity={0.5} fallback="#ffffff" follow={follow} onChange={onChange} />);
    expect((screen.getByRole('slider', { name: '透明度' }) as HTMLInputElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole('switch', { name: '笔记背景跟随主题' }));
    expect(onChange).toHaveBeenLastCalledWith(undefined, 0.5);
    fireEvent.click(screen.getByRole('button', { name: '#e6b94a' }));
    expect(onChange).toHaveBeenLastCalledWith('#e6b94a', 0.5);
  });

  it.each([
    { theme: 'light', name: '--text', value: '#1A2B3C', expected: '#1a2b3c' },
    { theme: 'light', name: '--surface', value: '#fff', expected: '#ffffff' },
    { theme: 'dark', name: '--surface', value: '', expected: '#333333' },
    { theme: 'dark', name: '--text', value: 'rgb(1, 2, 3)', expected: '#eef2ef' },
    { theme: 'light', name: '--text', value: 'var(--x)', expected: '#252a27' },
  ] as const)('reads $name "$value" in the $theme theme as $expected', ({ theme, name, value, expected }) => {
    const root = document.documentElement;
    if (theme === 'dark') root.dataset.theme = 'dark';
    if (value !== '') root.style.setProperty(name, value);
    expect(readThemeColor(name)).toBe(expected);
  });
});
