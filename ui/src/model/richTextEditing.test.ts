// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  applyTextEdits,
  formatRange,
  listBackspace,
  listEnter,
  mapPosition,
  renumberLists,
  runsInRange,
  runsToEditorHtml,
  runsToHtml,
  toggleListKind,
  type ListResult,
  type RichTextValue,
  type TextEdit,
} from './richText.ts';
import type { TextRun } from './types.ts';

const plain = (content: string): RichTextValue => ({ content, textRuns: [{ text: content }] });
const valueOf = (...runs: TextRun[]): RichTextValue => ({ content: runs.map((r) => r.text).join(''), textRuns: runs });

describe('runsToHtml', () => {
  it.each<[string, TextRun[], string]>([
    ['escapes the five characters and turns line breaks into br', [{ text: `<a href="x">&'\n` }], '&lt;a href=&quot;x&quot;&gt;&amp;&#39;<br>'],
    [
      'nests the marks with the highlight outermost',
      [{ text: 'x', bold: true, italic: true, underline: true, strike: true, highlight: 'green' }],
      '<mark data-highlight="green"><s><u><em><strong>x</strong></em></u></s></mark>',
    ],
    [
      'writes a highlight name that is no plain colour name as yellow',
      [{ text: 'x', highlight: '"><img src=x onerror=alert(1)>' }, { text: 'y', highlight: 'Red' }],
      '<mark data-highlight="yellow">x</mark><mark data-highlight="yellow">y</mark>',
    ],
    ['concatenates runs', [{ text: 'a' }, { text: 'b', bold: true }], 'a<strong>b</strong>'],
  ])('%s', (_name, runs, html) => {
    expect(runsToHtml(runs)).toBe(html);
  });

  it('adds the trailing-break marker in the editor only when the text ends in a line break', () => {
    expect(runsToEditorHtml([{ text: 'a\n', bold: true }])).toBe('<strong>a<br></strong><br data-trailing="">');
    expect(runsToEditorHtml([{ text: 'a\nb' }])).toBe('a<br>b');
    expect(runsToEditorHtml([])).toBe('');
  });
});

describe('applyTextEdits across marks', () => {
  it('replaces a selection spanning bold and italic with bold text', () => {
    const value = valueOf({ text: 'ab', bold: true }, { text: 'cd', italic: true });
    expect(applyTextEdits(value, [{ start: 1, end: 3, text: 'X' }]).textRuns).toEqual([
      { text: 'aX', bold: true },
      { text: 'd', italic: true },
    ]);
  });

  it('takes runs that no longer spell the content as plain text', () => {
    const stale: RichTextValue = { content: 'abc', textRuns: [{ text: 'zz', bold: true }] };
    expect(applyTextEdits(stale, [{ start: 3, end: 3, text: 'd' }])).toEqual(plain('abcd'));
  });
});

describe('mapPosition', () => {
  it.each<[string, number, TextEdit[], number]>([
    ['an edit wholly before shifts by its growth', 5, [{ start: 0, end: 2, text: 'xyz' }], 6],
    ['an edit after leaves the offset', 1, [{ start: 2, end: 4, text: '' }], 1],
    ['a pure insertion at the offset moves past it', 2, [{ start: 2, end: 2, text: 'abc' }], 5],
    ['an offset at the start of a replaced range stays', 2, [{ start: 2, end: 4, text: 'q' }], 2],
    ['an offset inside a replaced range moves to its end', 3, [{ start: 2, end: 5, text: 'qq' }], 4],
    [
      'unsorted edits are walked in order of their start',
      6,
      [
        { start: 4, end: 5, text: '' },
        { start: 0, end: 0, text: 'ab' },
      ],
      7,
    ],
    ['inside a range after earlier growth', 10, [{ start: 0, end: 0, text: 'xx' }, { start: 8, end: 12, text: 'y' }], 11],
  ])('%s', (_name, offset, edits, expected) => {
    expect(mapPosition(offset, edits)).toBe(expected);
  });
});

describe('formatRange and runsInRange', () => {
  const value = valueOf({ text: 'ab', bold: true }, { text: 'cd' });

  it('changes only the part inside the range and merges equal neighbours', () => {
    const bolded = formatRange(value, 1, 3, (run) => ({ ...run, bold: true }));
    expect(bolded).toEqual({ content: 'abcd', textRuns: [{ text: 'abc', bold: true }, { text: 'd' }] });
    const marked = formatRange(value, 1, 3, (run) => ({ ...run, highlight: 'yellow', text: 'ignored' }));
    expect(marked.textRuns).toEqual([
      { text: 'a', bold: true },
      { text: 'b', bold: true, highlight: 'yellow' },
      { text: 'c', highlight: 'yellow' },
      { text: 'd' },
    ]);
  });

  it('leaves the value itself for an empty or reversed range', () => {
    expect(formatRange(value, 2, 2, (run) => ({ ...run, bold: true }))).toBe(value);
    expect(formatRange(value, 3, 1, (run) => ({ ...run, bold: true }))).toBe(value);
  });

  it('lists the non-empty runs of a range split at both ends', () => {
    expect(runsInRange(value, 1, 3)).toEqual([{ text: 'b', bold: true }, { text: 'c' }]);
    expect(runsInRange(value, 2, 2)).toEqual([]);
  });
});

const result = (content: string, start: number, end = start) => ({ content, start, end });
const shape = (r: ListResult | undefined) => r && { content: r.value.content, start: r.start, end: r.end };

describe('list operations', () => {
  it.each<[string, () => ListResult | undefined, ReturnType<typeof result> | undefined]>([
    ['Enter at the end of line 3 inserts the marker for 4', () => listEnter(plain('1. a\n2. b\n3. c'), 14), result('1. a\n2. b\n3. c\n4. ', 18)],
    ['Enter inside a numbered list renumbers the lines below', () => listEnter(plain('1. ab\n2. c'), 4), result('1. a\n2. b\n3. c', 8)],
    ['Enter on a check line opens a new check box', () => listEnter(plain('☑ done'), 6), result('☑ done\n☐ ', 9)],
    ['Enter on a radio line opens a new radio button', () => listEnter(plain('◉ x'), 3), result('◉ x\n○ ', 6)],
    ['Enter on a line holding only its marker ends the list', () => listEnter(plain('1. a\n2. '), 8), result('1. a\n', 5)],
    ['Enter inside the marker is an ordinary break', () => listEnter(plain('1. a'), 1), undefined],
    ['Enter on a plain line is an ordinary break', () => listEnter(plain('a\nb'), 1), undefined],
    ['Backspace right after an open check box removes it', () => listBackspace(plain('x\n☐ a'), 4), result('x\na', 2)],
    ['Backspace after a number marker renumbers what follows', () => listBackspace(plain('1. a\n2. b\n3. c'), 8), result('1. a\nb\n1. c', 5)],
    ['Backspace elsewhere is an ordinary deletion', () => listBackspace(plain('☐ ab'), 3), undefined],
    [
      'toggling numbers off for the first two of three lines renumbers the third',
      () => toggleListKind(plain('1. a\n2. b\n3. c'), 0, 6, 'number'),
      result('a\nb\n1. c', 0, 2),
    ],
    ['toggling numbers on numbers every chosen line', () => toggleListKind(plain('a\nb\nc'), 0, 3, 'number'), result('1. a\n2. b\nc', 3, 9)],
    ['toggling a kind replaces a marker of another kind', () => toggleListKind(plain('☐ a\n1. b'), 0, 5, 'radio'), result('○ a\n○ b', 0, 6)],
    ['a mixed selection gets the kind rather than losing it', () => toggleListKind(plain('☐ a\nb'), 0, 4, 'check'), result('☐ a\n☐ b', 0, 6)],
    ['a reversed range takes the line at its start only', () => toggleListKind(plain('a\nb'), 2, 0, 'check'), result('a\n☐ b', 4, 0)],
    ['renumbering moves the selection with the markers', () => renumberLists(plain('5. a\n9. b'), 4, 9), result('1. a\n2. b', 4, 9)],
    ['renumbering gives none when every number is right', () => renumberLists(plain('1. a\nx\n1. b'), 0), undefined],
  ])('%s', (_name, run, expected) => {
    expect(shape(run())).toEqual(expected);
  });

  it('keeps the marks of the text around a list change', () => {
    const value = valueOf({ text: '1. ' }, { text: 'ab', bold: true });
    expect(listEnter(value, 5)?.value.textRuns).toEqual([{ text: '1. ' }, { text: 'ab\n2. ', bold: true }]);
  });
});
