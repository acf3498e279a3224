// Pictures the page brings in from the web: the types it accepts, the limits, the
// decoding of picture data held in a data: address, and the size a PNG header states.

import { translate } from '../frame/i18n/translate.ts';

export const WEB_PICTURE_TYPES: Readonly<Record<string, string>> = Object.freeze({
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'image/bmp': 'bmp',
  'image/avif': 'avif',
});

export const MAX_PICTURE_BYTES = 67_108_864;
// The base64 length of the largest picture, rounded up, plus room for the header.
export const MAX_DATA_URL_CHARS = 89_478_686;
export const TOO_LARGE = '图片不能超过 64 MB。';
export const UNSUPPORTED_WEB_PICTURE = '不支持这类网页图片。';

const DATA_URL = /^data:(image\/[A-Za-z0-9_.+-]+)(;base64)?,(.*)$/is;

export function webPictureExtension(mime: string): string | undefined {
  return Object.hasOwn(WEB_PICTURE_TYPES, mime) ? WEB_PICTURE_TYPES[mime] : undefined;
}

/** The file name a web picture is stored under, in the interface language. */
export function webPictureName(extension: string): string {
  return translate('网页图片.{v0}', { v0: extension });
}

export interface DecodedPicture {
  readonly bytes: Uint8Array<ArrayBuffer>;
  readonly mime: string;
  readonly extension: string;
}

function decodeBase64(data: string): Uint8Array<ArrayBuffer> {
  const binary = atob(decodeURIComponent(data).replace(/\s+/g, ''));
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

function hexAt(data: string, index: number): number | undefined {
  const pair = data.slice(index, index + 2);
  return /^[0-9A-Fa-f]{2}$/.test(pair) ? Number.parseInt(pair, 16) : undefined;
}

function decodePercent(data: string): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(data.length);
  let length = 0;
  for (let index = 0; index < data.length; index += 1) {
    const escaped = data[index] === '%' ? hexAt(data, index + 1) : undefined;
    if (escaped === undefined) {
      bytes[length++] = data.charCodeAt(index) % 256;
    } else {
      bytes[length++] = escaped;
      index += 2;
    }
  }
  return bytes.slice(0, length);
}

/** The picture a data: address holds; decoding errors are raised as they come. */
export function decodePictureDataUrl(address: string): DecodedPicture {
  if (address.length > MAX_DATA_URL_CHARS) throw new Error(translate(TOO_LARGE));
  const match = DATA_URL.exec(address);
  const mime = match?.[1]?.toLowerCase() ?? '';
  const extension = webPictureExtension(mime);
  if (match === null || extension === undefined) throw new Error(translate(UNSUPPORTED_WEB_PICTURE));
  const data = match[3] ?? '';
  const bytes = match[2] === undefined ? decodePercent(data) : decodeBase64(data);
  if (bytes.length > MAX_PICTURE_BYTES) throw new Error(translate(TOO_LARGE));
  return { bytes, mime, extension };
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const IHDR = [0x49, 0x48, 0x44, 0x52];

/** Width and height from a PNG's signature and first (IHDR) chunk; none when unreadable. */
export function readPngSize(bytes: Uint8Array): { width: number; height: number } | undefined {
  if (bytes.length < 24) return undefined;
  if (PNG_SIGNATURE.some((byte, index) => bytes[index] !== byte)) return undefined;
  if (IHDR.some((byte, index) => bytes[12 + index] !== byte)) return undefined;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint32(8) !== 13) return undefined;
  const width = view.getUint32(16);
  const height = view.getUint32(20);
  if (width === 0 || height === 0) return undefined;
  return { width, height };
}
