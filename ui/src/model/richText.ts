// Formatted text as the board shows it: a plain content with optional runs of
// marks, and list markers that are ordinary characters of the content.

import { truncateToUnits } from './textLimits.ts';
import type { TextRun } from './types.ts';

export interface RichTextValue {
  readonly content: string;
  readonly textRuns: readonly TextRun[];
}

export interface TextEdit {
  readonly start: number;
  readonly end: number;
  readonly text: string;
}

export type ListKind = 'check' | 'radio' | 'number';

export interface ListLine {
  readonly start: number;
  /** Offset of the line end, before its "\n". */
  readonly end: number;
  readonly text: string;
  readonly kind: ListKind | undefined;
  readonly checked: boolean;
  readonly markerLength: number;
  readonly number: number | undefined;
}

export const LIST_MARKERS = Object.freeze({
  checkOpen: '☐ ',
  checkDone: '☑ ',
  radioOpen: '○ ',
  radioChosen: '◉ ',
} as const);

/** UTF-16 units of a text that the board shows at most. */
export const TEXT_PREVIEW_LIMIT = 4096;

const NUMBER_MARKER = /^(\d{1,4})\. /;

type Mark = 'bold' | 'italic' | 'underline' | 'strike';
const MARKS: readonly Mark[] = ['bold', 'italic', 'underline', 'strike'];

export function sameFormat(a: TextRun, b: TextRun): boolean {
  return MARKS.every((mark) => (a[mark] === true) === (b[mark] === true)) && (a.highlight ?? '') === (b.highlight ?? '');
}

// Only set marks are stored.
function withText(format: TextRun, text: string): TextRun {
  const run: TextRun = { text };
  for (const mark of MARKS) if (format[mark] === true) run[mark] = true;
  if (format.highlight !== undefined && format.highlight !== '') run.highlight = format.highlight;
  return run;
}

function joined(runs: readonly TextRun[]): string {
  return runs.map((run) => run.text).join('');
}

/** The item's runs when they still spell its content, else the content as one plain run. */
export interface TextSource {
  readonly content?: string | undefined;
  readonly textRuns?: readonly TextRun[] | undefined;
}

export function runsOf(item: TextSource): readonly TextRun[] {
  const content = item.content ?? '';
  const runs = item.textRuns;
  if (runs !== undefined && joined(runs) === content) return runs;
  return [{ text: content }];
}

export function normalizeRuns(runs: readonly TextRun[]): TextRun[] {
  const out: TextRun[] = [];
  for (const run of runs) {
    if (run.text === '') continue;
    const last = out[out.length - 1];
    if (last !== undefined && sameFormat(last, run)) out[out.length - 1] = withText(last, last.text + run.text);
    else out.push(withText(run, run.text));
  }
  return out;
}

/** The parts of the runs inside [start, end), marks kept. */
export function sliceRuns(runs: readonly TextRun[], start: number, end: number): TextRun[] {
  const out: TextRun[] = [];
  let offset = 0;
  for (const run of runs) {
    const from = Math.max(start, offset);
    const to = Math.min(end, offset + run.text.length);
    if (from < to) out.push(withText(run, run.text.slice(from - offset, to - offset)));
    offset += run.text.length;
    if (offset >= end) break;
  }
  return out;
}

function splitAt(runs: readonly TextRun[], cuts: ReadonlySet<number>): TextRun[] {
  const out: TextRun[] = [];
  let offset = 0;
  for (const run of runs) {
    const end = offset + run.text.length;
    let from = offset;
    for (let at = offset + 1; at < end; at += 1) {
      if (!cuts.has(at)) continue;
      out.push(withText(run, run.text.slice(from - offset, at - offset)));
      from = at;
    }
    out.push(withText(run, run.text.slice(from - offset)));
    offset = end;
  }
  return out;
}

// Runs are already split at the edit's ends and hold no empty runs.
function applyOneEdit(runs: readonly TextRun[], edit: TextEdit): TextRun[] {
  const out: TextRun[] = [];
  let source: TextRun | undefined;
  let inserted = false;
  let offset = 0;
  for (const run of runs) {
    const start = offset;
    offset += run.text.length;
    if (offset <= edit.start) {
      source = run;
      out.push(run);
    } else if (start >= edit.end) {
      if (!inserted) out.push(withText(source ?? run, edit.text));
      inserted = true;
      out.push(run);
    }
  }
  if (!inserted) out.push(source === undefined ? { text: edit.text } : withText(source, edit.text));
  return out;
}

// Typed text continues the format of the text before it; at the very start it
// takes the format of what follows.
export function applyTextEdits(value: RichTextValue, edits: readonly TextEdit[]): RichTextValue {
  if (edits.length === 0) return value;
  const cuts = new Set<number>();
  for (const edit of edits) {
    cuts.add(edit.start);
    cuts.add(edit.end);
  }
  let runs = splitAt(runsOf(value), cuts).filter((run) => run.text !== '');
  const ordered = [...edits].sort((a, b) => b.start - a.start);
  for (const edit of ordered) runs = applyOneEdit(runs, edit);
  const textRuns = normalizeRuns(runs);
  return { content: joined(textRuns), textRuns };
}

function lineOf(text: string, start: number): ListLine {
  const end = start + text.length;
  const plain = { start, end, text, kind: undefined, checked: false, markerLength: 0, number: undefined };
  const symbol = text.slice(0, 2);
  if (symbol === LIST_MARKERS.checkOpen || symbol === LIST_MARKERS.checkDone) {
    return { ...plain, kind: 'check', checked: symbol === LIST_MARKERS.checkDone, markerLength: 2 };
  }
  if (symbol === LIST_MARKERS.radioOpen || symbol === LIST_MARKERS.radioChosen) {
    return { ...plain, kind: 'radio', checked: symbol === LIST_MARKERS.radioChosen, markerLength: 2 };
  }
  const numbered = NUMBER_MARKER.exec(text);
  if (numbered !== null) {
    return { ...plain, kind: 'number', markerLength: numbered[0].length, number: Number(numbered[1]) };
  }
  return plain;
}

export function parseListLines(content: string): ListLine[] {
  const lines: ListLine[] = [];
  let start = 0;
  for (const text of content.split('\n')) {
    lines.push(lineOf(text, start));
    start += text.length + 1;
  }
  return lines;
}

export function hasListMarkers(content: string): boolean {
  return parseListLines(content).some((line) => line.kind !== undefined);
}

export function renumberLists(value: RichTextValue): RichTextValue | undefined {
  const edits: TextEdit[] = [];
  let counter = 1;
  for (const line of parseListLines(value.content)) {
    if (line.kind !== 'number') {
      counter = 1;
      continue;
    }
    if (line.number !== counter) edits.push({ start: line.start, end: line.start + line.markerLength, text: `${counter}. ` });
    counter += 1;
  }
  return edits.length === 0 ? undefined : applyTextEdits(value, edits);
}

function symbolEdit(line: ListLine, symbol: string): TextEdit {
  return { start: line.start, end: line.start + 1, text: symbol };
}

function radioEdits(lines: readonly ListLine[], index: number): TextEdit[] {
  const isRadio = (i: number) => lines[i]?.kind === 'radio';
  let first = index;
  while (isRadio(first - 1)) first -= 1;
  let last = index;
  while (isRadio(last + 1)) last += 1;
  const edits = [symbolEdit(lines[index] as ListLine, LIST_MARKERS.radioChosen[0] as string)];
  for (let i = first; i <= last; i += 1) {
    const line = lines[i] as ListLine;
    if (i !== index && line.checked) edits.push(symbolEdit(line, LIST_MARKERS.radioOpen[0] as string));
  }
  return edits;
}

/** Flips the check box or chooses the radio button of the line starting at the offset. */
export function toggleListLine(value: RichTextValue, lineStart: number): RichTextValue | undefined {
  const lines = parseListLines(value.content);
  const index = lines.findIndex((line) => line.start === lineStart);
  const line = lines[index];
  if (line === undefined) return undefined;
  let edits: TextEdit[];
  if (line.kind === 'check') {
    const symbol = line.checked ? LIST_MARKERS.checkOpen : LIST_MARKERS.checkDone;
    edits = [symbolEdit(line, symbol[0] as string)];
  } else if (line.kind === 'radio' && !line.checked) {
    edits = radioEdits(lines, index);
  } else {
    return undefined;
  }
  const edited = applyTextEdits(value, edits);
  return renumberLists(edited) ?? edited;
}

// ---- Display on the board ----

export interface DisplayLine {
  readonly start: number;
  readonly kind: ListKind | undefined;
  readonly checked: boolean;
  readonly number: number | undefined;
  /** The line's runs without its marker. */
  readonly runs: readonly TextRun[];
  /** The text after the marker, trimmed: the control's name. */
  readonly label: string;
}

export interface TextPreview {
  /** The shown part is cut from a longer content ("…" follows it). */
  readonly clipped: boolean;
  readonly runs: readonly TextRun[];
  /** Line by line when the shown part has list markers, else none. */
  readonly lines: readonly DisplayLine[] | undefined;
}

// The list check looks a little past the cut so a marker split by it is seen
// (and its line left out) rather than shown as plain text.
const LIST_LOOKAHEAD = 8;

export function textPreview(item: TextSource): TextPreview {
  const content = item.content ?? '';
  const shown = truncateToUnits(content, TEXT_PREVIEW_LIMIT);
  const clipped = shown.length < content.length;
  const all = runsOf(item);
  const runs = clipped ? sliceRuns(all, 0, shown.length) : all;
  const head = content.slice(0, shown.length + LIST_LOOKAHEAD);
  if (!hasListMarkers(head)) return { clipped, runs, lines: undefined };
  const lines: DisplayLine[] = [];
  for (const line of parseListLines(head)) {
    if (line.start > shown.length || (line.start === shown.length && clipped)) break;
    const markerEnd = line.start + line.markerLength;
    if (line.kind !== undefined && markerEnd > shown.length) continue;
    const end = Math.min(line.end, shown.length);
    lines.push({
      start: line.start,
      kind: line.kind,
      checked: line.checked,
      number: line.number,
      runs: sliceRuns(runs, markerEnd, end),
      label: content.slice(markerEnd, end).trim(),
    });
  }
  return { clipped, runs, lines };
}
