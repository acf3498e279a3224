// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import type { TextRun } from '../model/types.ts';
import { EditorReader, runsToEditorBlocks } from './editorBlocks.ts';
import { readEditorSelection } from './editorSelection.ts';
import { htmlToRuns } from './htmlToRuns.ts';

function area(): HTMLElement {
  const root = document.createElement('div');
  root.contentEditable = 'true';
  document.body.appendChild(root);
  return root;
}

afterEach(() => {
  document.body.replaceChildren();
  document.getSelection()?.removeAllRanges();
});

const RUNS: TextRun[] = [
  { text: 'ab', bold: true },
  { text: 'c\n\nd' },
  { text: 'e\n', italic: true },
  { text: 'f', highlight: 'Not A Name' },
  { text: '\n' },
];

describe('the area as one block per line', () => {
  it.each([
    ['', '<p><br></p>'],
    ['a', '<p>a</p>'],
    ['a\n', '<p>a</p><p><br></p>'],
    ['\n\na', '<p><br></p><p><br></p><p>a</p>'],
  ])('%j renders as %s and reads back the same', (content, html) => {
    const runs = content === '' ? [] : [{ text: content }];
    expect(runsToEditorBlocks(runs)).toBe(html);
    const root = area();
    root.innerHTML = html;
    expect(htmlToRuns(root).content).toBe(content);
  });

  // Edits the way an engine makes them; after each the kept reading must equal a full read.
  const EDITS: [string, (root: HTMLElement) => void][] = [
    ['typing into a text node', (root) => ((root.querySelector('p')?.lastChild as Text).data += 'x')],
    ['typing into an empty line', (root) => root.children[1]?.replaceChildren('typed')],
    ['a bold word in a line', (root) => root.children[2]?.append(Object.assign(document.createElement('strong'), { textContent: 'B' }))],
    ['splitting a line (Enter)', (root) => {
      const line = root.children[0] as HTMLElement;
      const next = document.createElement('p');
      next.append(line.lastChild as Node);
      line.after(next);
    }],
    ['merging two lines (Backspace)', (root) => {
      const [first, second] = [root.children[2], root.children[3]] as HTMLElement[];
      first?.append(...(second?.childNodes ?? []));
      second?.remove();
    }],
    ['a styled block', (root) => root.children[2]?.setAttribute('style', 'font-weight: bold')],
    ['everything deleted to a bare break', (root) => root.replaceChildren(document.createElement('br'))],
    ['text at the top level', (root) => root.prepend('loose ')],
  ];

  it.each(EDITS)('keeps its reading equal to a full read after %s', (_name, edit) => {
    const root = area();
    const reader = new EditorReader(root);
    reader.render(RUNS);
    expect(reader.read()).toEqual(htmlToRuns(root));
    edit(root);
    expect(reader.read()).toEqual(htmlToRuns(root));
  });

  it('keeps its reading and its offsets right over a run of edits within lines', () => {
    const root = area();
    const reader = new EditorReader(root);
    reader.render(RUNS);
    reader.read();
    const lines = () => [...root.children] as HTMLElement[];
    const steps: ((root: HTMLElement) => void)[] = [
      () => lines()[0]?.append('x'),
      () => root.setAttribute('spellcheck', 'false'),
      () => lines()[3]?.append(Object.assign(document.createElement('strong'), { textContent: 'yy' })),
      () => lines()[0]?.replaceChildren(document.createElement('br')),
      () => lines()[5]?.replaceChildren('tail'),
      () => ((lines()[2]?.firstChild as Text).data = ''),
    ];
    for (const step of steps) {
      step(root);
      const full = htmlToRuns(root);
      expect(reader.read()).toEqual(full);
      for (const offset of [0, 3, full.content.length - 2, full.content.length]) {
        reader.place(offset);
        expect([reader.selection(), readEditorSelection(root)]).toEqual([{ start: offset, end: offset }, { start: offset, end: offset }]);
      }
    }
  });

  it.each([
    // WebKit, after deleting from the start of one line to the start of the next.
    ['a break left after joining lines', '<p>a</p><p>c<br></p>', 'a\nc'],
    // Shift+Enter at a line's end: the break typed and the engine's placeholder after it.
    ['a typed break and its placeholder', '<p>ab<br><br></p>', 'ab\n'],
    ['newline characters in pre-wrapped text', '<p>ab\n\n</p><p>c</p>', 'ab\n\nc'],
    ['a break inside a mark at the end', '<p><strong>a<br></strong></p>', 'a'],
  ])('does not read the break that ends a line as a line of its own: %s', (_name, html, content) => {
    const root = area();
    const reader = new EditorReader(root);
    reader.render([{ text: 'x' }]);
    root.innerHTML = html;
    expect(reader.read().content).toBe(content);
  });

  it('maps every offset to the selection and back as the full reader counts it', () => {
    const root = area();
    const reader = new EditorReader(root);
    reader.render(RUNS);
    const length = reader.read().content.length;
    for (let offset = 0; offset <= length; offset += 1) {
      reader.place(offset);
      expect(reader.selection()).toEqual({ start: offset, end: offset });
      expect(readEditorSelection(root)).toEqual({ start: offset, end: offset });
    }
    reader.place(1, length);
    expect(reader.selection()).toEqual({ start: 1, end: length });
  });
});
