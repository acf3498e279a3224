// The field's area holds one paragraph per line of the content. A long note laid out as
// one block of text and line breaks is laid out again as a whole on every keystroke
// (about 1.5 s per key at 2 MiB in WebKit); one block per line keeps that to the line
// typed in. The paragraphs are read back exactly as htmlToRuns reads them (a block
// boundary is one "\n"), and each line is read once and kept until the engine changes
// it, so a keystroke costs the line it touched, not the note.

import { highlightNameOf, normalizeRuns, runsToHtml, sameFormat, type RichTextValue } from '../model/richText.ts';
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

// A break that ends a line's block shows no line of its own: it is where the engine
// keeps the caret after a line break typed at the end of a line (a BR, or a newline
// character in pre-wrapped text), or what it leaves after joining lines. It is not read.
function withoutPlaceholderBreak(runs: readonly TextRun[]): readonly TextRun[] {
  const last = runs[runs.length - 1];
  if (last === undefined || !last.text.endsWith('\n')) return runs;
  const text = last.text.slice(0, -1);
  return text === '' ? runs.slice(0, -1) : [...runs.slice(0, -1), { ...last, text }];
}

function readLine(block: HTMLElement): LineRead {
  return lineReadOf(onlyBreak(block) ? [] : withoutPlaceholderBreak(htmlToRuns(block).textRuns));
}

const NEWLINE: TextRun = Object.freeze({ text: '\n' });

/**
 * Joins lines read on their own (each already normalised) into one normalised value: only
 * runs that meet a run of the same format at a line's edge are merged, the rest are shared.
 */
class RunJoiner {
  private readonly runs: TextRun[] = [];
  // The run being built: its first piece stands for its format, the pieces are joined once.
  private format: TextRun | undefined;
  private pieces: string[] = [];

  add(run: TextRun): void {
    if (run.text === '') return;
    if (this.format !== undefined && sameFormat(this.format, run)) {
      this.pieces.push(run.text);
      return;
    }
    this.flush();
    this.format = run;
    this.pieces = [run.text];
  }

  addLine(runs: readonly TextRun[]): void {
    for (const run of runs) this.add(run);
  }

  private flush(): void {
    const format = this.format;
    if (format === undefined) return;
    this.runs.push(this.pieces.length === 1 ? format : { ...format, text: this.pieces.join('') });
  }

  finish(): TextRun[] {
    this.flush();
    this.format = undefined;
    return this.runs;
  }
}

function textOf(runs: readonly TextRun[]): string {
  return runs.map((run) => run.text).join('');
}

/** Normalised runs with [start, end) replaced by a line's runs; runs away from the cut are shared. */
function spliceRuns(runs: readonly TextRun[], start: number, end: number, insert: readonly TextRun[]): TextRun[] {
  const joiner = new RunJoiner();
  let offset = 0;
  let inserted = false;
  for (const run of runs) {
    const from = offset;
    const to = offset + run.text.length;
    offset = to;
    if (to <= start) {
      joiner.add(run);
      continue;
    }
    if (from < start) joiner.add({ ...run, text: run.text.slice(0, start - from) });
    if (!inserted) joiner.addLine(insert);
    inserted = true;
    if (to > end) joiner.add(from >= end ? run : { ...run, text: run.text.slice(end - from) });
  }
  if (!inserted) joiner.addLine(insert);
  return joiner.finish();
}

/**
 * Reads the area as htmlToRuns would, line by line with what is unchanged kept, and maps
 * selections. When the engine has left anything but plain blocks at the top (a select-all
 * deletion can), it falls back to reading the whole area.
 */
export class EditorReader {
  private lines = new WeakMap<Node, LineRead>();
  private readonly observer: MutationObserver;
  private last: RichTextValue | undefined;
  private order: Node[] = [];
  private starts: number[] = [];
  private lengths: number[] = [];
  private changedLines = new Set<Node>();
  private structural = false;
  private dirty = false;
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
    this.dirty = true;
    this.structural = true;
    this.changedLines = new Set();
  }

  private topChildOf(node: Node): Node | undefined {
    let at: Node | null = node;
    while (at !== null && at.parentNode !== this.root) at = at.parentNode;
    return at ?? undefined;
  }

  private forget(records: readonly MutationRecord[]): void {
    for (const record of records) {
      // The area's own attributes (spell checking, font size) change no line.
      if (record.type === 'attributes' && record.target === this.root) continue;
      this.dirty = true;
      // Lines added, removed or given attributes: the lines no longer stand where they did.
      if (record.target === this.root || (record.type === 'attributes' && record.target.parentNode === this.root)) {
        this.structural = true;
      }
      const top = this.topChildOf(record.target);
      if (top === undefined) continue;
      this.lines.delete(top);
      this.changedLines.add(top);
    }
  }

  private forgetChanged(): boolean {
    this.forget(this.observer.takeRecords());
    const dirty = this.dirty;
    this.dirty = false;
    return dirty;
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
    const dirty = this.forgetChanged();
    if (!dirty && this.last !== undefined) return this.last;
    const previous = this.last;
    const changed = this.changedLines;
    this.changedLines = new Set();
    const lineEdits = !this.structural && previous !== undefined && this.blocks;
    this.structural = false;
    if (lineEdits && this.readChangedLines(previous, changed)) return this.last as RichTextValue;
    return this.readAll();
  }

  private readAll(): RichTextValue {
    this.blocks = this.plainBlocks();
    if (!this.blocks) {
      this.last = htmlToRuns(this.root);
      return this.last;
    }
    const joined = new RunJoiner();
    this.order = [];
    this.starts = [];
    this.lengths = [];
    let offset = 0;
    for (let block = this.root.firstChild; block !== null; block = block.nextSibling) {
      const line = this.lineOf(block as HTMLElement);
      this.order.push(block);
      this.starts.push(offset);
      this.lengths.push(line.length);
      joined.addLine(line.runs);
      offset += line.length;
      if (block.nextSibling !== null) {
        joined.add(NEWLINE);
        offset += 1;
      }
    }
    const textRuns = joined.finish();
    this.last = { content: textOf(textRuns), textRuns };
    return this.last;
  }

  // Typing within lines: the lines stay where they were, so only the changed ones are read
  // again and spliced into the last reading. False when the changes are not of that kind.
  private readChangedLines(previous: RichTextValue, changed: ReadonlySet<Node>): boolean {
    let { content, textRuns } = previous;
    for (const block of changed) {
      const index = this.order.indexOf(block);
      if (index < 0 || block.parentNode !== this.root) return false;
      const start = this.starts[index] as number;
      const oldLength = this.lengths[index] as number;
      const line = this.lineOf(block as HTMLElement);
      content = content.slice(0, start) + textOf(line.runs) + content.slice(start + oldLength);
      textRuns = spliceRuns(textRuns, start, start + oldLength, line.runs);
      const delta = line.length - oldLength;
      this.lengths[index] = line.length;
      for (let later = index + 1; later < this.starts.length; later += 1) this.starts[later] = (this.starts[later] as number) + delta;
    }
    this.last = { content, textRuns };
    return true;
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

  // Where a line begins in the content; after everything for none. Valid after read().
  private lineStart(block: Node | null): number {
    const index = block === null ? -1 : this.order.indexOf(block);
    if (index < 0) return (this.last?.content.length ?? 0) + 1;
    return this.starts[index] as number;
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
