import { describe, expect, it } from 'vitest';
import { cleanTitle, normalizeDropUrl, readDataTransfer, type DropContent } from './drop.ts';
import { hasDroppableData } from './drop.ts';

describe('hasDroppableData', () => {
  it.each([
    [['Files'], true],
    [['text/plain'], true],
    [['TEXT/URI-LIST'], true],
    [['text/x-moz-url'], true],
    [['application/x-moz-nativeimage', 'text/html'], true],
    [['application/json'], false],
    [[], false],
  ])('%j: %s', (types, expected) => {
    expect(hasDroppableData({ types })).toBe(expected);
  });

  it('accepts nothing without a data transfer', () => {
    expect(hasDroppableData(null)).toBe(false);
  });
});

// A drop as the browser hands it over: the data of each type, '' for a type not present.
function drop(data: Record<string, string>) {
  return { getData: (type: string) => data[type] ?? '' };
}

const read = (data: Record<string, string>): DropContent[] => readDataTransfer(drop(data));

describe('readDataTransfer: HTML', () => {
  it('gives every picture with the page it belongs to, resolving relative sources against the base', () => {
    const html = [
      'Version:0.9',
      'SourceURL:https://news.example/story/today.html extra',
      '<html><head><base href="/media/"></head><body>',
      '<a href="/gallery/1"><img src="one.png" alt="  First\n  picture "></a>',
      '<p><img src="https://cdn.example/two.jpg" title="Second"></p>',
      '</body></html>',
    ].join('\r\n');
    expect(read({ 'text/html': html, 'text/plain': 'ignored' })).toEqual([
      { kind: 'image', url: 'https://news.example/media/one.png', title: 'First picture', sourceUrl: 'https://news.example/gallery/1' },
      { kind: 'image', url: 'https://cdn.example/two.jpg', title: 'Second', sourceUrl: 'https://news.example/story/today.html' },
    ]);
  });

  it('resolves against the source page when there is no base element, and skips unusable sources', () => {
    const html = 'sourceurl:https://a.example/dir/page\n<img src="pic.webp"><img src="javascript:alert(1)"><img src="">';
    expect(read({ 'text/html': html })).toEqual([{ kind: 'image', url: 'https://a.example/dir/pic.webp', sourceUrl: 'https://a.example/dir/page' }]);
  });

  it('keeps a picture data: address unchanged, also one with a charset parameter', () => {
    const source = 'data:image/png;charset=utf-8;base64,iVBORw0KGgo=';
    expect(read({ 'text/html': `<img src="${source}">` })).toEqual([{ kind: 'image', url: source }]);
  });

  it('without pictures gives the links, one per address; a picture address among them becomes a picture', () => {
    const html = [
      '<a href="https://a.example/x">One</a>',
      '<a href="https://a.example/x">Two</a>',
      '<a href="https://a.example/x" title="Three">   </a>',
      '<a href="https://b.example/photo.JPG" title="Photo"></a>',
      '<a href="mailto:me@a.example">mail</a>',
    ].join('');
    expect(read({ 'text/html': html })).toEqual([
      { kind: 'link', url: 'https://a.example/x', title: 'One' },
      { kind: 'image', url: 'https://b.example/photo.JPG', title: 'Photo' },
    ]);
  });

  it('runs nothing the dropped markup carries', () => {
    const html = '<img src="x" onerror="globalThis.__dropped = true"><script>globalThis.__dropped = true</script>hello';
    expect(read({ 'text/html': html, 'text/plain': 'hello' })).toEqual([{ kind: 'text', text: 'hello' }]);
    expect((globalThis as Record<string, unknown>).__dropped).toBeUndefined();
  });
});

describe('readDataTransfer: address lists', () => {
  it('reads a uri-list without its comment lines, titled from text/x-moz-url', () => {
    expect(
      read({
        'text/uri-list': '# dragged from a page\r\nhttps://a.example/one\r\n\r\nhttps://a.example/two.gif\r\n',
        'text/x-moz-url': 'https://a.example/one\r\n  The   first  \r\nhttps://a.example/two.gif\r\n',
      }),
    ).toEqual([
      { kind: 'link', url: 'https://a.example/one', title: 'The first' },
      { kind: 'image', url: 'https://a.example/two.gif' },
    ]);
  });

  it('falls back to the text/x-moz-url pairs', () => {
    expect(read({ 'text/x-moz-url': 'https://a.example/\nHome\nftp://a.example/\nNo\nhttp://b.example/p.avif\n' })).toEqual([
      { kind: 'link', url: 'https://a.example/', title: 'Home' },
      { kind: 'image', url: 'http://b.example/p.avif' },
    ]);
  });

  it('keeps the first 100 of 150 distinct addresses', () => {
    const addresses = Array.from({ length: 150 }, (_, index) => `https://a.example/${index}`);
    const entries = read({ 'text/uri-list': addresses.join('\n') });
    expect(entries.map((entry) => (entry.kind === 'text' ? entry.text : entry.url))).toEqual(addresses.slice(0, 100));
  });

  it('reads nothing from a drop whose data cannot be read', () => {
    expect(readDataTransfer({ getData: () => { throw new Error('protected'); } })).toEqual([]);
    expect(readDataTransfer(null)).toEqual([]);
  });
});

describe('readDataTransfer: plain text', () => {
  it.each<[string, string, DropContent[]]>([
    ['a word', '  hello world  ', [{ kind: 'text', text: 'hello world' }]],
    ['an address', 'https://a.example/page', [{ kind: 'link', url: 'https://a.example/page' }]],
    ['a picture address', 'https://a.example/a.PNG?size=2', [{ kind: 'image', url: 'https://a.example/a.PNG?size=2' }]],
    ['an address without a dot in its host', 'http://intranet/x', [{ kind: 'link', url: 'http://intranet/x' }]],
    ['two addresses, one repeated', 'https://a.example/\nhttps://b.example/\r\nhttps://a.example/', [
      { kind: 'link', url: 'https://a.example/' },
      { kind: 'link', url: 'https://b.example/' },
    ]],
    ['the vbscript scheme', 'vbscript:msgbox(1)', []],
    ['an address with a user name and password', 'https://user:secret@a.example/', []],
    ['an address and then a word', 'https://a.example/\nhello', []],
    ['a word and then an address', 'hello\nhttps://a.example/', [{ kind: 'text', text: 'hello\nhttps://a.example/' }]],
    ['only white space', ' \n\t ', []],
  ])('%s', (_name, plain, expected) => {
    expect(read({ 'text/plain': plain })).toEqual(expected);
  });
});

describe('address and title cleaning', () => {
  it.each<[string, string | undefined, string | undefined]>([
    ['HTTPS://A.Example/a b', undefined, 'https://a.example/a%20b'],
    ['ftp://a.example/', undefined, undefined],
    ['https://user@a.example/', undefined, undefined],
    ['../up', 'https://a.example/x/y/z', 'https://a.example/x/up'],
    ['relative', undefined, undefined],
    [`https://a.example/${'a'.repeat(8192)}`, undefined, undefined],
    [`https://a.example/${'a'.repeat(8192 - 'https://a.example/'.length)}`, undefined, `https://a.example/${'a'.repeat(8192 - 'https://a.example/'.length)}`],
  ])('normalizeDropUrl(%j, %j)', (text, base, expected) => {
    expect(normalizeDropUrl(text, base)).toBe(expected);
  });

  it('collapses white space, cuts to 200 units without splitting a pair, and gives none when empty', () => {
    expect(cleanTitle(' a \n\t b ')).toBe('a b');
    expect(cleanTitle(' \n ')).toBeUndefined();
    expect(cleanTitle(`${'x'.repeat(199)}😀`)).toBe('x'.repeat(199));
    expect(cleanTitle('y'.repeat(300))).toHaveLength(200);
  });
});
