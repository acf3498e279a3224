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

  it('does not read the break an engine leaves at the end of a joined line as a line', () => {
    const root = area();
    const reader = new EditorReader(root);
    reader.render([{ text: 'a\nb\nc' }]);
    // WebKit, after deleting from the start of one line to the start of the next.
    const [, second, third] = [...root.children];
    second?.remove();
    third?.append(document.createElement('br'));
    expect(reader.read()).toEqual({ content: 'a\nc', textRuns: [{ text: 'a\nc' }] });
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
