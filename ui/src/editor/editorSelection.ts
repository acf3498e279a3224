// The editor's selection in content offsets, counted exactly as htmlToRuns
// counts the stored content.

import { htmlToRuns } from './htmlToRuns.ts';

export interface ContentSelection {
  readonly start: number;
  readonly end: number;
}

function contentLengthUpTo(root: HTMLElement, container: Node, offset: number): number {
  const document = root.ownerDocument;
  const range = document.createRange();
  range.setStart(root, 0);
  range.setEnd(container, offset);
  const copy = document.createElement('div');
  copy.appendChild(range.cloneContents());
  return htmlToRuns(copy).content.length;
}

export function readEditorSelection(root: HTMLElement): ContentSelection | undefined {
  const selection = root.ownerDocument.getSelection();
  if (selection === null || selection.rangeCount === 0) return undefined;
  const range = selection.getRangeAt(0);
  if (!root.contains(range.startContainer) || !root.contains(range.endContainer)) return undefined;
  return {
    start: contentLengthUpTo(root, range.startContainer, range.startOffset),
    end: contentLengthUpTo(root, range.endContainer, range.endOffset),
  };
}

interface Point {
  readonly node: Node;
  readonly offset: number;
}

function isTrailingMarker(node: Node, root: HTMLElement): boolean {
  return node.nodeName === 'BR' && (node as Element).hasAttribute('data-trailing') && node.parentNode === root && node.nextSibling === null;
}

function indexIn(node: Node): number {
  return Array.prototype.indexOf.call(node.parentNode?.childNodes ?? [], node) as number;
}

function pointAt(root: HTMLElement, offset: number): Point {
  const walker = root.ownerDocument.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  let count = 0;
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (node.nodeType === Node.TEXT_NODE) {
      const length = node.nodeValue?.length ?? 0;
      if (offset <= count + length) return { node, offset: offset - count };
      count += length;
    } else if (node.nodeName === 'BR' && !isTrailingMarker(node, root)) {
      const parent = node.parentNode as Node;
      if (offset === count) return { node: parent, offset: indexIn(node) };
      count += 1;
      if (offset === count) return { node: parent, offset: indexIn(node) + 1 };
    }
  }
  const last = root.lastChild;
  if (last !== null && isTrailingMarker(last, root)) return { node: root, offset: root.childNodes.length - 1 };
  return { node: root, offset: root.childNodes.length };
}

export function writeEditorSelection(root: HTMLElement, start: number, end: number = start): void {
  const selection = root.ownerDocument.getSelection();
  if (selection === null) return;
  const from = pointAt(root, start);
  const to = end === start ? from : pointAt(root, end);
  const range = root.ownerDocument.createRange();
  range.setStart(from.node, from.offset);
  range.setEnd(to.node, to.offset);
  selection.removeAllRanges();
  selection.addRange(range);
}
