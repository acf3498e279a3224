import { describe, expect, it } from 'vitest';
import { listKindAt, markupInputOf, plainTextOfInput } from './fieldInput.ts';

function inputEvent(inputType: string, flavours: Record<string, string>, data: string | null = null): InputEvent {
  const dataTransfer = { getData: (type: string) => flavours[type] ?? '' } as unknown as DataTransfer;
  return { inputType, data, dataTransfer } as unknown as InputEvent;
}

describe('markup inputs of the field', () => {
  it.each([
    ['insertFromPaste', 'plain'],
    ['insertFromPasteAsQuotation', 'plain'],
    ['insertFromYank', 'plain'],
    ['insertHTML', 'plain'],
    ['insertFromDrop', 'refused'],
    ['deleteByDrag', 'refused'],
    ['insertText', undefined],
    ['insertReplacementText', undefined],
    ['formatBold', undefined],
  ])('%s is %s', (type, expected) => {
    expect(markupInputOf(type)).toBe(expected);
  });

  it.each([
    ['the plain flavour wins over markup', { 'text/plain': 'a\r\nb', 'text/html': '<b>x</b>' }, 'a\nb'],
    ['markup alone gives its text, without what scripts and styles hold', { 'text/html': '<p>a</p><script>bad()</script><style>p{}</style><img src=x onerror=bad()>b' }, 'a\nb'],
    ['nothing gives nothing', {}, ''],
  ])('%s', (_name, flavours, expected) => {
    expect(plainTextOfInput(inputEvent('insertFromPaste', flavours))).toBe(expected);
  });
});

describe('listKindAt', () => {
  it.each([
    ['a\n☐ b', 4, 'check'],
    ['a\n☐ b', 1, undefined],
    ['a\n○ b\nc', 2, 'radio'],
    ['12. x', 0, 'number'],
    ['', 0, undefined],
  ])('%j at %i', (content, offset, kind) => {
    expect(listKindAt(content, offset)).toBe(kind);
  });
});
