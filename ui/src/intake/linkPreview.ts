// A link's page preview: fetching the page (through the core on the desktop, by the
// page itself in the browser edition), decoding it by its declared or embedded
// character set, reading its title, description and picture from an inert parse, and
// merging the result into a link item without overwriting what the user typed.

import { invoke_with_generation } from '../frame/bridge/workspaceBridge.ts';
import type { ImportedAsset } from '../model/mediaItems.ts';
import { truncateToUnits } from '../model/textLimits.ts';
import { metadataExtent } from './metadataExtent.ts';
import { decodeTwoByteChinese, isTwoByteChinese } from './twoByteChinese.ts';
import type { CanvasItem } from '../model/types.ts';

export const MAX_PAGE_BYTES = 2_097_152;
const PAGE_TIMEOUT_MS = 15_000;
const CHARSET_PRESCAN_BYTES = 2048;
const TITLE_UNITS = 200;
const DESCRIPTION_UNITS = 800;
const UNAVAILABLE = 'Preview unavailable';

export interface LinkPreview {
  readonly title: string;
  readonly description: string;
  readonly image?: string;
  readonly assetId?: string;
}

export interface PageMetadata {
  readonly title: string;
  readonly description: string;
  readonly image?: string;
}

/** The charset label after ";" in a Content-Type value, as written; undefined without one. */
export function contentTypeCharset(value: string | null | undefined): string | undefined {
  if (value == null) return undefined;
  const match = /;\s*charset\s*=\s*['"]?([A-Za-z0-9_.:-]+)/i.exec(value);
  return match?.[1];
}

function decoderFor(label: string): TextDecoder | undefined {
  const named = label.toLowerCase() === 'gb2312' ? 'gbk' : label;
  try {
    return new TextDecoder(named);
  } catch {
    return undefined;
  }
}

// The Encoding Standard's labels of UTF-16LE and UTF-16BE.
const UTF16_LABELS = new Set(['csunicode', 'iso-10646-ucs-2', 'ucs-2', 'unicode', 'unicodefeff', 'utf-16', 'utf-16le', 'unicodefffe', 'utf-16be']);

// HTML's prescan takes a meta charset naming UTF-16 as UTF-8 (the bytes that carried
// the ASCII meta cannot be UTF-16) and x-user-defined as windows-1252.
function embeddedLabel(label: string): string {
  const name = label.trim().toLowerCase();
  if (UTF16_LABELS.has(name)) return 'utf-8';
  if (name === 'x-user-defined') return 'windows-1252';
  return label;
}

function metaCharset(bytes: Uint8Array): string | undefined {
  const head = new TextDecoder('latin1').decode(bytes.subarray(0, CHARSET_PRESCAN_BYTES));
  const document = new DOMParser().parseFromString(head, 'text/html');
  for (const meta of Array.from(document.getElementsByTagName('meta'))) {
    const charset = meta.getAttribute('charset');
    if (charset !== null) return charset.trim();
    if ((meta.getAttribute('http-equiv') ?? '').toLowerCase() === 'content-type') {
      const found = contentTypeCharset(meta.getAttribute('content'));
      if (found !== undefined) return found;
    }
  }
  return undefined;
}

/** The page's text: a byte-order mark, else the given, the embedded and lastly UTF-8. */
export function decodePage(bytes: Uint8Array, charset?: string): string {
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder('utf-8').decode(bytes);
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes);
  // The embedded charset counts only when the given one names no decoder, so its parse is
  // skipped whenever the given one does.
  const given = charset === undefined ? undefined : decoderFor(charset);
  if (given !== undefined) return decodeWith(given, bytes);
  const embedded = metaCharset(bytes);
  const fallback = embedded === undefined ? undefined : decoderFor(embeddedLabel(embedded));
  return decodeWith(fallback ?? new TextDecoder('utf-8'), bytes);
}

function decodeWith(decoder: TextDecoder, bytes: Uint8Array): string {
  return isTwoByteChinese(decoder) ? decodeTwoByteChinese(bytes, decoder) : decoder.decode(bytes);
}

function clip(text: string, units: number): string {
  return truncateToUnits(text.replace(/\s+/g, ' ').trim(), units);
}

function plainWebAddress(candidate: string, base: string): string | undefined {
  try {
    const url = new URL(candidate, base);
    if (url.protocol !== 'https:' && url.protocol !== 'http:') return undefined;
    if (url.username !== '' || url.password !== '') return undefined;
    return url.href;
  } catch {
    return undefined;
  }
}

const TITLE_KEYS = ['og:title', 'twitter:title'];
const DESCRIPTION_KEYS = ['og:description', 'twitter:description', 'description'];
const IMAGE_KEYS = ['og:image', 'twitter:image', 'twitter:image:src'];

function metaKey(meta: Element): string {
  return (meta.getAttribute('property') ?? meta.getAttribute('name') ?? '').toLowerCase();
}

function isImageLink(link: Element): boolean {
  return (link.getAttribute('rel') ?? '').toLowerCase() === 'image_src';
}

/** Title, description and picture address of a page; the parse runs no script and loads nothing. */
export function readPageMetadata(text: string, pageAddress: string): PageMetadata {
  const extent = metadataExtent(text);
  if (extent < text.length) {
    const start = parseHtml(text.slice(0, extent));
    if (eachChoiceSingle(start)) return readDocumentMetadata(start, pageAddress);
  }
  return readDocumentMetadata(parseHtml(text), pageAddress);
}

function parseHtml(text: string): Document {
  return new DOMParser().parseFromString(text, 'text/html');
}

// Whether every "first of" the read takes has one candidate at most, so that the order
// of the elements, which the rest of a page can still change, cannot change the result.
function eachChoiceSingle(document: Document): boolean {
  const count = (tag: string, counts: (element: Element) => boolean) =>
    Array.from(document.getElementsByTagName(tag)).filter(counts).length;
  if (count('title', () => true) > 1 || count('link', isImageLink) > 1) return false;
  if (count('base', (base) => base.hasAttribute('href')) > 1) return false;
  const keyed = new Map<string, number>();
  for (const meta of Array.from(document.getElementsByTagName('meta'))) {
    if ((meta.getAttribute('content') ?? '').trim() === '') continue;
    const key = metaKey(meta);
    keyed.set(key, (keyed.get(key) ?? 0) + 1);
  }
  return [...TITLE_KEYS, ...DESCRIPTION_KEYS, ...IMAGE_KEYS].every((key) => (keyed.get(key) ?? 0) <= 1);
}

/** What readPageMetadata reads, from a page already parsed. */
export function readDocumentMetadata(document: Document, pageAddress: string): PageMetadata {
  const table = new Map<string, string>();
  for (const meta of Array.from(document.getElementsByTagName('meta'))) {
    const key = metaKey(meta);
    const value = (meta.getAttribute('content') ?? '').trim();
    if (value !== '' && !table.has(key)) table.set(key, value);
  }
  const first = (...values: (string | undefined)[]) => values.find((value) => value !== undefined && value !== '') ?? '';
  const keyed = (keys: string[]) => keys.map((key) => table.get(key));
  const title = clip(first(...keyed(TITLE_KEYS), document.title), TITLE_UNITS);
  const description = clip(first(...keyed(DESCRIPTION_KEYS)), DESCRIPTION_UNITS);
  const imageLink = Array.from(document.getElementsByTagName('link')).find(isImageLink);
  const candidate = first(...keyed(IMAGE_KEYS), imageLink?.getAttribute('href') ?? undefined);
  const baseHref = Array.from(document.getElementsByTagName('base'))
    .map((base) => base.getAttribute('href'))
    .find((href) => href !== null);
  let base = pageAddress;
  if (baseHref != null) base = plainBase(baseHref, pageAddress) ?? pageAddress;
  const image = candidate === '' ? undefined : plainWebAddress(candidate, base);
  return image === undefined ? { title, description } : { title, description, image };
}

function plainBase(href: string, pageAddress: string): string | undefined {
  try {
    return new URL(href, pageAddress).href;
  } catch {
    return undefined;
  }
}

export interface LinkPreviewDeps {
  readonly desktop: boolean;
  readonly fetch: typeof fetch;
  readonly importRemoteImage: (address: string) => Promise<ImportedAsset>;
}

interface WebPageAnswer {
  readonly html: string;
  readonly url: string;
  readonly rawBase64?: string;
  readonly charset?: string;
}

function webPageAnswer(value: unknown): WebPageAnswer {
  const record = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  const text = (key: string) => (typeof record[key] === 'string' ? (record[key] as string) : undefined);
  const html = text('html');
  const url = text('url');
  if (html === undefined || url === undefined) throw new Error(UNAVAILABLE);
  return { html, url, rawBase64: text('rawBase64'), charset: text('charset') };
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

async function readAtMost(body: ReadableStream<Uint8Array>, limit: number): Promise<Uint8Array> {
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let held = 0;
  try {
    while (held < limit) {
      const { done, value } = await reader.read();
      if (done) break;
      const part = value.subarray(0, limit - held);
      chunks.push(part);
      held += part.length;
    }
  } finally {
    await reader.cancel().catch(() => undefined);
  }
  const bytes = new Uint8Array(held);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.length;
  }
  return bytes;
}

async function fetchPageText(address: string, deps: LinkPreviewDeps): Promise<{ text: string; url: string }> {
  if (deps.desktop) {
    const answer = webPageAnswer(await invoke_with_generation('fetch_web_page', { url: address }));
    const text = answer.rawBase64 === undefined ? answer.html : decodePage(base64Bytes(answer.rawBase64), answer.charset);
    return { text, url: answer.url };
  }
  const response = await deps.fetch(address, { credentials: 'omit', signal: AbortSignal.timeout(PAGE_TIMEOUT_MS) });
  const type = response.headers.get('content-type') ?? '';
  const body = response.body;
  if (response.status < 200 || response.status > 299 || !type.includes('text/html') || body === null) {
    await body?.cancel().catch(() => undefined);
    throw new Error(UNAVAILABLE);
  }
  const bytes = await readAtMost(body, MAX_PAGE_BYTES);
  return { text: decodePage(bytes, contentTypeCharset(type)), url: response.url || address };
}

/** The preview of the page behind a link; a picture that cannot be stored only leaves it out. */
export async function fetchLinkPreview(address: string, deps: LinkPreviewDeps): Promise<LinkPreview> {
  const page = await fetchPageText(address, deps);
  const metadata = readPageMetadata(page.text, page.url);
  let assetId: string | undefined;
  if (metadata.image !== undefined) {
    try {
      assetId = (await deps.importRemoteImage(metadata.image)).id;
    } catch {
      assetId = undefined;
    }
  }
  const preview: LinkPreview = { title: metadata.title, description: metadata.description };
  return {
    ...preview,
    ...(metadata.image === undefined ? {} : { image: metadata.image }),
    ...(assetId === undefined ? {} : { assetId }),
  };
}

function hostOf(address: string | undefined): string {
  try {
    return new URL(address ?? '').hostname;
  } catch {
    return '';
  }
}

// A title the user has not touched since the fetch began: still empty, the
// host name new links get, or the previous preview's title.
function titleUntouched(item: CanvasItem, requested: CanvasItem): boolean {
  if (item.title !== requested.title) return false;
  return item.title === '' || item.title === hostOf(item.url) || item.title === item.linkTitle;
}

/** The item with the preview applied, or the item itself when its address changed meanwhile. */
export function applyLinkPreview(item: CanvasItem, requested: CanvasItem, preview: LinkPreview): CanvasItem {
  if (item.type !== 'link' || item.url !== requested.url) return item;
  const next: CanvasItem = {
    ...item,
    title: titleUntouched(item, requested) && preview.title !== '' ? preview.title : item.title,
    linkTitle: preview.title,
    linkDescription: preview.description,
    linkPreviewUrl: item.url,
  };
  if (preview.assetId !== undefined) next.assetId = preview.assetId;
  return next;
}

const PREVIEW_FIELDS = ['assetId', 'linkTitle', 'linkDescription', 'linkPreviewUrl'] as const;

/**
 * A preview that arrived while the item editor was open: the edited item takes
 * it when the address stayed the same on both sides.
 */
export function carryLinkPreview(edited: CanvasItem, opened: CanvasItem, current: CanvasItem): CanvasItem {
  if (edited.type !== 'link' || edited.url !== opened.url || current.url !== edited.url) return edited;
  const next: CanvasItem = { ...edited };
  for (const field of PREVIEW_FIELDS) {
    const value = current[field];
    if (value === undefined) delete next[field];
    else next[field] = value;
  }
  next.title = edited.title === opened.title ? current.title : edited.title;
  return next;
}
