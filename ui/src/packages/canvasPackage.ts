// The browser's reader and writer of canvas packages: a zip holding project.json and the
// canvas's media under assets/. Loaded on the first export or import in the web edition
// only, so the zip code never weighs on the start of the page.

import { BlobReader, BlobWriter, TextReader, ZipReader, ZipWriter, type Entry } from '@zip.js/zip.js';
import { translate } from '../frame/i18n/translate';
import { canvasFormatVersion, isValidWorkspace } from '../model/document';
import { assetIdsOf, extensionOf, isAssetId, mimeOf } from '../model/mediaItems';
import { newId, nowIso } from '../model/modelEnv';
import { fitsBytes } from '../model/textLimits';
import type { CanvasItem, Project } from '../model/types';

export const INVALID_PACKAGE = '画布包无效或版本不受支持。';
export const MEDIA_PROBLEM = '素材缺失、损坏或超出画布包大小限制。';

const MIB = 1024 * 1024;
const GIB = 1024 * MIB;
export const MAX_MANIFEST_BYTES = 32 * MIB;
export const MAX_MEDIA_BYTES = 8 * GIB;
export const MAX_TOTAL_BYTES = 16 * GIB;
export const MAX_PACKAGE_BYTES = MAX_TOTAL_BYTES + MAX_MANIFEST_BYTES;
export const MAX_ENTRIES = 20_001;
const MAX_ITEMS = 20_000;
const MANIFEST = 'project.json';
const MEDIA_FOLDER = 'assets/';
const FORMAT = 'plumweft-canvas';
const LEGACY_FORMAT = 'brolt-project';
const S_IFMT = 0o170000;
const S_IFLNK = 0o120000;
// Entries carry a fixed time: the same canvas gives the same package.
const ENTRY_TIME = new Date(1980, 0, 1, 0, 0, 0);

export class InvalidPackageError extends Error {
  constructor() {
    super(translate(INVALID_PACKAGE));
    this.name = 'InvalidPackageError';
  }
}

export class PackageMediaError extends Error {
  constructor() {
    super(translate(MEDIA_PROBLEM));
    this.name = 'PackageMediaError';
  }
}

export interface DecodedCanvas {
  readonly project: Project;
  readonly assets: ReadonlyMap<string, Blob>;
}

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Counted in UTF-8 bytes and in UTF-16 units alike.
function textWithin(value: unknown, max: number): value is string {
  return typeof value === 'string' && value.length <= max && fitsBytes(value, max);
}

function optionalTextWithin(value: unknown, max: number): boolean {
  return value === undefined || textWithin(value, max);
}

function optionalText(value: unknown): boolean {
  return value === undefined || typeof value === 'string';
}

function within(value: unknown, limit: number): boolean {
  return typeof value === 'number' && Math.abs(value) <= limit;
}

const MEDIA_ITEM_TYPES: ReadonlySet<string> = new Set(['image', 'audio', 'video']);

function validItemAsset(item: Fields): boolean {
  const assetId = item.assetId;
  if (assetId === undefined || assetId === '') return !MEDIA_ITEM_TYPES.has(item.type as string);
  return typeof assetId === 'string' && isAssetId(assetId);
}

function validItemLink(item: Fields): boolean {
  if (item.type !== 'link') return true;
  const url = item.url;
  return textWithin(url, 8192) && (url.startsWith('http://') || url.startsWith('https://'));
}

function validPackageItem(value: unknown): boolean {
  if (!isRecord(value)) return false;
  const id = value.id;
  return (
    textWithin(id, 128) &&
    id !== '' &&
    textWithin(value.title, 2000) &&
    textWithin(value.createdAt, 80) &&
    ['x', 'y', 'width', 'height'].every((key) => within(value[key], 1e9)) &&
    optionalTextWithin(value.groupId, 128) &&
    optionalTextWithin(value.content, 2_097_152) &&
    optionalText(value.assetName) &&
    optionalText(value.mime) &&
    optionalText(value.color) &&
    validItemLink(value) &&
    validItemAsset(value)
  );
}

/** The limits a canvas must keep to travel in a package, on top of the workspace rules. */
export function isValidCanvas(value: unknown): value is Project {
  if (!isRecord(value)) return false;
  const items = value.items;
  if (!Array.isArray(items) || items.length > MAX_ITEMS) return false;
  if (!isValidWorkspace({ schemaVersion: 4, activeProjectId: value.id, projects: [value] })) return false;
  const { id, name, viewport } = value;
  if (!textWithin(id, 128) || id === '') return false;
  if (!textWithin(name, 600) || name.trim() === '') return false;
  if (!textWithin(value.createdAt, 80) || !textWithin(value.updatedAt, 80)) return false;
  if (!isRecord(viewport) || (viewport.zoom as number) > 32 || !within(viewport.x, 1e9) || !within(viewport.y, 1e9)) return false;
  return items.every(validPackageItem);
}

export type AssetSource = (assetId: string) => Blob | undefined | null | Promise<Blob | undefined | null>;

async function mediaOf(project: Project, manifestBytes: number, readAsset: AssetSource): Promise<[string, Blob][]> {
  let total = manifestBytes;
  const kept: [string, Blob][] = [];
  for (const assetId of assetIdsOf(project)) {
    const blob = await readAsset(assetId);
    if (!(blob instanceof Blob) || blob.size === 0 || blob.size > MAX_MEDIA_BYTES || total + blob.size > MAX_TOTAL_BYTES) {
      throw new PackageMediaError();
    }
    total += blob.size;
    kept.push([assetId, blob]);
  }
  return kept;
}

/** The package of one canvas, its media read through readAsset and streamed, never copied whole. */
export async function encodeCanvas(project: Project, readAsset: AssetSource): Promise<Blob> {
  if (!isValidCanvas(project)) throw new InvalidPackageError();
  const version = canvasFormatVersion([project]);
  const manifest = JSON.stringify({ format: FORMAT, version, project });
  const manifestBytes = new TextEncoder().encode(manifest).byteLength;
  if (manifestBytes > MAX_MANIFEST_BYTES) throw new PackageMediaError();
  const media = await mediaOf(project, manifestBytes, readAsset);
  const writer = new ZipWriter(new BlobWriter('application/octet-stream'), {
    level: 0,
    useWebWorkers: false,
    lastModDate: ENTRY_TIME,
    extendedTimestamp: false,
  });
  try {
    await writer.add(MANIFEST, new TextReader(manifest));
    for (const [assetId, blob] of media) await writer.add(MEDIA_FOLDER + assetId, new BlobReader(blob));
    return await writer.close();
  } catch (error) {
    // The written part is dropped with the writer; nothing reaches the caller.
    throw error instanceof InvalidPackageError || error instanceof PackageMediaError ? error : new PackageMediaError();
  }
}

// The entry's own name bytes: a Unicode Path extra field may claim any other name.
function rawNameOf(entry: Entry): string {
  return new TextDecoder('utf-8').decode(entry.rawFilename);
}

function allowedName(name: string): boolean {
  return name === MANIFEST || (name.startsWith(MEDIA_FOLDER) && isAssetId(name.slice(MEDIA_FOLDER.length)));
}

function isSymbolicLink(entry: Entry): boolean {
  return ((entry.externalFileAttributes >>> 16) & S_IFMT) === S_IFLNK;
}

function entryLimit(name: string): number {
  return name === MANIFEST ? MAX_MANIFEST_BYTES : MAX_MEDIA_BYTES;
}

// The directory's entries by their raw names, each checked before anything is read.
function checkedEntries(entries: readonly Entry[]): Map<string, Entry> {
  const byName = new Map<string, Entry>();
  let total = 0;
  for (const entry of entries) {
    const name = rawNameOf(entry);
    const size = entry.uncompressedSize;
    const refused =
      entry.directory ||
      isSymbolicLink(entry) ||
      entry.encrypted ||
      byName.has(name) ||
      byName.size >= MAX_ENTRIES ||
      !allowedName(name) ||
      (entry.compressionMethod !== 0 && entry.compressionMethod !== 8) ||
      !(size > 0) ||
      size > entryLimit(name) ||
      total + size > MAX_TOTAL_BYTES;
    if (refused) throw new InvalidPackageError();
    total += size;
    byName.set(name, entry);
  }
  return byName;
}

const READ_OPTIONS = { checkCrc32: true, checkOverlappingEntry: true, checkLocalDirectory: true, useWebWorkers: false } as const;

// Every local header against its directory entry and the others, without reading any data:
// entries no item names are never read, yet a package with overlapping ones is no package.
async function checkLocalHeaders(entries: Iterable<Entry>): Promise<void> {
  for (const entry of entries) {
    if (entry.directory) throw new InvalidPackageError();
    try {
      await entry.getData(undefined as never, { ...READ_OPTIONS, checkOverlappingEntryOnly: true });
    } catch {
      throw new InvalidPackageError();
    }
  }
}

// An entry's data, refused when it ends anywhere but at its declared size.
async function readEntry(entry: Entry, type: string): Promise<Blob> {
  if (entry.directory) throw new InvalidPackageError();
  const blob = await entry.getData(new BlobWriter(type), READ_OPTIONS);
  if (blob.size !== entry.uncompressedSize) throw new Error('entry length differs from its declared size');
  return blob;
}

async function readManifest(entry: Entry): Promise<unknown> {
  let text: string;
  try {
    text = await (await readEntry(entry, 'application/json')).text();
  } catch {
    throw new InvalidPackageError();
  }
  // TextDecoder-style replacement of broken sequences is what Blob.text() does.
  return JSON.parse(text);
}

function supportedVersion(format: unknown, version: unknown): boolean {
  if (typeof version !== 'number') return false;
  if (format === FORMAT) return version === 2 || version === 3 || version === 4;
  if (format === LEGACY_FORMAT) return version === 1 || version === 2;
  return false;
}

function canvasOf(manifest: unknown): Project {
  if (!isRecord(manifest) || !supportedVersion(manifest.format, manifest.version) || !isValidCanvas(manifest.project)) {
    throw new InvalidPackageError();
  }
  return manifest.project;
}

async function readMedia(project: Project, entries: ReadonlyMap<string, Entry>): Promise<Map<string, Blob>> {
  const assets = new Map<string, Blob>();
  for (const assetId of assetIdsOf(project)) {
    const entry = entries.get(MEDIA_FOLDER + assetId);
    if (entry === undefined) throw new PackageMediaError();
    try {
      assets.set(assetId, await readEntry(entry, mimeOf(assetId) ?? ''));
    } catch {
      throw new PackageMediaError();
    }
  }
  return assets;
}

/** The canvas and its media of a package; the invalid-package or the media error otherwise. */
export async function decodeCanvas(file: Blob): Promise<DecodedCanvas> {
  if (file.size === 0 || file.size > MAX_PACKAGE_BYTES) throw new InvalidPackageError();
  const reader = new ZipReader(new BlobReader(file), { ...READ_OPTIONS, strictness: 'strict', filenameValidation: 'tolerant' });
  try {
    let listed: Entry[];
    try {
      listed = await reader.getEntries();
    } catch {
      throw new InvalidPackageError();
    }
    const entries = checkedEntries(listed);
    await checkLocalHeaders(entries.values());
    const manifestEntry = entries.get(MANIFEST);
    if (manifestEntry === undefined) throw new InvalidPackageError();
    const project = canvasOf(await readManifest(manifestEntry));
    return { project, assets: await readMedia(project, entries) };
  } finally {
    await reader.close().catch(() => undefined);
  }
}

/** The same canvas and media under fresh ids, so an import never collides with what is there. */
export function forkSnapshot({ project, assets }: DecodedCanvas): DecodedCanvas {
  const renamed = new Map<string, string>();
  const forked = new Map<string, Blob>();
  for (const [assetId, blob] of assets) {
    const next = `${newId()}.${extensionOf(assetId)}`;
    renamed.set(assetId, next);
    forked.set(next, blob);
  }
  const items = project.items.map((item): CanvasItem => {
    const copy: CanvasItem = { ...item, id: newId() };
    if (typeof item.assetId === 'string' && item.assetId !== '') copy.assetId = renamed.get(item.assetId) ?? item.assetId;
    return copy;
  });
  return { assets: forked, project: { ...project, id: newId(), updatedAt: nowIso(), items } };
}
