// Reading formatted text back from markup: the editor's own area, or foreign
// markup (paste, drop, clipboard, a page) that has first been parsed into an
// inert document. Only text and the five marks survive; see the markup rules in
// model/richText.ts.

import { highlightNameOf, normalizeRuns, sameFormat, type RichTextValue } from '../model/richText.ts';
import type { TextRun } from '../model/types.ts';

const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';
const SKIPPED = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT']);
const BLOCKS = new Set(['DIV', 'P', 'LI']);

type Format = Omit<TextRun, 'text'>;

/**
 * Parses foreign markup into a document that runs nothing, loads nothing and is
 * never attached to the page; hand its body to `htmlToRuns`.
 */
export function parseForeignHtml(html: string): HTMLElement {
  return new DOMParser().parseFromString(html, 'text/html').body;
}

class RunCollector {
  readonly runs: TextRun[] = [];
  private lastChar = '';
  private empty = true;

  add(text: string, format: Format): void {
    if (text === '') return;
    const last = this.runs[this.runs.length - 1];
    if (last !== undefined && sameFormat(last, { ...format, text })) last.text += text;
    else this.runs.push({ ...format, text });
    this.lastChar = text[text.length - 1] as string;
    this.empty = false;
  }

  breakBeforeBlock(format: Format): void {
    if (!this.empty && this.lastChar !== '\n') this.add('\n', format);
  }
}

function isHtmlElement(node: Node): node is HTMLElement {
  return node.nodeType === Node.ELEMENT_NODE && (node as Element).namespaceURI === HTML_NAMESPACE;
}

function marksOf(element: HTMLElement, inherited: Format): Format {
  const format: Format = { ...inherited };
  const tag = element.tagName;
  const style = element.style;
  const weight = style.fontWeight;
  const decoration = `${style.textDecoration} ${style.textDecorationLine}`;
  if (tag === 'B' || tag === 'STRONG' || weight === 'bold' || weight === '700') format.bold = true;
  if (tag === 'I' || tag === 'EM' || style.fontStyle === 'italic') format.italic = true;
  if (tag === 'U' || decoration.includes('underline')) format.underline = true;
  if (tag === 'S' || tag === 'STRIKE' || tag === 'DEL' || decoration.includes('line-through')) format.strike = true;
  if (tag === 'MARK') format.highlight = highlightNameOf(element.getAttribute('data-highlight'));
  return format;
}

function walkChildren(parent: Node, format: Format, root: Node, out: RunCollector): void {
  for (let child = parent.firstChild; child !== null; child = child.nextSibling) walkNode(child, format, root, out);
}

function walkNode(node: Node, format: Format, root: Node, out: RunCollector): void {
  if (node.nodeType === Node.TEXT_NODE) {
    out.add((node.nodeValue ?? '').replace(/\u00a0/g, ' '), format);
    return;
  }
  if (!isHtmlElement(node) || SKIPPED.has(node.tagName)) return;
  const tag = node.tagName;
  if (tag === 'BR') {
    const trailingMarker = node.hasAttribute('data-trailing') && node.parentNode === root && node.nextSibling === null;
    if (!trailingMarker) out.add('\n', format);
    return;
  }
  const marks = marksOf(node, format);
  if (!BLOCKS.has(tag)) {
    walkChildren(node, marks, root, out);
    return;
  }
  out.breakBeforeBlock(format);
  const onlyBreak = node.childNodes.length === 1 && isHtmlElement(node.firstChild as Node) && node.firstChild?.nodeName === 'BR';
  if (!onlyBreak) walkChildren(node, marks, root, out);
  if (node.nextSibling !== null) out.add('\n', format);
}

export function htmlToRuns(root: Node): RichTextValue {
  const out = new RunCollector();
  walkChildren(root, {}, root, out);
  const textRuns = normalizeRuns(out.runs);
  return { content: textRuns.map((run) => run.text).join(''), textRuns };
}
