// Formatted text as the board shows it: a plain content with optional runs of
// marks, and list markers that are ordinary characters of the content.

import { truncateToUnits } from './textLimits.ts';
import type { CanvasItem, TextRun } from './types.ts';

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

function renumberEdits(value: RichTextValue): TextEdit[] {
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
  return edits;
}

function renumbered(value: RichTextValue): RichTextValue | undefined {
  const edits = renumberEdits(value);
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
  return renumbered(edited) ?? edited;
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

// ---- Markup, editing operations, lists and copy formats ----
//
// Markup rules. These guard every place where runs become HTML, so they are a
// security boundary, not a style choice:
// - `runsToHtml`, `runsToEditorHtml` and `copyHtml` write only escaped text and
//   these elements: strong, em, u, s, mark with `data-highlight` (a name of 1 to
//   16 lower-case letters, else "yellow"), br (the trailing one with an empty
//   `data-trailing`), p, ol, ul with exactly the style
//   "list-style:none;padding-left:0", li, and a whose href is an http or https
//   address. No other element, attribute, style or address is ever written.
// - Foreign markup (pasted, dropped, read from the clipboard or a page) is parsed
//   only into an inert document (DOMParser or a template element), never assigned
//   to an element of the live page; `htmlToRuns` (ui/src/editor) takes from it only
//   text and the five marks, and skips SCRIPT, STYLE, IFRAME, OBJECT, comments and
//   non-HTML content with everything inside.
// - The editable area takes no foreign markup: paste inserts plain text only, drops
//   are refused, and every other input that would insert markup (insertFromPaste,
//   insertFromDrop, insertFromYank, insertFromPasteAsQuotation, insertHTML) is
//   cancelled and replaced by its plain text or nothing.
// - Addresses are opened only after `normalizeUrl`.

/** The highlight name the editor sets. */
export const DEFAULT_HIGHLIGHT = 'yellow';

const HIGHLIGHT_NAME = /^[a-z]{1,16}$/;
const PLAIN_LIST_STYLE = 'list-style:none;padding-left:0';

/** A stored or pasted highlight name, or the default when it is not a plain colour name. */
export function highlightNameOf(name: string | null | undefined): string {
  return name !== null && name !== undefined && HIGHLIGHT_NAME.test(name) ? name : DEFAULT_HIGHLIGHT;
}

const ESCAPES: Readonly<Record<string, string>> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => ESCAPES[char] as string);
}

function runToHtml(run: TextRun): string {
  let html = escapeHtml(run.text).replace(/\n/g, '<br>');
  if (run.bold === true) html = `<strong>${html}</strong>`;
  if (run.italic === true) html = `<em>${html}</em>`;
  if (run.underline === true) html = `<u>${html}</u>`;
  if (run.strike === true) html = `<s>${html}</s>`;
  if (run.highlight !== undefined && run.highlight !== '') {
    html = `<mark data-highlight="${highlightNameOf(run.highlight)}">${html}</mark>`;
  }
  return html;
}

export function runsToHtml(runs: readonly TextRun[]): string {
  return runs.map(runToHtml).join('');
}

/** The editor's markup: a final empty line gets a marker break so it shows and can hold the caret. */
export function runsToEditorHtml(runs: readonly TextRun[]): string {
  const last = runs[runs.length - 1];
  const trailing = last !== undefined && last.text.endsWith('\n') ? '<br data-trailing="">' : '';
  return runsToHtml(runs) + trailing;
}

export function mapPosition(offset: number, edits: readonly TextEdit[]): number {
  const ordered = [...edits].sort((a, b) => a.start - b.start);
  let shift = 0;
  for (const edit of ordered) {
    const growth = edit.text.length - (edit.end - edit.start);
    if (offset >= edit.end && offset > edit.start) shift += growth;
    else if (edit.start === edit.end && offset === edit.start) shift += edit.text.length;
    else if (offset > edit.start && offset < edit.end) return edit.start + shift + edit.text.length;
  }
  return offset + shift;
}

/** Runs wholly inside [start, end) get the marks `change` returns; the text stays. */
export function formatRange(
  value: RichTextValue,
  start: number,
  end: number,
  change: (run: TextRun) => TextRun,
): RichTextValue {
  if (end <= start) return value;
  const runs = runsOf(value);
  const length = value.content.length;
  const before = sliceRuns(runs, 0, start);
  const inside = sliceRuns(runs, start, end).map((run) => withText(change(run), run.text));
  const after = sliceRuns(runs, end, Math.max(end, length));
  const textRuns = normalizeRuns([...before, ...inside, ...after]);
  return { content: joined(textRuns), textRuns };
}

export function runsInRange(value: RichTextValue, start: number, end: number): TextRun[] {
  return sliceRuns(runsOf(value), start, end);
}

// ---- List operations of the editor ----

export interface ListResult {
  readonly value: RichTextValue;
  readonly start: number;
  readonly end: number;
}

function lineAt(lines: readonly ListLine[], offset: number): ListLine {
  return lines.find((line) => line.end >= offset) ?? (lines[lines.length - 1] as ListLine);
}

export function renumberLists(value: RichTextValue, start: number, end: number = start): ListResult | undefined {
  const edits = renumberEdits(value);
  if (edits.length === 0) return undefined;
  return { value: applyTextEdits(value, edits), start: mapPosition(start, edits), end: mapPosition(end, edits) };
}

// Every list operation renumbers the whole content afterwards.
function finishList(value: RichTextValue, start: number, end: number): ListResult {
  return renumberLists(value, start, end) ?? { value, start, end };
}

function editList(value: RichTextValue, edits: readonly TextEdit[], start: number, end: number): ListResult {
  return finishList(applyTextEdits(value, edits), mapPosition(start, edits), mapPosition(end, edits));
}

const OPEN_MARKER: Readonly<Record<ListKind, string>> = {
  check: LIST_MARKERS.checkOpen,
  radio: LIST_MARKERS.radioOpen,
  number: '1. ',
};

export function toggleListKind(value: RichTextValue, start: number, end: number, kind: ListKind): ListResult {
  const lines = parseListLines(value.content);
  const first = lines.indexOf(lineAt(lines, start));
  const last = lines.indexOf(lineAt(lines, Math.max(start, end)));
  const chosen = lines.slice(first, last + 1);
  const off = chosen.every((line) => line.kind === kind);
  const edits = chosen.map((line) => ({
    start: line.start,
    end: line.start + line.markerLength,
    text: off ? '' : OPEN_MARKER[kind],
  }));
  return editList(value, edits, start, end);
}

function nextMarker(line: ListLine): string {
  if (line.kind === 'number') return `${(line.number ?? 0) + 1}. `;
  return OPEN_MARKER[line.kind as ListKind];
}

/** Enter on a list line; none asks for an ordinary line break. */
export function listEnter(value: RichTextValue, caret: number): ListResult | undefined {
  const line = lineAt(parseListLines(value.content), caret);
  if (line.kind === undefined || caret < line.start + line.markerLength) return undefined;
  if (line.text.length === line.markerLength) {
    const removal = applyTextEdits(value, [{ start: line.start, end: line.end, text: '' }]);
    return finishList(removal, line.start, line.start);
  }
  const marker = nextMarker(line);
  const inserted = applyTextEdits(value, [{ start: caret, end: caret, text: `\n${marker}` }]);
  const at = caret + 1 + marker.length;
  return finishList(inserted, at, at);
}

/** Backspace right behind a list marker removes it; none asks for an ordinary deletion. */
export function listBackspace(value: RichTextValue, caret: number): ListResult | undefined {
  const line = lineAt(parseListLines(value.content), caret);
  if (line.kind === undefined || caret !== line.start + line.markerLength) return undefined;
  const removal = applyTextEdits(value, [{ start: line.start, end: caret, text: '' }]);
  return finishList(removal, line.start, line.start);
}

// ---- Copy formats of a canvas selection ----

export type CopyKind = 'text' | 'files' | 'image';

type CopySource = Pick<CanvasItem, 'type' | 'title' | 'content' | 'textRuns' | 'url'>;

export function copyKindOf(items: readonly Pick<CanvasItem, 'type'>[]): CopyKind {
  if (items.every((item) => item.type === 'text' || item.type === 'link')) return 'text';
  const media = (type: string) => type === 'image' || type === 'video' || type === 'audio';
  const playable = items.some((item) => item.type === 'video' || item.type === 'audio');
  return playable && items.every((item) => media(item.type)) ? 'files' : 'image';
}

export function copyText(items: readonly CopySource[]): string {
  return items
    .map((item) => {
      if (item.type === 'link') return item.url ?? '';
      const content = item.content ?? '';
      return content === '' ? item.title : content;
    })
    .join('\n\n');
}

// Other programs turn a copied href into a live link, so only a web address
// gets one; anything else ("javascript:", "data:", …) stays visible text.
function isWebAddress(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === 'http:' || url.protocol === 'https:';
  } catch {
    return false;
  }
}

function linkHtml(address: string): string {
  const text = escapeHtml(address);
  return isWebAddress(address) ? `<p><a href="${text}">${text}</a></p>` : `<p>${text}</p>`;
}

type Block = 'p' | 'ol' | 'ul';

function blockOf(line: ListLine): Block {
  if (line.kind === 'number') return 'ol';
  return line.kind === undefined ? 'p' : 'ul';
}

function openTag(block: Block): string {
  return block === 'ul' ? `<ul style="${PLAIN_LIST_STYLE}">` : `<${block}>`;
}

function listItemHtml(runs: readonly TextRun[], content: string): string {
  if (!hasListMarkers(content)) return `<p>${runsToHtml(runs)}</p>`;
  let html = '';
  let open: Block | undefined;
  for (const line of parseListLines(content)) {
    const block = blockOf(line);
    if (block !== open) {
      if (open !== undefined) html += `</${open}>`;
      html += openTag(block);
    } else if (block === 'p') {
      html += '<br>';
    }
    open = block;
    const from = line.kind === 'number' ? line.start + line.markerLength : line.start;
    const inner = runsToHtml(sliceRuns(runs, from, line.end));
    html += block === 'p' ? inner : `<li>${inner}</li>`;
  }
  return open === undefined ? html : `${html}</${open}>`;
}

export function copyHtml(items: readonly CopySource[]): string {
  return items
    .map((item) => (item.type === 'link' ? linkHtml(item.url ?? '') : listItemHtml(runsOf(item), item.content ?? '')))
    .join('');
}
