// The field's area holds one paragraph per line of the content. A long note laid out as
// one block of text and line breaks is laid out again as a whole on every keystroke
// (about 1.5 s per key at 2 MiB in WebKit); one block per line keeps that to the line
// typed in. The paragraphs are read back exactly as htmlToRuns reads them (a block
// boundary is one "\n"), and each line is read once and kept until the engine changes
// it, so a keystroke costs the line it touched, not the note.

import { highlightNameOf, normalizeRuns, runsToHtml, type RichTextValue } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';
import { readEditorSelection, type ContentSelection } from './editorSelection.ts';
import { htmlToRuns } from './htmlToRuns.ts';

/** The runs cut into lines at each "\n"; an empty line has no runs. */
export function linesOfRuns(runs: readonly TextRun[]): TextRun[][] {
  const lines: TextRun[][] = [[]];
  for (const run of runs) {
    const parts = run.text.split('\n');
    parts.forEach((text, i) => {
      if (i > 0) lines.push([]);
      if (text !== '') (lines[lines.length - 1] as TextRun[]).push({ ...run, text });
    });
  }
  return lines;
}

/** The area's markup: a `p` per line, an empty line holding a lone `br` so it can take the caret. */
export function runsToEditorBlocks(runs: readonly TextRun[]): string {
  return linesOfRuns(runs)
    .map((line) => (line.length === 0 ? '<p><br></p>' : `<p>${runsToHtml(line)}</p>`))
    .join('');
}

interface LineRead {
  readonly runs: readonly TextRun[];
  readonly length: number;
}

// A rendered line as reading it back gives it: what the markup cannot carry is gone.
function asRead(run: TextRun): TextRun {
  const text = run.text.replace(/\u00a0/g, ' ');
  return run.highlight !== undefined && run.highlight !== '' ? { ...run, text, highlight: highlightNameOf(run.highlight) } : { ...run, text };
}

function lineReadOf(runs: readonly TextRun[]): LineRead {
  return { runs, length: runs.reduce((sum, run) => sum + run.text.length, 0) };
}

// A bare paragraph or division: its reading is its children's, with no marks of its own.
function isPlainBlock(node: Node): node is HTMLElement {
  return (node.nodeName === 'P' || node.nodeName === 'DIV') && (node as Element).attributes.length === 0;
}

function onlyBreak(block: HTMLElement): boolean {
  return block.childNodes.length === 1 && block.firstChild?.nodeName === 'BR';
}

// A break that ends a line with text in it is the engine's placeholder (WebKit leaves one
// after joining lines); it shows no line of its own, so it is not read as one.
function withoutPlaceholderBreak(block: HTMLElement, runs: readonly TextRun[]): readonly TextRun[] {
  const last = runs[runs.length - 1];
  if (block.lastChild?.nodeName !== 'BR' || last === undefined || !last.text.endsWith('\n')) return runs;
  const text = last.text.slice(0, -1);
  return text === '' ? runs.slice(0, -1) : [...runs.slice(0, -1), { ...last, text }];
}

function readLine(block: HTMLElement): LineRead {
  return lineReadOf(onlyBreak(block) ? [] : withoutPlaceholderBreak(block, htmlToRuns(block).textRuns));
}

const NEWLINE: TextRun = Object.freeze({ text: '\n' });

/**
 * Reads the area as htmlToRuns would, line by line with what is unchanged kept, and maps
 * selections. When the engine has left anything but plain blocks at the top (a select-all
 * deletion can), it falls back to reading the whole area.
 */
export class EditorReader {
  private lines = new WeakMap<Node, LineRead>();
  private readonly observer: MutationObserver;
  private last: RichTextValue | undefined;
  private blocks = false;

  constructor(private readonly root: HTMLElement) {
    // Records the engine hands over before the next read are taken here.
    this.observer = new MutationObserver((records) => this.forget(records));
    this.observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true });
  }

  disconnect(): void {
    this.observer.disconnect();
  }

  /** Renders runs; their lines are known, so nothing needs reading back. */
  render(runs: readonly TextRun[]): void {
    this.root.innerHTML = runsToEditorBlocks(runs);
    this.observer.takeRecords();
    this.lines = new WeakMap();
    let block = this.root.firstChild;
    for (const line of linesOfRuns(runs)) {
      if (block === null) break;
      this.lines.set(block, lineReadOf(normalizeRuns(line.map(asRead))));
      block = block.nextSibling;
    }
    this.last = undefined;
    this.blocks = false;
  }

  private topChildOf(node: Node): Node | undefined {
    let at: Node | null = node;
    while (at !== null && at.parentNode !== this.root) at = at.parentNode;
    return at ?? undefined;
  }

  private forget(records: readonly MutationRecord[]): void {
    for (const record of records) {
      const top = this.topChildOf(record.target);
      if (top !== undefined) this.lines.delete(top);
    }
    if (records.length > 0) this.last = undefined;
  }

  private forgetChanged(): boolean {
    this.forget(this.observer.takeRecords());
    return this.last === undefined;
  }

  private plainBlocks(): boolean {
    if (this.root.firstChild === null) return false;
    for (let child: ChildNode | null = this.root.firstChild; child !== null; child = child.nextSibling) {
      if (!isPlainBlock(child)) return false;
    }
    return true;
  }

  private lineOf(block: HTMLElement): LineRead {
    let line = this.lines.get(block);
    if (line === undefined) {
      line = readLine(block);
      this.lines.set(block, line);
    }
    return line;
  }

  read(): RichTextValue {
    const changed = this.forgetChanged();
    if (!changed && this.last !== undefined) return this.last;
    this.blocks = this.plainBlocks();
    if (!this.blocks) {
      this.last = htmlToRuns(this.root);
      return this.last;
    }
    const runs: TextRun[] = [];
    for (let block = this.root.firstChild; block !== null; block = block.nextSibling) {
      runs.push(...this.lineOf(block as HTMLElement).runs);
      if (block.nextSibling !== null) runs.push(NEWLINE);
    }
    const textRuns = normalizeRuns(runs);
    this.last = { content: textRuns.map((run) => run.text).join(''), textRuns };
    return this.last;
  }

  /** The selection in content offsets, or none when it is not in the area. */
  selection(): ContentSelection | undefined {
    this.read();
    const selection = this.root.ownerDocument.getSelection();
    if (selection === null || selection.rangeCount === 0 || !this.blocks) return readEditorSelection(this.root);
    const range = selection.getRangeAt(0);
    if (!this.root.contains(range.startContainer) || !this.root.contains(range.endContainer)) return undefined;
    const start = this.offsetOf(range.startContainer, range.startOffset);
    const end = range.collapsed ? start : this.offsetOf(range.endContainer, range.endOffset);
    return { start, end };
  }

  private lineStart(block: Node | null): number {
    let offset = 0;
    for (let child = this.root.firstChild; child !== null && child !== block; child = child.nextSibling) {
      offset += this.lineOf(child as HTMLElement).length + 1;
    }
    return offset;
  }

  private offsetOf(container: Node, offset: number): number {
    if (container === this.root) {
      const child = this.root.childNodes[offset] ?? null;
      return child === null ? Math.max(0, this.lineStart(null) - 1) : this.lineStart(child);
    }
    const block = this.topChildOf(container) as HTMLElement;
    const range = this.root.ownerDocument.createRange();
    range.setStart(block, 0);
    range.setEnd(container, offset);
    const copy = this.root.ownerDocument.createElement('div');
    copy.appendChild(range.cloneContents());
    return this.lineStart(block) + Math.min(htmlToRuns(copy).content.length, this.lineOf(block).length);
  }

  /** Places the document selection at content offsets of a freshly rendered area. */
  place(start: number, end: number = start): void {
    const selection = this.root.ownerDocument.getSelection();
    if (selection === null) return;
    const from = this.pointAt(start);
    const to = end === start ? from : this.pointAt(end);
    const range = this.root.ownerDocument.createRange();
    range.setStart(from.node, from.offset);
    range.setEnd(to.node, to.offset);
    selection.removeAllRanges();
    selection.addRange(range);
  }

  private pointAt(offset: number): { node: Node; offset: number } {
    let lineStart = 0;
    let block = this.root.firstChild;
    while (block !== null) {
      const length = this.lineOf(block as HTMLElement).length;
      if (offset <= lineStart + length || block.nextSibling === null) return pointInBlock(block, offset - lineStart);
      lineStart += length + 1;
      block = block.nextSibling;
    }
    return { node: this.root, offset: 0 };
  }
}

function pointInBlock(block: Node, offset: number): { node: Node; offset: number } {
  const walker = block.ownerDocument?.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  let count = 0;
  let last: Node | null = null;
  for (let node = walker?.nextNode() ?? null; node !== null; node = walker?.nextNode() ?? null) {
    const length = node.nodeValue?.length ?? 0;
    if (offset <= count + length) return { node, offset: Math.max(0, offset - count) };
    count += length;
    last = node;
  }
  if (last !== null) return { node: last, offset: last.nodeValue?.length ?? 0 };
  return { node: block, offset: 0 };
}
