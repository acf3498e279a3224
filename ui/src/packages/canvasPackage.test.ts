// @vitest-environment node
// The browser codec on real zip files: the shared package files of testdata/packages (the
// desktop reader is judged on the same ones), packages it writes itself, and hand-made
// archives for what no shared file shows.

import { readFileSync } from 'node:fs';
import { BlobReader, BlobWriter, TextReader, ZipReader, ZipWriter, type FileEntry } from '@zip.js/zip.js';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { set_ui_language } from '../frame/i18n/language';
import { mimeOf } from '../model/mediaItems';
import type { CanvasItem, Project } from '../model/types';
import {
  INVALID_PACKAGE,
  InvalidPackageError,
  MEDIA_PROBLEM,
  PackageMediaError,
  decodeCanvas,
  encodeCanvas,
  forkSnapshot,
  isValidCanvas,
} from './canvasPackage';

const PACKAGES = new URL('../../../testdata/packages/', import.meta.url);
const T = '2026-01-02T03:04:05.678Z';

interface SharedCase {
  file: string;
  about: string;
  desktop: string | null;
  media?: number;
}

const shared: SharedCase[] = JSON.parse(readFileSync(new URL('cases.json', PACKAGES), 'utf8')).cases;

function packageFile(name: string): Blob {
  return new Blob([readFileSync(new URL(name, PACKAGES))]);
}

beforeAll(() => set_ui_language('zh-CN'));
afterEach(() => vi.restoreAllMocks());

function item(fields: Partial<CanvasItem> & Pick<CanvasItem, 'id' | 'type'>): CanvasItem {
  return { title: '', createdAt: T, x: 0, y: 0, width: 100, height: 80, ...fields };
}

function canvas(items: CanvasItem[], fields: Partial<Project> = {}): Project {
  return { id: 'c1', name: 'Board', createdAt: T, updatedAt: T, viewport: { x: 0, y: 0, zoom: 1 }, items, ...fields };
}

const bytes = (text: string, type = '') => new Blob([text], { type });

describe('the shared package files', () => {
  // Where the browser reader answers otherwise than "invalid package" for a file the desktop
  // refuses, by the table of differences between the two readers.
  const MEDIA = new Set([
    'media-8gib.pweft',
    'bomb.pweft',
    'crc-mismatch.pweft',
    'second-of-three-truncated.pweft',
    'stored-shorter.pweft',
    'media-missing.pweft',
  ]);
  const TOLERATED = new Set([
    // broken bytes in the manifest become replacement characters
    'manifest-not-utf8.pweft',
    // versions compare as numbers
    'version-plumweft-canvas-2-point-0.pweft',
  ]);
  const PARSE_FAULT = new Set(['manifest-not-json.pweft']);

  it.each(shared.map((c) => [c.file, c] as const))('%s', async (_file, c) => {
    const closed = vi.spyOn(ZipReader.prototype, 'close');
    const outcome = decodeCanvas(packageFile(c.file));
    if (c.desktop === null || TOLERATED.has(c.file)) {
      const decoded = await outcome;
      expect(decoded.assets.size).toBe(c.media ?? 0);
      for (const [id, blob] of decoded.assets) {
        expect(blob.size).toBeGreaterThan(0);
        expect(blob.type).toBe(mimeOf(id));
      }
    } else if (PARSE_FAULT.has(c.file)) {
      await expect(outcome).rejects.toBeInstanceOf(SyntaxError);
    } else if (MEDIA.has(c.file)) {
      await expect(outcome).rejects.toThrow(new PackageMediaError());
    } else {
      await expect(outcome).rejects.toThrow(new InvalidPackageError());
    }
    // An empty file is refused before any reader exists; every other one is closed again.
    expect(closed).toHaveBeenCalledTimes(c.file === 'empty-file.pweft' ? 0 : 1);
  });

  it('reads what the desktop writes: indented manifest, media in sorted order', async () => {
    const { project, assets } = await decodeCanvas(packageFile('desktop-written.pweft'));
    expect(project.items.map((i) => i.assetId).filter(Boolean).sort()).toEqual([...assets.keys()].sort());
  });
});

describe('encodeCanvas', () => {
  const picture = bytes('\x89PNG picture bytes', 'image/png');
  const sound = bytes('OggS sound bytes', 'audio/ogg');
  const board = canvas([
    item({ id: 'i1', type: 'image', assetId: 'b.png' }),
    item({ id: 'i2', type: 'audio', assetId: 'a.ogg' }),
    item({ id: 'i3', type: 'image', assetId: 'b.png' }),
    item({ id: 'i4', type: 'shape', shape: 'path', points: [0, 0, 1, 1] }),
  ]);
  const store = new Map<string, Blob>([
    ['b.png', picture],
    ['a.ogg', sound],
  ]);

  it('writes the manifest first, then each media file once in item order, all stored', async () => {
    const written = await encodeCanvas(board, (id) => store.get(id));
    expect(written.type).toBe('application/octet-stream');
    const reader = new ZipReader(new BlobReader(written));
    const entries = await reader.getEntries();
    expect(entries.map((e) => e.filename)).toEqual(['project.json', 'assets/b.png', 'assets/a.ogg']);
    expect(entries.map((e) => e.compressionMethod)).toEqual([0, 0, 0]);
    const manifest = await (await (entries[0] as FileEntry).getData(new BlobWriter())).text();
    expect(manifest).toBe(JSON.stringify({ format: 'plumweft-canvas', version: 4, project: board }));
    await reader.close();

    const { project, assets } = await decodeCanvas(written);
    expect(project).toEqual(board);
    expect(await assets.get('b.png')!.text()).toBe(await picture.text());
    expect(assets.get('a.ogg')!.type).toBe('audio/ogg');
  });

  it.each([
    ['a media file the store lacks', (id: string) => (id === 'a.ogg' ? undefined : store.get(id))],
    ['an empty media file', (id: string) => (id === 'a.ogg' ? new Blob([]) : store.get(id))],
  ])('fails with the media error for %s', async (_about, readAsset) => {
    await expect(encodeCanvas(board, readAsset)).rejects.toThrow(MEDIA_PROBLEM);
  });

  it('fails with the invalid-package error for a canvas it may not carry, before reading media', async () => {
    const readAsset = vi.fn(() => picture);
    for (const broken of [canvas([], { name: '   ' }), canvas([item({ id: 'i1', type: 'image' })]), { ...board, items: 'none' }]) {
      await expect(encodeCanvas(broken as Project, readAsset)).rejects.toThrow(INVALID_PACKAGE);
    }
    expect(readAsset).not.toHaveBeenCalled();
  });
});

describe('isValidCanvas', () => {
  const long = (n: number) => 'x'.repeat(n);
  it.each<[string, Project | unknown, boolean]>([
    ['a plain canvas', canvas([item({ id: 'i', type: 'text' })]), true],
    ['no object', 'canvas', false],
    ['an id of 129 bytes', canvas([], { id: long(129) }), false],
    ['a name of 600 bytes', canvas([], { name: long(600) }), true],
    ['a name of 201 three-byte characters', canvas([], { name: '画'.repeat(201) }), false],
    ['a blank name', canvas([], { name: ' \n' }), false],
    ['an updatedAt of 81 bytes', canvas([], { updatedAt: long(81) }), false],
    ['zoom 32', canvas([], { viewport: { x: 1e9, y: -1e9, zoom: 32 } }), true],
    ['zoom 33', canvas([], { viewport: { x: 0, y: 0, zoom: 33 } }), false],
    ['x beyond 1e9', canvas([], { viewport: { x: 1e9 + 1, y: 0, zoom: 1 } }), false],
    ['an item beyond 1e9', canvas([item({ id: 'i', type: 'text', width: 2e9 })]), false],
    ['an item without createdAt', canvas([{ ...item({ id: 'i', type: 'text' }), createdAt: undefined } as never]), false],
    ['an item title of 2001 bytes', canvas([item({ id: 'i', type: 'text', title: long(2001) })]), false],
    ['content of 2 MiB', canvas([item({ id: 'i', type: 'text', content: long(2_097_152) })]), true],
    ['content past 2 MiB', canvas([item({ id: 'i', type: 'text', content: long(2_097_153) })]), false],
    ['a link to https', canvas([item({ id: 'i', type: 'link', url: 'https://a.example/' })]), true],
    ['a link to ftp', canvas([item({ id: 'i', type: 'link', url: 'ftp://a.example/' })]), false],
    ['a link without url', canvas([item({ id: 'i', type: 'link' })]), false],
    ['a picture without media', canvas([item({ id: 'i', type: 'image' })]), false],
    ['a picture whose media is no media name', canvas([item({ id: 'i', type: 'image', assetId: 'a.txt' })]), false],
    ['a shape naming media', canvas([item({ id: 'i', type: 'shape', shape: 'rectangle', assetId: 'a.png' })]), true],
    ['20,001 items', canvas(Array.from({ length: 20_001 }, (_, n) => item({ id: `i${n}`, type: 'text' }))), false],
  ])('%s', (_about, value, valid) => {
    expect(isValidCanvas(value)).toBe(valid);
  });
});

// CRC-32 as zip records it, for a hand-written Unicode Path extra field.
function crc32(data: Uint8Array): number {
  let crc = 0xffffffff;
  for (const byte of data) {
    crc ^= byte;
    for (let k = 0; k < 8; k++) crc = crc & 1 ? (crc >>> 1) ^ 0xedb88320 : crc >>> 1;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function unicodePath(raw: string, claimed: string): Uint8Array {
  const name = new TextEncoder().encode(claimed);
  const field = new Uint8Array(5 + name.length);
  const view = new DataView(field.buffer);
  field[0] = 1;
  view.setUint32(1, crc32(new TextEncoder().encode(raw)), true);
  field.set(name, 5);
  return field;
}

describe('entry names', () => {
  it('judges the name an entry stores, not the one its Unicode Path field claims', async () => {
    const manifest = JSON.stringify({ format: 'plumweft-canvas', version: 2, project: canvas([]) });
    const writer = new ZipWriter(new BlobWriter());
    await writer.add('notes/project.txt', new TextReader(manifest), {
      extraField: new Map([[0x7075, unicodePath('notes/project.txt', 'project.json')]]),
    });
    const disguised = await writer.close();
    const listed = await new ZipReader(new BlobReader(disguised)).getEntries();
    // The library itself takes the claim, which is what the codec must not do.
    expect(listed[0]!.filename).toBe('project.json');
    await expect(decodeCanvas(disguised)).rejects.toThrow(INVALID_PACKAGE);
  });
});

describe('forkSnapshot', () => {
  it('gives each media file one fresh id that every item naming it shares, and keeps the rest', () => {
    const group = 'g1';
    const project = canvas([
      item({ id: 'i1', type: 'image', assetId: 'same.JPEG', groupId: group }),
      item({ id: 'i2', type: 'image', assetId: 'same.JPEG', groupId: group }),
      item({ id: 'i3', type: 'text', content: 'note' }),
    ]);
    const picture = bytes('jpeg');
    const forked = forkSnapshot({ project, assets: new Map([['same.JPEG', picture]]) });
    expect(forked.assets.size).toBe(1);
    const [newAsset] = [...forked.assets.keys()];
    expect(newAsset).toMatch(/^[0-9a-f-]{36}\.jpeg$/);
    expect(forked.assets.get(newAsset!)).toBe(picture);
    const items = forked.project.items;
    expect(items.map((i) => i.assetId)).toEqual([newAsset, newAsset, undefined]);
    expect(new Set([forked.project.id, ...items.map((i) => i.id)]).size).toBe(4);
    expect(items.map((i) => i.id)).not.toContain('i1');
    expect(items.map((i) => [i.groupId, i.createdAt, i.content])).toEqual([
      [group, T, undefined],
      [group, T, undefined],
      [undefined, T, 'note'],
    ]);
    expect(forked.project.updatedAt).not.toBe(T);
    expect(forked.project.createdAt).toBe(T);
    expect(project.items[0]!.assetId).toBe('same.JPEG');
  });
});
