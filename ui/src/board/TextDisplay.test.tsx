import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { TEXT_PREVIEW_LIMIT } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';
import { fittingLines, TextDisplay, textMetrics } from './TextDisplay.tsx';

beforeEach(() => set_ui_language('zh-CN'));
afterEach(cleanup);

const show = (content: string, options: { plain?: boolean; runs?: TextRun[]; interactive?: boolean } = {}) =>
  render(<TextDisplay content={content} textRuns={options.runs} plain={options.plain ?? true} fontSize={undefined} interactive={options.interactive ?? true} />)
    .container;

describe('text display on the board', () => {
  it.each([
    [true, '文字'],
    [false, '双击添加文字'],
  ])('an empty text (plain %s) shows the placeholder %s', (plain, placeholder) => {
    expect(show('', { plain }).querySelector('.placeholder')?.textContent).toBe(placeholder);
  });

  it('shows marks as weight, style, decorations and highlight, as text nodes only', () => {
    const runs: TextRun[] = [{ text: '<b>x</b>', bold: true }, { text: 'i', italic: true, underline: true, strike: true }, { text: 'h', highlight: 'pink' }];
    const box = show('<b>x</b>ih', { runs });
    const spans = box.querySelectorAll('span');
    expect(spans[0]?.textContent).toBe('<b>x</b>');
    expect(spans[0]?.style.fontWeight).toBe('700');
    expect(box.querySelector('b')).toBeNull();
    expect(spans[1]?.style.fontStyle).toBe('italic');
    expect(spans[1]?.style.textDecorationLine).toBe('underline line-through');
    expect(box.querySelector('mark.text-highlight')?.getAttribute('data-highlight')).toBe('pink');
  });

  it('cuts a long text with "…" and the long-text label with its tooltip', () => {
    const box = show('x'.repeat(TEXT_PREVIEW_LIMIT + 10));
    const label = box.querySelector('.long-text-label');
    expect(label?.textContent).toBe('长文本预览');
    expect(label?.getAttribute('title')).toBe('编辑可查看完整内容');
    expect(box.textContent).toBe(`${'x'.repeat(TEXT_PREVIEW_LIMIT)}…长文本预览`);
  });

  it('shows list lines with controls named by their text, default names, numbers and done lines', () => {
    show('☑ 买菜\n☐ \n○ \n3. 三\n普通');
    expect(screen.getByRole('checkbox', { name: '买菜' }).getAttribute('aria-checked')).toBe('true');
    expect(screen.getByRole('checkbox', { name: '复选框' }).getAttribute('aria-checked')).toBe('false');
    expect(screen.getByRole('radio', { name: '单选按钮' })).toBeTruthy();
    const lines = document.querySelectorAll('.board-text-lines > div');
    expect(lines[0]?.classList.contains('done')).toBe(true);
    expect(lines[0]?.querySelector('.list-text')?.textContent).toBe('买菜');
    expect(lines[3]?.querySelector('.list-marker')?.textContent).toBe('3.');
    expect(lines[4]?.textContent).toBe('普通');
    expect(screen.getByRole('checkbox', { name: '买菜' }).getAttribute('data-line-start')).toBe('0');
    expect(screen.getByRole('radio', { name: '单选按钮' }).getAttribute('data-line-start')).toBe('8');
  });

  it('leaves the controls inert where editing is not allowed', () => {
    show('☐ a', { interactive: false });
    const control = screen.getByRole('checkbox', { name: 'a' });
    expect(control.getAttribute('data-line-start')).toBeNull();
    expect(control.getAttribute('aria-disabled')).toBe('true');
  });
});

describe('text metrics', () => {
  it.each([
    [true, undefined, 24, 24 * 1.4],
    [false, undefined, 15, 15 * 1.8],
    [false, 20, 20, 36],
  ])('plain %s, font size %s: %d px on lines of %d px', (plain, size, font, line) => {
    expect(textMetrics(plain, size)).toEqual({ fontSize: font, lineHeight: line });
  });

  it.each([
    [0, 27, { lines: 1, noLine: false }],
    [26.99, 27, { lines: 1, noLine: false }], // within the 0.01 allowance
    [20, 27, { lines: 1, noLine: true }],
    [100, 27, { lines: 3, noLine: false }],
  ])('a box of %d px with %d px lines fits %o', (height, line, fit) => {
    expect(fittingLines(height, line)).toEqual(fit);
  });
});
