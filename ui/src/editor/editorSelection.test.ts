// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { runsToEditorHtml } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';
import { readEditorSelection, writeEditorSelection } from './editorSelection.ts';
import { htmlToRuns } from './htmlToRuns.ts';

function editorWith(html: string): HTMLElement {
  const root = document.createElement('div');
  root.contentEditable = 'true';
  // Test fixtures are our own markup, never foreign.
  root.innerHTML = html;
  document.body.appendChild(root);
  return root;
}

afterEach(() => {
  document.body.replaceChildren();
  document.getSelection()?.removeAllRanges();
});

describe('editor selection', () => {
  const runs: TextRun[] = [{ text: 'ab', bold: true }, { text: '\n\n' }, { text: 'cd\n', italic: true }];

  it('round-trips every offset of a text with marks, empty lines and the trailing-break marker', () => {
    const root = editorWith(runsToEditorHtml(runs));
    const length = htmlToRuns(root).content.length;
    expect(length).toBe(7);
    for (let offset = 0; offset <= length; offset += 1) {
      writeEditorSelection(root, offset);
      expect(readEditorSelection(root)).toEqual({ start: offset, end: offset });
    }
    writeEditorSelection(root, 1, 5);
    expect(readEditorSelection(root)).toEqual({ start: 1, end: 5 });
  });

  it('places an offset beyond the content before the trailing-break marker', () => {
    const root = editorWith(runsToEditorHtml([{ text: 'a\n' }]));
    writeEditorSelection(root, 99);
    const range = document.getSelection()?.getRangeAt(0);
    expect(range?.startContainer).toBe(root);
    expect(root.childNodes[range?.startOffset ?? -1]).toBe(root.lastChild);
    expect(readEditorSelection(root)).toEqual({ start: 2, end: 2 });
  });

  it('counts the block breaks of browser-made lines as the stored content does', () => {
    const root = editorWith('<div>a</div><div><br></div><div>bc</div>');
    const last = root.lastChild?.firstChild as Text;
    const range = document.createRange();
    range.setStart(root.childNodes[1] as Node, 0);
    range.setEnd(last, 1);
    document.getSelection()?.addRange(range);
    expect(readEditorSelection(root)).toEqual({ start: 2, end: 4 });
  });

  it('gives none without a selection or when an end lies outside the editor', () => {
    const root = editorWith('abc');
    expect(readEditorSelection(root)).toBeUndefined();
    const outside = document.createElement('p');
    outside.textContent = 'outside';
    document.body.appendChild(outside);
    const range = document.createRange();
    range.setStart(root.firstChild as Node, 1);
    range.setEnd(outside.firstChild as Node, 2);
    document.getSelection()?.addRange(range);
    expect(readEditorSelection(root)).toBeUndefined();
  });
});
