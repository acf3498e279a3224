// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  applyTextEdits,
  hasListMarkers,
  LIST_MARKERS,
  parseListLines,
  runsOf,
  TEXT_PREVIEW_LIMIT,
  textPreview,
  toggleListLine,
  type RichTextValue,
} from './richText.ts';

const plain = (content: string): RichTextValue => ({ content, textRuns: [{ text: content }] });

describe('runsOf', () => {
  it('keeps runs that spell the content and falls back to one plain run otherwise', () => {
    const bold = [{ text: 'ab', bold: true }, { text: 'c' }];
    expect(runsOf({ content: 'abc', textRuns: bold })).toBe(bold);
    expect(runsOf({ content: 'abd', textRuns: bold })).toEqual([{ text: 'abd' }]);
    expect(runsOf({ textRuns: [] })).toEqual([]);
    expect(runsOf({})).toEqual([{ text: '' }]);
  });
});

describe('applyTextEdits keeps formatting', () => {
  const boldThenPlain: RichTextValue = { content: 'abcd', textRuns: [{ text: 'ab', bold: true }, { text: 'cd' }] };
  const cases: [string, RichTextValue, number, number, string, RichTextValue['textRuns']][] = [
    ['typing at 0 takes the following bold', boldThenPlain, 0, 0, 'X', [{ text: 'Xab', bold: true }, { text: 'cd' }]],
    ['typing after bold continues bold', boldThenPlain, 2, 2, 'X', [{ text: 'abX', bold: true }, { text: 'cd' }]],
    ['typing at the end continues plain', boldThenPlain, 4, 4, 'X', [{ text: 'ab', bold: true }, { text: 'cdX' }]],
    ['replacing across runs takes the format before', boldThenPlain, 1, 3, 'X', [{ text: 'aX', bold: true }, { text: 'd' }]],
    ['deleting merges same formats', { content: 'abc', textRuns: [{ text: 'a' }, { text: 'b', italic: true }, { text: 'c' }] }, 1, 2, '', [{ text: 'ac' }]],
    ['editing an empty value', { content: '', textRuns: [] }, 0, 0, 'hi', [{ text: 'hi' }]],
  ];
  it.each(cases)('%s', (_name, value, start, end, text, runs) => {
    const edited = applyTextEdits(value, [{ start, end, text }]);
    expect(edited.textRuns).toEqual(runs);
    expect(edited.content).toBe(runs.map((run) => run.text).join(''));
  });

  it('applies several edits against the unedited text', () => {
    const edited = applyTextEdits(plain('☐ a\n☐ b'), [
      { start: 0, end: 1, text: '☑' },
      { start: 4, end: 5, text: '☑' },
    ]);
    expect(edited.content).toBe('☑ a\n☑ b');
  });

  it('returns the value itself for no edits', () => {
    const value = plain('x');
    expect(applyTextEdits(value, [])).toBe(value);
  });
});

describe('list lines', () => {
  it('parses every marker kind with offsets', () => {
    const lines = parseListLines('☐ a\n☑ b\n○ c\n◉ d\n12. e\n12345. f\n☐x\n');
    expect(lines.map((line) => [line.start, line.end, line.kind, line.checked, line.markerLength, line.number])).toEqual([
      [0, 3, 'check', false, 2, undefined],
      [4, 7, 'check', true, 2, undefined],
      [8, 11, 'radio', false, 2, undefined],
      [12, 15, 'radio', true, 2, undefined],
      [16, 21, 'number', false, 4, 12],
      [22, 30, undefined, false, 0, undefined],
      [31, 33, undefined, false, 0, undefined],
      [34, 34, undefined, false, 0, undefined],
    ]);
    expect(LIST_MARKERS.checkOpen).toHaveLength(2);
  });

  it.each([
    ['plain\ntext', false],
    ['x\n1. one', true],
    ['1.one', false],
    ['◉ ', true],
  ])('hasListMarkers(%j) is %s', (content, expected) => {
    expect(hasListMarkers(content)).toBe(expected);
  });
});

describe('toggleListLine', () => {
  it.each([
    ['flips an open check box', '☐ a\n☐ b', 4, '☐ a\n☑ b'],
    ['flips a done check box back', '☑ a', 0, '☐ a'],
    ['chooses a radio and clears the others of its run only', '◉ a\n○ b\nx\n◉ c', 4, '○ a\n◉ b\nx\n◉ c'],
    ['renumbers the lists as every list operation does', '☐ a\n3. x', 0, '☑ a\n1. x'],
  ])('%s', (_name, content, lineStart, expected) => {
    expect(toggleListLine(plain(content), lineStart)?.content).toBe(expected);
  });

  it.each([
    ['a chosen radio', '◉ a', 0],
    ['a numbered line', '1. a', 0],
    ['an offset that is no line start', '☐ a', 1],
    ['a plain line', 'abc', 0],
  ])('gives none for %s', (_name, content, lineStart) => {
    expect(toggleListLine(plain(content), lineStart)).toBeUndefined();
  });

  it('keeps the marks of the line', () => {
    const value: RichTextValue = { content: '☐ a', textRuns: [{ text: '☐ ' }, { text: 'a', bold: true }] };
    expect(toggleListLine(value, 0)?.textRuns).toEqual([{ text: '☑ ' }, { text: 'a', bold: true }]);
  });
});

describe('textPreview', () => {
  it('shows a short text whole, without lines when it has no markers', () => {
    const preview = textPreview({ content: 'hello' });
    expect(preview).toEqual({ clipped: false, runs: [{ text: 'hello' }], lines: undefined });
  });

  it('cuts a long text at the limit, one unit early rather than split a surrogate pair', () => {
    const even = textPreview({ content: 'a'.repeat(TEXT_PREVIEW_LIMIT + 1) });
    expect(even.clipped).toBe(true);
    expect(even.runs[0]?.text).toHaveLength(TEXT_PREVIEW_LIMIT);
    const pair = textPreview({ content: `${'a'.repeat(TEXT_PREVIEW_LIMIT - 1)}😀tail` });
    expect(pair.runs[0]?.text).toBe('a'.repeat(TEXT_PREVIEW_LIMIT - 1));
  });

  it('keeps the runs of the shown part only', () => {
    const content = `${'a'.repeat(TEXT_PREVIEW_LIMIT)}bbb`;
    const preview = textPreview({ content, textRuns: [{ text: 'a'.repeat(TEXT_PREVIEW_LIMIT), bold: true }, { text: 'bbb' }] });
    expect(preview.runs).toEqual([{ text: 'a'.repeat(TEXT_PREVIEW_LIMIT), bold: true }]);
  });

  it('shows lines with markers taken off and names from the trimmed text', () => {
    const preview = textPreview({ content: '☑  done \nplain\n2. two\n○ ' });
    expect(preview.lines?.map((line) => [line.start, line.kind, line.checked, line.number, line.label, line.runs.map((r) => r.text).join('')])).toEqual([
      [0, 'check', true, undefined, 'done', ' done '],
      [9, undefined, false, undefined, 'plain', 'plain'],
      [15, 'number', false, 2, 'two', 'two'],
      [22, 'radio', false, undefined, '', ''],
    ]);
  });

  it('sees a marker cut by the limit and leaves its line out', () => {
    const content = `${'x'.repeat(TEXT_PREVIEW_LIMIT - 2)}\n☐ cut`;
    const preview = textPreview({ content });
    expect(preview.clipped).toBe(true);
    expect(preview.lines?.map((line) => line.start)).toEqual([0]);
  });

  it('notices markers just past the cut of a text that is only plain before it', () => {
    const content = `${'x'.repeat(TEXT_PREVIEW_LIMIT - 1)}\n☐ a`;
    expect(textPreview({ content }).lines).toBeDefined();
  });
});
