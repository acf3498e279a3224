import { describe, expect, it, vi } from 'vitest';
import type { CanvasItem } from '../model/types.ts';
import {
  applyLinkPreview,
  carryLinkPreview,
  contentTypeCharset,
  decodePage,
  fetchLinkPreview,
  readDocumentMetadata,
  readPageMetadata,
  type LinkPreview,
} from './linkPreview.ts';
import { METADATA_PAGES } from './testing/metadataPages.ts';

function link(extra: Partial<CanvasItem> = {}): CanvasItem {
  return { id: 'l', type: 'link', title: 'www.example.com', createdAt: '', x: 0, y: 0, width: 320, height: 300, url: 'https://www.example.com/', content: '', ...extra };
}

const preview: LinkPreview = { title: 'Example Domain', description: 'For examples.', assetId: 'thumb.png' };

describe('applyLinkPreview', () => {
  it.each([
    ['a title that is the host name', link(), link(), 'Example Domain'],
    ['an empty title', link({ title: '' }), link({ title: '' }), 'Example Domain'],
    ['the previous preview title', link({ title: 'Old', linkTitle: 'Old' }), link({ title: 'Old', linkTitle: 'Old' }), 'Example Domain'],
    ['a title the user typed', link({ title: 'My pick' }), link({ title: 'My pick' }), 'My pick'],
    ['a title changed during the fetch', link({ title: 'www.example.com' }), link({ title: '' }), 'www.example.com'],
  ])('%s', (_name, current, requested, title) => {
    expect(applyLinkPreview(current, requested, preview)).toEqual({
      ...current,
      title,
      linkTitle: 'Example Domain',
      linkDescription: 'For examples.',
      linkPreviewUrl: 'https://www.example.com/',
      assetId: 'thumb.png',
    });
  });

  it('a page without a title keeps the item title and empties linkTitle; no picture keeps the old one', () => {
    const result = applyLinkPreview(link({ assetId: 'old.png', linkTitle: 'Old' }), link(), { title: '', description: '' });
    expect(result).toMatchObject({ title: 'www.example.com', linkTitle: '', assetId: 'old.png' });
  });

  it('discards a preview for an address edited meanwhile, and for items that are no link', () => {
    const edited = link({ url: 'https://other.example/' });
    expect(applyLinkPreview(edited, link(), preview)).toBe(edited);
    const note = link({ type: 'text' });
    expect(applyLinkPreview(note, note, preview)).toBe(note);
  });
});

describe('carryLinkPreview', () => {
  const opened = link({ title: 'www.example.com' });
  const arrived = link({ title: 'Example Domain', linkTitle: 'Example Domain', linkDescription: 'd', linkPreviewUrl: 'https://www.example.com/', assetId: 'p.png' });

  it('takes the preview and its title when the user left the title alone', () => {
    expect(carryLinkPreview({ ...opened, content: 'note' }, opened, arrived)).toEqual({ ...arrived, content: 'note' });
  });

  it('keeps a title the user edited', () => {
    expect(carryLinkPreview({ ...opened, title: 'Mine' }, opened, arrived)).toMatchObject({ title: 'Mine', linkTitle: 'Example Domain', assetId: 'p.png' });
  });

  it('an absent field on the canvas removes it from the edit', () => {
    const carried = carryLinkPreview(link({ assetId: 'stale.png', linkPreviewUrl: 'x' }), opened, opened);
    expect(carried).not.toHaveProperty('assetId');
    expect(carried).not.toHaveProperty('linkPreviewUrl');
  });

  it.each([
    ['the user changed the address', { ...opened, url: 'https://new.example/' }, arrived],
    ['the canvas item changed its address', opened, { ...arrived, url: 'https://elsewhere.example/' }],
    ['the item is no link', { ...opened, type: 'text' as const }, arrived],
  ])('leaves the edit alone when %s', (_name, edited, current) => {
    expect(carryLinkPreview(edited, opened, current)).toBe(edited);
  });
});

describe('contentTypeCharset', () => {
  it.each([
    ["text/html; Charset='Shift_JIS'", 'Shift_JIS'],
    ['text/html;charset=gbk', 'gbk'],
    ['text/html; charset = "utf-8"', 'utf-8'],
    ['text/html', undefined],
    ['text/html; charset=', undefined],
    ['charset=utf-8', undefined],
    [null, undefined],
  ])('%s gives %s', (value, expected) => {
    expect(contentTypeCharset(value)).toBe(expected);
  });
});

describe('decodePage', () => {
  const latin = (text: string) => Uint8Array.from(text, (c) => c.charCodeAt(0));
  const utf8 = (text: string) => new TextEncoder().encode(text);
  const gbkTitle = [0xd6, 0xd0, 0xce, 0xc4]; // 中文
  const gbkPage = (head: string) => Uint8Array.from([...latin(`${head}<title>`), ...gbkTitle, ...latin('</title>')]);

  it.each([
    ['a meta charset gb2312 decodes through gbk', gbkPage('<meta charset="gb2312">'), undefined, '中文'],
    ['an http-equiv content type counts too', gbkPage('<meta http-equiv="Content-Type" content="text/html; charset=GBK">'), undefined, '中文'],
    ['a meta charset past 2048 bytes is not seen', gbkPage(`${' '.repeat(2100)}<meta charset="gbk">`), undefined, '\ufffd'],
    ['a header charset wins over the meta', utf8('<meta charset="utf-8"><title>é</title>'), 'iso-8859-1', 'Ã©'],
    ['an unknown header label falls back to the meta', gbkPage('<meta charset="gbk">'), 'no-such-label', '中文'],
    ['an unknown header label and no meta give UTF-8', utf8('<title>é</title>'), 'no-such-label', 'é'],
    ['a UTF-8 byte-order mark wins over a header gbk', Uint8Array.from([0xef, 0xbb, 0xbf, ...utf8('<title>é</title>')]), 'gbk', 'é'],
    ['a meta naming UTF-16 reads a UTF-8 page as UTF-8', utf8('<meta charset="utf-16"><title>é</title>'), undefined, 'é'],
    ['a meta naming UTF-16BE likewise', utf8('<meta charset="UTF-16BE"><title>é</title>'), undefined, 'é'],
    ['a header UTF-16LE stays as declared', Uint8Array.from([0x3c, 0x00, 0x62, 0x00, 0x3e, 0x00]), 'utf-16le', '<b>'],
  ])('%s', (_name, bytes, charset, expected) => {
    expect(decodePage(bytes, charset)).toContain(expected);
  });

  it('a meta naming x-user-defined is read as windows-1252', () => {
    expect(decodePage(Uint8Array.from([...latin('<meta charset="x-user-defined"><p>'), 0xe9]))).toContain('é');
  });

  it('UTF-16 byte-order marks', () => {
    expect(decodePage(Uint8Array.from([0xff, 0xfe, 0x41, 0x00]), 'gbk')).toBe('A');
    expect(decodePage(Uint8Array.from([0xfe, 0xff, 0x00, 0x41]))).toBe('A');
  });
});

describe('readPageMetadata', () => {
  const page = 'https://site.example/articles/one.html';

  it('reads og fields first, with white space collapsed', () => {
    const html = `<head><title>Doc</title><meta property="og:title" content="">
      <meta property="og:title" content="  Two \n  words  here ">
      <meta name="description" content="plain"><meta property="og:image" content="/p.png"></head>`;
    expect(readPageMetadata(html, page)).toEqual({ title: 'Two words here', description: 'plain', image: 'https://site.example/p.png' });
  });

  it.each([
    ['twitter title', '<meta name="twitter:title" content="T"><title>Doc</title>', 'T'],
    ['the document title', '<title> Doc  title </title>', 'Doc title'],
    ['nothing', '<p>x</p>', ''],
  ])('the title falls back to %s', (_name, html, title) => {
    expect(readPageMetadata(html, page).title).toBe(title);
  });

  it('clips to 200 and 800 units without splitting a surrogate pair', () => {
    const long = `${'a'.repeat(199)}😀tail`;
    const described = `${'b'.repeat(799)}😀`;
    const metadata = readPageMetadata(`<meta property="og:title" content="${long}"><meta name="description" content="${described}">`, page);
    expect(metadata.title).toBe('a'.repeat(199));
    expect(metadata.description).toBe('b'.repeat(799));
    expect(readPageMetadata(`<title>${'c'.repeat(300)}</title>`, page).title).toHaveLength(200);
    expect(readPageMetadata(`<meta name="description" content="${'d'.repeat(900)}">`, page).description).toHaveLength(800);
  });

  it.each([
    ['a path resolved against the base element', '<base href="https://cdn.example/x/"><meta property="og:image" content="/p.png">', 'https://cdn.example/p.png'],
    ['a relative base against the page', '<base href="/assets/"><meta property="og:image" content="p.png">', 'https://site.example/assets/p.png'],
    ['a link rel image_src', '<link rel="image_src" href="thumb.jpg">', 'https://site.example/articles/thumb.jpg'],
    ['twitter:image:src', '<meta name="twitter:image:src" content="https://pics.example/t.png">', 'https://pics.example/t.png'],
    ['a data: address', '<meta property="og:image" content="data:image/png;base64,AAAA">', undefined],
    ['a script address', '<meta property="og:image" content="javascript:alert(1)">', undefined],
    ['credentials', '<meta property="og:image" content="https://u:p@pics.example/t.png">', undefined],
    ['an address that does not parse', '<meta property="og:image" content="https://[bad/">', undefined],
  ])('picture: %s', (_name, html, image) => {
    expect(readPageMetadata(html, page).image).toBe(image);
  });

  // The read may stop parsing early; whatever the page, it must answer what the parse of
  // the whole page answers.
  it.each(METADATA_PAGES)('reads as the whole parse does: %s', (_name, html, early) => {
    const whole = readDocumentMetadata(new DOMParser().parseFromString(html, 'text/html'), page);
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      expect(readPageMetadata(html, page)).toEqual(whole);
      const parsed = parse.mock.calls.at(-1)![0];
      expect(parsed.length < html.length).toBe(early);
    } finally {
      parse.mockRestore();
    }
  });

  it('runs no script and loads nothing', () => {
    const before = (globalThis as { pwLeaked?: boolean }).pwLeaked;
    readPageMetadata('<img src="x" onerror="globalThis.pwLeaked=true"><script>globalThis.pwLeaked=true</script>', page);
    expect((globalThis as { pwLeaked?: boolean }).pwLeaked).toBe(before);
  });
});

describe('fetchLinkPreview', () => {
  const importRemoteImage = vi.fn(async (address: string) => ({ id: `stored-${address.length}.png`, name: 'p.png', mime: 'image/png', size: 1 }));
  const html = '<meta property="og:title" content="T"><meta property="og:description" content="D"><meta property="og:image" content="/p.png">';

  function browserDeps(response: Response, address = 'https://site.example/') {
    Object.defineProperty(response, 'url', { value: address });
    return { desktop: false, fetch: vi.fn(async () => response), importRemoteImage };
  }

  it('reads a page in the browser edition and stores its picture', async () => {
    const deps = browserDeps(new Response(html, { headers: { 'content-type': 'text/html; charset=utf-8' } }));
    const preview = await fetchLinkPreview('https://site.example/', deps);
    expect(preview).toEqual({ title: 'T', description: 'D', image: 'https://site.example/p.png', assetId: 'stored-26.png' });
    expect(deps.fetch).toHaveBeenCalledWith('https://site.example/', expect.objectContaining({ credentials: 'omit' }));
  });

  it.each([
    ['a 404', new Response(html, { status: 404, headers: { 'content-type': 'text/html' } })],
    ['xhtml', new Response(html, { headers: { 'content-type': 'application/xhtml+xml' } })],
    ['no body', new Response(null, { headers: { 'content-type': 'text/html' } })],
  ])('refuses %s in the browser edition', async (_name, response) => {
    await expect(fetchLinkPreview('https://site.example/', browserDeps(response))).rejects.toThrow('Preview unavailable');
  });

  it('reads at most 2 MiB', async () => {
    const big = `<title>x</title>${'a'.repeat(3 * 1024 * 1024)}<meta property="og:title" content="late">`;
    const preview = await fetchLinkPreview('https://site.example/', browserDeps(new Response(big, { headers: { 'content-type': 'text/html' } })));
    expect(preview.title).toBe('x');
  });

  it('a picture that cannot be stored only leaves the picture out', async () => {
    const deps = { ...browserDeps(new Response(html, { headers: { 'content-type': 'text/html' } })), importRemoteImage: vi.fn(async () => { throw new Error('no'); }) };
    const preview = await fetchLinkPreview('https://site.example/', deps);
    expect(preview).toEqual({ title: 'T', description: 'D', image: 'https://site.example/p.png' });
  });
});
