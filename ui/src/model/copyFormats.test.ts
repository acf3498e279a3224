// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { copyHtml, copyKindOf, copyText } from './richText.ts';
import type { CanvasItem, ItemType } from './types.ts';

type Source = Pick<CanvasItem, 'type' | 'title' | 'content' | 'textRuns' | 'url'>;
const item = (type: ItemType, fields: Partial<Source> = {}): Source => ({ type, title: '', ...fields });
const link = (url?: string) => item('link', url === undefined ? {} : { url });

describe('copyKindOf', () => {
  it.each<[string, ItemType[], string]>([
    ['texts and links', ['text', 'link'], 'text'],
    ['one image and one text', ['image', 'text'], 'image'],
    ['one video and one image', ['video', 'image'], 'files'],
    ['audio alone', ['audio'], 'files'],
    ['one image alone', ['image'], 'image'],
    ['a video with a shape', ['video', 'shape'], 'image'],
  ])('%s gives %s', (_name, types, kind) => {
    expect(copyKindOf(types.map((type) => item(type)))).toBe(kind);
  });
});

describe('copyText', () => {
  it.each<[string, Source[], string]>([
    ['a note with an empty content gives its title', [item('text', { title: 'Heading', content: '' })], 'Heading'],
    ['two links give both addresses separated by an empty line', [link('https://a.example/'), link('http://b.example/')], 'https://a.example/\n\nhttp://b.example/'],
    ['a link without an address gives an empty entry', [link(), item('text', { content: 'x' })], '\n\nx'],
    ['content wins over the title', [item('shape', { title: 't', content: 'inside' })], 'inside'],
  ])('%s', (_name, items, text) => {
    expect(copyText(items)).toBe(text);
  });
});

describe('copyHtml', () => {
  it.each<[string, Source[], string]>([
    ['a link becomes a paragraph with its address as href and text', [link('https://a.example/?q=1&r="2"')], '<p><a href="https://a.example/?q=1&amp;r=&quot;2&quot;">https://a.example/?q=1&amp;r=&quot;2&quot;</a></p>'],
    ['a plain text is one paragraph of its runs', [item('text', { content: 'a\nb', textRuns: [{ text: 'a', bold: true }, { text: '\nb' }] })], '<p><strong>a</strong><br>b</p>'],
    ['an empty item still gives a paragraph', [item('shape')], '<p></p>'],
    [
      'list lines are grouped into blocks, numbers dropped and symbols kept',
      [item('text', { content: 'Title\nmore\n1. one\n2. two\n☐ task\n◉ pick\nend' })],
      '<p>Title<br>more</p><ol><li>one</li><li>two</li></ol>' +
        '<ul style="list-style:none;padding-left:0"><li>☐ task</li><li>◉ pick</li></ul><p>end</p>',
    ],
    [
      'list lines keep their marks',
      [item('text', { content: '1. ab', textRuns: [{ text: '1. a' }, { text: 'b', italic: true }] })],
      '<ol><li>a<em>b</em></li></ol>',
    ],
    ['items are concatenated in order', [item('text', { content: 'x' }), link('https://y.example/')], '<p>x</p><p><a href="https://y.example/">https://y.example/</a></p>'],
  ])('%s', (_name, items, html) => {
    expect(copyHtml(items)).toBe(html);
  });
});
