// The intake operations of the command bridge: a file, paths, a picture address or
// the clipboard's picture become stored media. The desktop edition stores through the
// core's commands, the browser edition in its browser store. Inside this module the
// operations call each other directly; the table offers them guarded against switches.

import { IS_DESKTOP } from '../frame/bridge/transport.ts';
import { invoke_with_generation, run_guarded } from '../frame/bridge/workspaceBridge.ts';
import { translate } from '../frame/i18n/translate.ts';
import { clipboard as hostClipboard, dialog as hostDialog, type OpenDialogOptions } from '../host/services.ts';
import { extensionOf, mediaKindOf, mimeOf, type ImportedAsset } from '../model/mediaItems.ts';
import { newId } from '../model/modelEnv.ts';
import { writeBrowserRecord } from '../storage/browserStore.ts';
import { rememberAssetUrl } from '../storage/storageFacade.ts';
import { decodeRgba, type RgbaPicture } from './clipboardPicture.ts';
import { fetchLinkPreview as fetchPreview, type LinkPreview } from './linkPreview.ts';
import {
  MAX_PICTURE_BYTES,
  TOO_LARGE,
  decodePictureDataUrl,
  readPngSize,
  webPictureExtension,
  webPictureName,
} from './webPictures.ts';

export const MAX_DESKTOP_FILE_BYTES = 134_217_728;
export const MAX_BROWSER_FILE_BYTES = 8_589_934_592;
export const MAX_CLIPBOARD_PIXELS = 32_000_000;
const FETCH_TIMEOUT_MS = 30_000;

export const MEDIA_CHOOSER_FILTER = Object.freeze({
  name: '图片、视频和音频',
  extensions: Object.freeze([
    'png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'bmp',
    'mp4', 'webm', 'mov', 'm4v', 'ogv',
    'mp3', 'wav', 'm4a', 'aac', 'ogg', 'oga', 'flac', 'opus',
  ]),
});

export interface IntakeHost {
  readonly desktop: boolean;
  readonly fetch: typeof fetch;
  openDialog(options: OpenDialogOptions): Promise<string | string[] | null>;
  /** Desktop: the PNG bytes of the clipboard's picture. */
  readClipboardPng(): Promise<Uint8Array>;
  /** The clipboard's text (the host's on the desktop, the browser's in the web edition). */
  readClipboardText(): Promise<string | null>;
  decodeRgba(png: Uint8Array): Promise<RgbaPicture>;
  /** Web edition: the browser store write and its page address. */
  storeBrowserFile(id: string, file: Blob): Promise<void>;
}

export function defaultIntakeHost(): IntakeHost {
  return {
    desktop: IS_DESKTOP,
    fetch: (input, init) => globalThis.fetch(input, init),
    openDialog: (options) => hostDialog.open(options),
    readClipboardPng: () => hostClipboard.readImage(),
    readClipboardText: () => (IS_DESKTOP ? hostClipboard.readText() : navigator.clipboard.readText()),
    decodeRgba,
    storeBrowserFile: async (id, file) => {
      await writeBrowserRecord('assets', id, file);
      rememberAssetUrl(id, file);
    },
  };
}

function failure(text: string, values?: Readonly<Record<string, unknown>>): Error {
  return new Error(translate(text, values));
}

function unsupported(name: string): Error {
  return failure('不支持这个文件格式：{v0}', { v0: name });
}

// Not every page's Blob offers arrayBuffer().
export function bytesOf(blob: Blob): Promise<Uint8Array<ArrayBuffer>> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

function isOk(status: number): boolean {
  return status >= 200 && status <= 299;
}

export interface IntakeOperations {
  importFile(file: File): Promise<ImportedAsset>;
  importPaths(paths: readonly string[]): Promise<ImportedAsset[]>;
  pickMediaFiles(): Promise<string[] | null>;
  importRemoteImage(address: string): Promise<ImportedAsset>;
  readClipboardPaste(): Promise<ImportedAsset | string>;
  /** The page behind a link read for its preview; its picture stored through importRemoteImage. */
  fetchLinkPreview(address: string): Promise<LinkPreview>;
}

export function createIntakeOperations(host: IntakeHost = defaultIntakeHost()): IntakeOperations {
  async function importDesktopFile(file: File): Promise<ImportedAsset> {
    if (file.size > MAX_DESKTOP_FILE_BYTES) throw failure('这个文件较大，请用顶部「导入素材」直接选择原文件。');
    const bytes = await bytesOf(file);
    return invoke_with_generation<ImportedAsset>('import_bytes', bytes, { headers: { 'x-name': encodeURIComponent(file.name) } });
  }

  async function importBrowserFile(file: File): Promise<ImportedAsset> {
    const mime = mimeOf(file.name);
    if (mime === undefined) throw unsupported(file.name);
    if (file.size === 0 || file.size > MAX_BROWSER_FILE_BYTES) throw failure('素材不能为空或超过 8 GB。');
    const id = `${newId()}.${extensionOf(file.name)}`;
    // A slice shares the file's bytes: an 8 GiB file is not copied to change its type.
    await host.storeBrowserFile(id, file.slice(0, undefined, mime));
    return { id, name: file.name, mime, size: file.size };
  }

  async function importFile(file: File): Promise<ImportedAsset> {
    if (mediaKindOf(file.name, file.type) === undefined) throw unsupported(file.name);
    return host.desktop ? importDesktopFile(file) : importBrowserFile(file);
  }

  async function fetchPicture(address: string): Promise<ImportedAsset> {
    const response = await host.fetch(address, { credentials: 'omit', signal: AbortSignal.timeout(FETCH_TIMEOUT_MS) });
    if (!isOk(response.status)) {
      await response.body?.cancel().catch(() => undefined);
      throw failure('图片下载失败（{v0}）。', { v0: response.status });
    }
    const mime = (response.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    const extension = webPictureExtension(mime);
    const body = response.body;
    if (extension === undefined || body === null) {
      await body?.cancel().catch(() => undefined);
      throw failure('这个地址没有返回支持的图片。');
    }
    const declared = Number(response.headers.get('content-length') ?? '');
    if (Number.isFinite(declared) && declared > MAX_PICTURE_BYTES) {
      await body.cancel().catch(() => undefined);
      throw failure(TOO_LARGE);
    }
    const chunks = await readCapped(body);
    return importFile(new File(chunks, webPictureName(extension), { type: mime }));
  }

  async function importRemoteImage(address: string): Promise<ImportedAsset> {
    const url = new URL(address);
    if (url.protocol === 'data:') {
      const picture = decodePictureDataUrl(address);
      return importFile(new File([picture.bytes], webPictureName(picture.extension), { type: picture.mime }));
    }
    if ((url.protocol !== 'https:' && url.protocol !== 'http:') || url.username !== '' || url.password !== '') {
      throw failure('图片地址无效。');
    }
    if (host.desktop) return invoke_with_generation<ImportedAsset>('import_remote_image', { url: url.href });
    return fetchPicture(url.href);
  }

  // Linux form: the host's clipboard read gives PNG bytes. Its header is checked before
  // anything is decoded, so that a huge picture is refused without being unpacked.
  async function importClipboardPicture(): Promise<ImportedAsset> {
    const png = await host.readClipboardPng();
    const size = readPngSize(png);
    if (size === undefined || size.width * size.height > MAX_CLIPBOARD_PIXELS) throw new Error('Unusable clipboard picture');
    const picture = await host.decodeRgba(png);
    return invoke_with_generation<ImportedAsset>('import_rgba', picture.rgba, {
      headers: { 'x-width': String(picture.width), 'x-height': String(picture.height) },
    });
  }

  async function readClipboardPaste(): Promise<ImportedAsset | string> {
    if (host.desktop) {
      try {
        return await importClipboardPicture();
      } catch {
        // No picture, or one the core refused: the clipboard's text is the answer.
      }
    }
    return (await host.readClipboardText()) ?? '';
  }

  async function importPaths(paths: readonly string[]): Promise<ImportedAsset[]> {
    return invoke_with_generation<ImportedAsset[]>('import_files', { paths: [...paths] });
  }

  async function pickMediaFiles(): Promise<string[] | null> {
    const chosen = await host.openDialog({
      multiple: true,
      directory: false,
      filters: [{ name: translate(MEDIA_CHOOSER_FILTER.name), extensions: [...MEDIA_CHOOSER_FILTER.extensions] }],
    });
    if (chosen === null || chosen === undefined) return null;
    return Array.isArray(chosen) ? chosen : [chosen];
  }

  const previewDeps = { desktop: host.desktop, fetch: host.fetch, importRemoteImage };
  const fetchLinkPreview = (address: string) => fetchPreview(address, previewDeps);

  return { importFile, importPaths, pickMediaFiles, importRemoteImage, readClipboardPaste, fetchLinkPreview };
}

// The body in chunks; passing the picture limit cancels the rest of the stream.
async function readCapped(body: ReadableStream<Uint8Array>): Promise<Uint8Array<ArrayBuffer>[]> {
  const reader = body.getReader();
  const chunks: Uint8Array<ArrayBuffer>[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return chunks;
      total += value.byteLength;
      if (total > MAX_PICTURE_BYTES) {
        await reader.cancel().catch(() => undefined);
        throw failure(TOO_LARGE);
      }
      chunks.push(new Uint8Array(value));
    }
  } finally {
    reader.releaseLock();
  }
}

/** The operations as the editor's table offers them: each kept out of a workspace switch. */
export function guardedIntakeOperations(operations: IntakeOperations): IntakeOperations {
  return {
    importFile: (file) => run_guarded(() => operations.importFile(file)),
    importPaths: (paths) => run_guarded(() => operations.importPaths(paths)),
    pickMediaFiles: () => operations.pickMediaFiles(),
    importRemoteImage: (address) => run_guarded(() => operations.importRemoteImage(address)),
    readClipboardPaste: () => run_guarded(() => operations.readClipboardPaste()),
    fetchLinkPreview: (address) => run_guarded(() => operations.fetchLinkPreview(address)),
  };
}
