// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { set_ui_language } from '../frame/i18n/language.ts';
import { pngHeader } from './testing/pictures.ts';
import { decodePictureDataUrl, MAX_DATA_URL_CHARS, MAX_PICTURE_BYTES, readPngSize } from './webPictures.ts';

set_ui_language('zh-CN');

describe('decodePictureDataUrl', () => {
  it.each<[string, string, number[], string]>([
    ['base64, with white space and percent escapes in the data', 'data:image/png;base64,iVBO%52w0K\n Gg o=', [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'png'],
    ['percent form: escapes become bytes, other characters their code modulo 256', 'data:IMAGE/GIF,G%49F%zz\u0141', [0x47, 0x49, 0x46, 0x25, 0x7a, 0x7a, 0x41], 'gif'],
    ['jpeg', 'data:image/jpeg;base64,/9j/', [0xff, 0xd8, 0xff], 'jpg'],
  ])('%s', (_name, address, bytes, extension) => {
    const picture = decodePictureDataUrl(address);
    expect([...picture.bytes]).toEqual(bytes);
    expect(picture.extension).toBe(extension);
  });

  it.each([
    'data:image/svg+xml;base64,PHN2Zz4=',
    'data:image/jpg;base64,/9j/',
    'data:image/png;charset=utf-8;base64,iVBORw0KGgo=',
    'data:text/plain,hello',
  ])('refuses %s as an unsupported web picture', (address) => {
    expect(() => decodePictureDataUrl(address)).toThrow('不支持这类网页图片。');
  });

  it('raises a decoding error as it is', () => {
    expect(() => decodePictureDataUrl('data:image/png;base64,%E0%A4%A')).toThrow(URIError);
    expect(() => decodePictureDataUrl('data:image/png;base64,@@@')).toThrow(/invalid/i);
  });

  it('refuses an address over the length limit before reading it, and a picture over 64 MiB', () => {
    const long = `data:image/svg+xml,${'a'.repeat(MAX_DATA_URL_CHARS)}`;
    expect(() => decodePictureDataUrl(long)).toThrow('图片不能超过 64 MB。');
    const prefix = 'data:image/png,';
    expect(decodePictureDataUrl(prefix + 'a'.repeat(MAX_PICTURE_BYTES)).bytes.length).toBe(MAX_PICTURE_BYTES);
    expect(() => decodePictureDataUrl(prefix + 'a'.repeat(MAX_PICTURE_BYTES + 1))).toThrow('图片不能超过 64 MB。');
  });
});

describe('readPngSize', () => {
  it('reads the size the header states', () => {
    expect(readPngSize(pngHeader(640, 480))).toEqual({ width: 640, height: 480 });
    expect(readPngSize(pngHeader(0xffffffff, 2))).toEqual({ width: 0xffffffff, height: 2 });
  });

  it.each<[string, (bytes: Uint8Array) => Uint8Array]>([
    ['a wrong signature', (bytes) => bytes.map((byte, index) => (index === 1 ? 0x51 : byte))],
    ['a first chunk that is not IHDR', (bytes) => bytes.map((byte, index) => (index === 12 ? 0x4a : byte))],
    ['an IHDR of the wrong length', (bytes) => bytes.map((byte, index) => (index === 11 ? 12 : byte))],
    ['a cut header', (bytes) => bytes.slice(0, 23)],
    ['a zero width', () => pngHeader(0, 10)],
  ])('gives none for %s', (_name, spoil) => {
    expect(readPngSize(spoil(pngHeader(10, 10)))).toBeUndefined();
  });
});
