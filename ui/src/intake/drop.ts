// What the board accepts as a drop: files, or text, links and pictures that the
// drop reader turns into content.

import { parseForeignHtml } from '../editor/htmlToRuns.ts';
import { fitsBytes, truncateToUnits } from '../model/textLimits.ts';

export const DROP_TYPES: readonly string[] = Object.freeze(['files', 'text/html', 'text/uri-list', 'text/plain', 'text/x-moz-url']);

export function hasDroppableData(data: Pick<DataTransfer, 'types'> | null | undefined): boolean {
  if (data == null) return false;
  return Array.from(data.types ?? []).some((type) => DROP_TYPES.includes(type.toLowerCase()));
}

// ---- the drop reader ----

export type DropContent =
  | { readonly kind: 'image'; readonly url: string; readonly title?: string; readonly sourceUrl?: string }
  | { readonly kind: 'link'; readonly url: string; readonly title?: string }
  | { readonly kind: 'text'; readonly text: string };

export type DropData = Pick<DataTransfer, 'getData'>;

const MAX_ADDRESS_BYTES = 8192;
const MAX_TITLE_UNITS = 200;
const MAX_ENTRIES = 100;
const PICTURE_PATH = /\.(png|jpe?g|webp|gif|avif|bmp)$/i;
const PICTURE_DATA_URL = /^data:image\/(png|jpeg|webp|gif|avif|bmp)(;[^,]*)?,/i;
const SCHEME_TEXT = /^(javascript|vbscript|file|blob|data|https?):/i;
const SOURCE_URL_LINE = /^SourceURL:(\S*)/im;

function isPictureDataUrl(text: string): boolean {
  return PICTURE_DATA_URL.test(text);
}

/** An absolute http(s) address in the parser's form; no scheme is added and no dot is required. */
export function normalizeDropUrl(text: string | null | undefined, base?: string): string | undefined {
  const trimmed = text?.trim() ?? '';
  if (trimmed === '') return undefined;
  let url: URL;
  try {
    url = base === undefined ? new URL(trimmed) : new URL(trimmed, base);
  } catch {
    return undefined;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return undefined;
  if (url.username !== '' || url.password !== '') return undefined;
  return fitsBytes(url.href, MAX_ADDRESS_BYTES) ? url.href : undefined;
}

export function normalizeImageSource(text: string | null | undefined, base?: string): string | undefined {
  const trimmed = text?.trim() ?? '';
  if (trimmed === '') return undefined;
  if (isPictureDataUrl(trimmed)) return trimmed;
  return normalizeDropUrl(trimmed, base);
}

export function cleanTitle(text: string | null | undefined): string | undefined {
  const cleaned = truncateToUnits((text ?? '').replace(/\s+/g, ' ').trim(), MAX_TITLE_UNITS);
  return cleaned === '' ? undefined : cleaned;
}

function withTitle<T extends DropContent>(entry: T, title: string | undefined): T {
  return title === undefined ? entry : { ...entry, title };
}

export function classifyAddress(text: string, title?: string): DropContent | undefined {
  const trimmed = text.trim();
  if (isPictureDataUrl(trimmed)) return withTitle({ kind: 'image', url: trimmed }, title);
  const address = normalizeDropUrl(trimmed);
  if (address === undefined) return undefined;
  const kind = PICTURE_PATH.test(new URL(address).pathname) ? 'image' : 'link';
  return withTitle({ kind, url: address }, title);
}

function keyOf(entry: DropContent): string {
  return entry.kind === 'text' ? entry.text : entry.url;
}

export function dedupeContent(entries: readonly DropContent[]): DropContent[] {
  const seen = new Set<string>();
  const kept: DropContent[] = [];
  for (const entry of entries) {
    const key = keyOf(entry);
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(entry);
    if (kept.length === MAX_ENTRIES) break;
  }
  return kept;
}

function readType(data: DropData, type: string): string {
  try {
    return data.getData(type) ?? '';
  } catch {
    return '';
  }
}

function nearestLink(element: Element): Element | null {
  return element.closest('a[href]');
}

// The pictures of dropped markup, or when it has none, its links.
function htmlEntries(html: string): { pictures: DropContent[]; links: DropContent[] } {
  const body = parseForeignHtml(html);
  const document = body.ownerDocument;
  const sourcePage = normalizeDropUrl(SOURCE_URL_LINE.exec(html)?.[1]);
  const baseHref = document.querySelector('base')?.getAttribute('href');
  const base = normalizeDropUrl(baseHref, sourcePage) ?? sourcePage;
  const pictures: DropContent[] = [];
  for (const img of document.querySelectorAll('img')) {
    const url = normalizeImageSource(img.getAttribute('src'), base);
    if (url === undefined) continue;
    const link = nearestLink(img);
    const page = (link ? normalizeDropUrl(link.getAttribute('href'), base) : undefined) ?? sourcePage;
    const title = cleanTitle(img.getAttribute('alt')) ?? cleanTitle(img.getAttribute('title'));
    pictures.push({ kind: 'image', url, ...(title === undefined ? {} : { title }), ...(page === undefined ? {} : { sourceUrl: page }) });
  }
  const links: DropContent[] = [];
  if (pictures.length === 0) {
    for (const anchor of document.querySelectorAll('a[href]')) {
      const address = normalizeDropUrl(anchor.getAttribute('href'), base);
      if (address === undefined) continue;
      const title = cleanTitle(anchor.textContent) ?? cleanTitle(anchor.getAttribute('title'));
      const entry = classifyAddress(address, title);
      if (entry !== undefined) links.push(entry);
    }
  }
  return { pictures, links };
}

function lines(text: string): string[] {
  return text.split(/\r?\n/);
}

function mozUrlPairs(text: string): [string, string][] {
  const all = lines(text);
  const pairs: [string, string][] = [];
  for (let index = 0; index < all.length; index += 2) pairs.push([all[index]!, all[index + 1] ?? '']);
  return pairs;
}

function collect<T>(values: readonly T[], classify: (value: T) => DropContent | undefined): DropContent[] {
  const entries: DropContent[] = [];
  for (const value of values) {
    const entry = classify(value);
    if (entry !== undefined) entries.push(entry);
  }
  return entries;
}

function readPlainText(plain: string): DropContent[] {
  if (plain === '') return [];
  const parts = lines(plain).map((line) => line.trim()).filter((line) => line !== '');
  const entries = collect(parts, (line) => classifyAddress(line));
  if (entries.length === parts.length) return dedupeContent(entries);
  if (SCHEME_TEXT.test(plain)) return [];
  return [{ kind: 'text', text: plain }];
}

/** What a drop without files brings: pictures, links or one text. Never reads files, never fails. */
export function readDataTransfer(data: DropData | null | undefined): DropContent[] {
  if (data == null) return [];
  const html = readType(data, 'text/html');
  const uriList = readType(data, 'text/uri-list');
  const mozUrl = readType(data, 'text/x-moz-url');
  const plain = readType(data, 'text/plain').trim();

  if (html !== '') {
    const { pictures, links } = htmlEntries(html);
    if (pictures.length > 0) return dedupeContent(pictures);
    if (links.length > 0) return dedupeContent(links);
  }

  const titles = new Map<string, string>();
  for (const [address, title] of mozUrlPairs(mozUrl)) {
    const normalized = normalizeDropUrl(address);
    const cleaned = cleanTitle(title);
    if (normalized !== undefined && cleaned !== undefined) titles.set(normalized, cleaned);
  }

  const listed = lines(uriList).map((line) => line.trim()).filter((line) => line !== '' && !line.startsWith('#'));
  const fromList = collect(listed, (line) => {
    const normalized = normalizeDropUrl(line);
    return classifyAddress(line, normalized === undefined ? undefined : titles.get(normalized));
  });
  if (fromList.length > 0) return dedupeContent(fromList);

  const fromMoz = collect(mozUrlPairs(mozUrl), ([address, title]) => classifyAddress(address, cleanTitle(title)));
  if (fromMoz.length > 0) return dedupeContent(fromMoz);

  return readPlainText(plain);
}
