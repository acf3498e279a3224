// What the rich text field needs to know about the engine's editing events: which
// inputs would bring markup in, the plain text they stand for, and the format at
// the caret. Kept apart from the component so the rules can be read in one place.

import { parseListLines, type ListKind } from '../model/richText.ts';
import { htmlToRuns, parseForeignHtml } from './htmlToRuns.ts';

/** Above this many units the engine's spell checker is switched off. */
export const SPELL_CHECK_LIMIT = 65_536;
/** Above this many characters the format bar stops tracking the caret line's list kind. */
export const LIST_TRACKING_LIMIT = 20_000;

// Inputs whose default action would insert the engine's or a foreign program's markup.
// They are cancelled; the field inserts their plain text (or nothing) itself.
const MARKUP_INPUTS = new Set(['insertFromPaste', 'insertFromPasteAsQuotation', 'insertFromYank', 'insertHTML']);
const REFUSED_INPUTS = new Set(['insertFromDrop', 'deleteByDrag']);

export type MarkupInput = 'plain' | 'refused' | undefined;

export function markupInputOf(inputType: string): MarkupInput {
  if (REFUSED_INPUTS.has(inputType)) return 'refused';
  if (MARKUP_INPUTS.has(inputType)) return 'plain';
  return undefined;
}

function withLineFeeds(text: string): string {
  return text.replace(/\r\n?/g, '\n');
}

/** The clipboard's plain text; markup is never looked at. */
export function clipboardPlainText(data: DataTransfer | null): string {
  return withLineFeeds(data?.getData('text/plain') ?? '');
}

/**
 * The plain text of a markup input: its plain-text flavour, else the text of its
 * markup read from an inert document (nothing of it runs or loads).
 */
export function plainTextOfInput(event: InputEvent): string {
  const data = event.dataTransfer;
  const plain = data?.getData('text/plain') ?? '';
  if (plain !== '') return withLineFeeds(plain);
  const html = data?.getData('text/html') ?? (event.inputType === 'insertHTML' ? (event.data ?? '') : '');
  if (html !== '') return htmlToRuns(parseForeignHtml(html)).content;
  return withLineFeeds(event.data ?? '');
}

export const NAVIGATION_KEYS = new Set([
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
  'Home',
  'End',
  'PageUp',
  'PageDown',
]);

export interface CaretFormat {
  readonly bold: boolean;
  readonly italic: boolean;
  readonly underline: boolean;
  readonly strike: boolean;
  readonly highlight: boolean;
  readonly list: ListKind | undefined;
}

export const NO_FORMAT: CaretFormat = Object.freeze({
  bold: false,
  italic: false,
  underline: false,
  strike: false,
  highlight: false,
  list: undefined,
});

function commandState(document: Document, command: string): boolean {
  try {
    return document.queryCommandState(command);
  } catch {
    return false;
  }
}

function insideHighlight(root: HTMLElement, node: Node | null): boolean {
  for (let at = node; at !== null && at !== root; at = at.parentNode) {
    if (at.nodeName === 'MARK') return true;
  }
  return false;
}

/** The list kind of the line holding `offset`. */
export function listKindAt(content: string, offset: number): ListKind | undefined {
  const start = content.lastIndexOf('\n', offset - 1) + 1;
  const next = content.indexOf('\n', start);
  const line = content.slice(start, next < 0 ? content.length : next);
  return parseListLines(line)[0]?.kind;
}

/**
 * The format the next typed text takes, as the engine holds it (its own pending
 * style included), and the caret line's list kind unless the text is too long to track.
 */
export function caretFormatOf(root: HTMLElement, content: string, caret: number | undefined): CaretFormat {
  const document = root.ownerDocument;
  const selection = document.getSelection();
  if (selection === null || selection.rangeCount === 0 || !root.contains(selection.anchorNode)) return NO_FORMAT;
  const tracksList = caret !== undefined && content.length <= LIST_TRACKING_LIMIT;
  return {
    bold: commandState(document, 'bold'),
    italic: commandState(document, 'italic'),
    underline: commandState(document, 'underline'),
    strike: commandState(document, 'strikeThrough'),
    highlight: insideHighlight(root, selection.anchorNode),
    list: tracksList ? listKindAt(content, caret) : undefined,
  };
}
