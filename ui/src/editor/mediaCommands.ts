// The commands that bring content in or send it out: importing media files,
// collecting dropped content, pasting, copying and saving originals. Each
// captures its target canvas when it starts and adds to that canvas, whatever
// is open when it finishes.

import { combine_error_messages, error_text } from '../frame/i18n/errors.ts';
import { is_known_message, translate } from '../frame/i18n/translate.ts';
import type { DropContent } from '../intake/drop.ts';
import { createLinkItem, createTextNote } from '../model/canvasFactory.ts';
import { pastePlacement } from '../model/duplicate.ts';
import type { Point } from '../model/geometry.ts';
import { normalizeUrl } from '../model/links.ts';
import { createMediaItems, mimeOf, type ImportedAsset } from '../model/mediaItems.ts';
import { truncateToUnits } from '../model/textLimits.ts';
import type { CanvasItem } from '../model/types.ts';
import { CanvasCommands } from './canvasCommands.ts';
import { errorMessage, findCanvas } from './commandContext.ts';

export const BROWSER_MEDIA_ACCEPT =
  'image/png,image/jpeg,image/webp,image/gif,image/avif,image/bmp,video/mp4,video/webm,video/quicktime,.m4v,.ogv,.mp3,.wav,.m4a,.aac,.ogg,.oga,.flac,.opus';

export const DROP_LIMIT = 50;
const DROP_GRID = { columns: 3, stepX: 390, stepY: 340 } as const;
const TITLE_UNITS = 200;
const NAME_SEPARATOR = '、';
// 64 MiB in base64 and room for the data URL's head.
const MAX_COLLECTOR_DATA_URL = Math.ceil((64 * 1024 * 1024 * 4) / 3) + 200;

export type { DropContent };

/** What a browser paste event carries. */
export interface PastedData {
  readonly html?: string;
  readonly files: readonly File[];
  readonly text?: string;
}

function optionalText(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// The board hands over whatever the drop reader gave; anything else is skipped.
export function asDropContent(value: unknown): DropContent | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const entry = value as Record<string, unknown>;
  if (entry.kind === 'text' && typeof entry.text === 'string') return { kind: 'text', text: entry.text };
  if ((entry.kind === 'link' || entry.kind === 'image') && typeof entry.url === 'string') {
    const title = optionalText(entry.title);
    const sourceUrl = optionalText(entry.sourceUrl);
    return entry.kind === 'link'
      ? { kind: 'link', url: entry.url, ...(title === undefined ? {} : { title }) }
      : { kind: 'image', url: entry.url, ...(title === undefined ? {} : { title }), ...(sourceUrl === undefined ? {} : { sourceUrl }) };
  }
  return undefined;
}

function isWebAddress(text: string | undefined): text is string {
  if (text === undefined) return false;
  try {
    const { protocol } = new URL(text);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

function droppedTitle(title: string | undefined): string | undefined {
  const trimmed = truncateToUnits(title?.trim() ?? '', TITLE_UNITS);
  return trimmed === '' ? undefined : trimmed;
}

function withTitle(item: CanvasItem, title: string | undefined): CanvasItem {
  return title === undefined ? item : { ...item, title };
}

function gridPoint(origin: Point, index: number): Point {
  return {
    x: origin.x + (index % DROP_GRID.columns) * DROP_GRID.stepX,
    y: origin.y + Math.floor(index / DROP_GRID.columns) * DROP_GRID.stepY,
  };
}

/** Saving originals is offered only when every selected item is stored media. */
export function canDownloadOriginals(items: readonly CanvasItem[]): boolean {
  return items.length > 0 && items.every((item) => (item.type === 'image' || item.type === 'video' || item.type === 'audio') && !!item.assetId);
}

export class MediaCommands extends CanvasCommands {
  #drops: Promise<void> = Promise.resolve();
  #copying = false;

  /** Resolves when every queued drop has been collected. */
  waitForDrops = (): Promise<void> => this.#drops;

  private async mediaItems(assets: readonly ImportedAsset[], origin: Point): Promise<CanvasItem[]> {
    return createMediaItems(assets, origin, this.context.loadPictureRatio, this.context.env);
  }

  // ---- import -------------------------------------------------------------------------------

  importMedia = async (files?: readonly File[], point?: Point): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const origin = point ?? this.context.defaultPoint();
    if (files !== undefined && files.length > 0) {
      await this.importWith(projectId, origin, point === undefined, () => this.importFiles(files));
    } else if (!this.context.isDesktop) {
      const chosen = await this.context.chooseBrowserFiles(BROWSER_MEDIA_ACCEPT);
      if (chosen.length > 0) await this.importWith(projectId, origin, point === undefined, () => this.importFiles(chosen));
    } else {
      const paths = await this.pickPaths();
      if (paths === null) return;
      await this.importPathsWith(projectId, origin, paths, point === undefined);
    }
  };

  /** Desktop: files dropped from another program, queued with the other drops. */
  importDroppedPaths = (paths: readonly string[], point: Point): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null || paths.length === 0) return this.#drops;
    this.#drops = this.#drops.then(() => this.importPathsWith(projectId, point, paths, false));
    return this.#drops;
  };

  private importPathsWith(projectId: string, origin: Point, paths: readonly string[], atDefaultPoint: boolean): Promise<void> {
    return this.importWith(projectId, origin, atDefaultPoint, async () => ({ assets: await this.context.operations.importPaths(paths), failures: [] }));
  }

  // The desktop chooser; null when cancelled or when it failed (the failure is shown).
  private async pickPaths(): Promise<string[] | null> {
    try {
      const paths = await this.context.operations.pickMediaFiles();
      return paths !== null && paths.length > 0 ? paths : null;
    } catch (error) {
      this.context.showMessage(errorMessage(error, '部分文件未能导入，请重试。'));
      return null;
    }
  }

  // One by one, so that one bad file does not lose the others.
  private async importFiles(files: readonly File[]): Promise<{ assets: ImportedAsset[]; failures: unknown[] }> {
    const assets: ImportedAsset[] = [];
    const failures: unknown[] = [];
    for (const file of files) {
      try {
        assets.push(await this.context.operations.importFile(file));
      } catch (error) {
        failures.push(error);
      }
    }
    return { assets, failures };
  }

  private async importWith(
    projectId: string,
    origin: Point,
    atDefaultPoint: boolean,
    importAll: () => Promise<{ assets: ImportedAsset[]; failures: unknown[] }>,
  ): Promise<void> {
    const end = this.context.media.begin(translate('正在导入素材…'));
    try {
      const { assets, failures } = await importAll();
      let added = 0;
      if (assets.length > 0) {
        const items = await this.mediaItems(assets, origin);
        if (atDefaultPoint) this.addAtDefaultPoint(items, projectId, true);
        else this.addItems(items, projectId);
        added = items.length;
      }
      this.context.closeImportDialog();
      if (failures.length > 0) {
        const combined = combine_error_messages(failures, '部分文件未能导入，请重试。');
        const message = added > 0 ? `${translate('已收集 {v0} 个素材', { v0: added })}\n${combined.message}` : combined.message;
        this.context.showMessage({ message, error: true, ...(combined.detail === undefined ? {} : { detail: combined.detail }) });
      } else if (added > 0) {
        this.context.showMessage({ message: translate('已收集 {v0} 个素材', { v0: added }) });
      }
    } catch (error) {
      this.context.showMessage(errorMessage(error, '部分文件未能导入，请重试。'));
    } finally {
      end();
    }
  }

  // ---- dropped content ----------------------------------------------------------------------

  /** The board's `onDropContent`: drops are collected strictly one after another. */
  collectDropped = (content: readonly unknown[], point: Point): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return this.#drops;
    const end = this.context.media.begin(translate('正在收集素材…'));
    this.#drops = this.#drops
      .then(() => this.collectOne(projectId, content, point))
      .catch((error: unknown) => this.context.showMessage(errorMessage(error)))
      .finally(end);
    return this.#drops;
  };

  private async collectOne(projectId: string, content: readonly unknown[], point: Point): Promise<void> {
    const entries = content.map(asDropContent).filter((entry): entry is DropContent => entry !== undefined);
    const items: CanvasItem[] = [];
    const errors: string[] = [];
    for (const [index, entry] of entries.slice(0, DROP_LIMIT).entries()) {
      const at = gridPoint(point, index);
      if (entry.kind === 'text') items.push(createTextNote(entry.text, at, this.context.env));
      else if (entry.kind === 'link') items.push(withTitle(createLinkItem(entry.url, at, this.context.env), droppedTitle(entry.title)));
      else {
        const picture = await this.collectPicture(entry, at);
        if (picture.item !== undefined) items.push(picture.item);
        if (picture.error !== undefined) errors.push(picture.error);
      }
    }
    if (entries.length > DROP_LIMIT) errors.push(translate('一次最多收集 50 项，剩余内容请分批拖入。'));
    if (items.length > 0 && findCanvas(this.context.workspace(), projectId) !== undefined) this.addItems(items, projectId);
    if (errors.length > 0) this.context.showMessage({ message: errors.join('\n'), error: true });
  }

  private async collectPicture(entry: Extract<DropContent, { kind: 'image' }>, at: Point): Promise<{ item?: CanvasItem; error?: string }> {
    const title = droppedTitle(entry.title);
    try {
      const asset = await this.context.operations.importRemoteImage(entry.url);
      const [media] = await this.mediaItems([asset], at);
      let item = withTitle(media!, title);
      if (isWebAddress(entry.url)) item = { ...item, url: isWebAddress(entry.sourceUrl) ? entry.sourceUrl : entry.url };
      return { item };
    } catch (failure) {
      const text = error_text(failure);
      const v0 = text !== '' && is_known_message(text) ? text : '';
      const address = isWebAddress(entry.sourceUrl) ? entry.sourceUrl : isWebAddress(entry.url) ? entry.url : undefined;
      if (address === undefined) return { error: translate('图片未能导入。{v0}', { v0 }) };
      return {
        item: withTitle(createLinkItem(address, at, this.context.env), title),
        error: translate('图片未能下载，已保留链接。{v0}', { v0 }),
      };
    }
  }

  // ---- the collector window's drops ----------------------------------------------------------

  /**
   * A drop the collector window read. `refusal` names why the main view cannot take content
   * now (a switch or an install running), `scope` the open workspace. Fails with the sentence the
   * collector shows; on success the items are on the canvas and saved.
   */
  collectFromCollector = async (content: readonly unknown[], scope: () => string, refusal: () => string | undefined): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    const { media } = this.context;
    const refused = refusal();
    if (projectId === null || refused !== undefined || media.pending > 0 || media.busy !== undefined) {
      throw new Error(translate(refused ?? '请等待画布准备就绪后再拖入素材。'));
    }
    if (this.context.editsBlocked()) throw new Error(translate('请先打开一张云画布，再拖入素材。'));
    const origin = this.context.defaultPoint();
    const scopeAtStart = scope();
    const end = media.begin(translate('正在导入素材…'));
    try {
      if (content.length === 0) throw new Error(translate('支持图片、视频、音频文件，以及网页链接和文字。'));
      const sameScope = () => {
        if (scope() !== scopeAtStart || findCanvas(this.context.workspace(), projectId) === undefined) {
          throw new Error(translate('画布已切换，请重新拖入素材。'));
        }
      };
      // Files the host named go in one import, as the board's own file drops do.
      const paths = content.flatMap((entry) => {
        const record = entry as Record<string, unknown> | null;
        return record?.kind === 'file' && typeof record.path === 'string' ? [record.path] : [];
      });
      sameScope();
      const byPath = paths.length > 0 ? await this.context.operations.importPaths(paths) : [];
      if (byPath.length !== paths.length) throw new Error(translate('文件读取失败：{v0}', { v0: '' }));
      const isPath = (entry: unknown) => {
        const record = entry as Record<string, unknown> | null;
        return record?.kind === 'file' && typeof record.path === 'string';
      };
      // Their items are made together: each waits for its picture's proportions.
      const pathIndexes = content.flatMap((entry, index) => (isPath(entry) ? [index] : []));
      const pathItems = await Promise.all(
        byPath.map(async (asset, k) => (await this.mediaItems([asset], gridPoint(origin, pathIndexes[k]!)))[0]),
      );
      const items: CanvasItem[] = [];
      let nextPath = 0;
      for (const [index, entry] of content.entries()) {
        sameScope();
        const item = isPath(entry) ? pathItems[nextPath++] : await this.collectorItem(entry, gridPoint(origin, index));
        if (item !== undefined) items.push(item);
      }
      sameScope();
      this.addItems(items, projectId);
      await this.context.flush();
      this.context.showMessage({ message: translate('已加入画布') });
    } finally {
      end();
    }
  };

  private async collectorItem(value: unknown, at: Point): Promise<CanvasItem | undefined> {
    const record = typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : {};
    if (record.kind === 'file') return this.collectorFile(record, at);
    const entry = asDropContent(value);
    if (entry === undefined) return undefined;
    if (entry.kind === 'text') return createTextNote(entry.text, at, this.context.env);
    if (entry.kind === 'link') return withTitle(createLinkItem(entry.url, at, this.context.env), droppedTitle(entry.title));
    const asset = await this.context.operations.importRemoteImage(entry.url);
    const [media] = await this.mediaItems([asset], at);
    let item = withTitle(media!, droppedTitle(entry.title));
    if (isWebAddress(entry.url)) item = { ...item, url: isWebAddress(entry.sourceUrl) ? entry.sourceUrl : entry.url };
    return item;
  }

  private async collectorFile(record: Record<string, unknown>, at: Point): Promise<CanvasItem | undefined> {
    const name = typeof record.name === 'string' ? record.name : '';
    const readFailed = () => new Error(translate('文件读取失败：{v0}', { v0: name }));
    let asset: ImportedAsset | undefined;
    {
      const type = mimeOf(name);
      const dataUrl = typeof record.dataUrl === 'string' ? record.dataUrl : '';
      const comma = dataUrl.indexOf(',');
      if (type === undefined || comma < 0 || comma === dataUrl.length - 1 || dataUrl.length > MAX_COLLECTOR_DATA_URL) throw readFailed();
      let bytes: Uint8Array<ArrayBuffer>;
      try {
        const binary = atob(dataUrl.slice(comma + 1));
        bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
      } catch {
        throw readFailed();
      }
      asset = await this.context.operations.importFile(new File([bytes], name, { type }));
    }
    if (asset === undefined) throw readFailed();
    const [item] = await this.mediaItems([asset], at);
    return item;
  }

  // ---- paste --------------------------------------------------------------------------------

  /** An address becomes a link, any other non-blank text a note. */
  pasteText = (text: string): void => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const at = this.context.defaultPoint();
    const address = normalizeUrl(text);
    if (address !== undefined) this.addAtDefaultPoint([createLinkItem(address, at, this.context.env)], projectId);
    else if (text.trim() !== '') this.addAtDefaultPoint([createTextNote(text, at, this.context.env)], projectId);
  };

  /** The desktop paste shortcut and the menus' paste: the system clipboard. */
  pasteFromClipboard = async (): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    const at = this.context.defaultPoint();
    const end = this.context.media.begin();
    const { operations } = this.context;
    try {
      const own = await operations.readClipboardSelection();
      if (own?.kind === 'items') {
        this.addAtDefaultPoint(pastePlacement(own.items, at, this.context.env), projectId);
        return;
      }
      if (own?.kind === 'files') {
        const items = await this.mediaItems(own.assets, at);
        this.addAtDefaultPoint(items, projectId, true);
        if (own.skipped > 0) {
          this.context.showMessage({ message: translate('已收集 {added} 个素材，跳过 {skipped} 个无法导入的文件。', { added: items.length, skipped: own.skipped }) });
        }
        return;
      }
      const plain = await operations.readClipboardPaste();
      if (typeof plain === 'string') this.pasteText(plain);
      else this.addAtDefaultPoint(await this.mediaItems([plain], at), projectId);
    } catch (error) {
      this.context.showMessage(errorMessage(error, '无法读取剪贴板。可以将图片、视频或音频文件直接拖入画布。'));
    } finally {
      end();
    }
  };

  /** The browser edition's paste event, read directly. */
  pasteEvent = async (data: PastedData): Promise<void> => {
    const projectId = this.context.activeCanvasId();
    if (projectId === null) return;
    if (data.html) {
      let own: CanvasItem[] | undefined;
      try {
        own = await this.context.operations.itemsFromOwnHtml(data.html);
      } catch {
        own = undefined;
      }
      if (own !== undefined && own.length > 0) {
        this.addAtDefaultPoint(pastePlacement(own, this.context.defaultPoint(), this.context.env), projectId);
        return;
      }
    }
    if (data.files.length > 0) {
      await this.importMedia(data.files);
      return;
    }
    if (data.text !== undefined) this.pasteText(data.text);
  };

  // ---- copy and originals -------------------------------------------------------------------

  copySelection = async (): Promise<void> => {
    const project = this.activeCanvas();
    if (project === undefined || this.#copying) return;
    const selected = this.selectedItems(project);
    if (selected.length === 0) return;
    this.#copying = true;
    const end = this.context.media.begin();
    try {
      await this.context.operations.copySelection(selected, project);
      this.context.showMessage({ message: translate('已复制到剪贴板') });
    } catch (error) {
      this.context.showMessage(errorMessage(error, '复制失败，请重试。'));
    } finally {
      this.#copying = false;
      end();
    }
  };

  downloadOriginals = async (): Promise<void> => {
    const project = this.activeCanvas();
    if (project === undefined) return;
    const selected = this.selectedItems(project);
    if (!canDownloadOriginals(selected)) return;
    try {
      if (selected.length === 1) await this.downloadOne(selected[0]!);
      else await this.downloadSeveral(selected);
    } catch (error) {
      this.context.showMessage(errorMessage(error, '下载失败，请重试。'));
    }
  };

  private async downloadOne(item: CanvasItem): Promise<void> {
    const saved = await this.context.operations.exportOneOriginal(item);
    if (saved && this.context.isDesktop) {
      this.context.showMessage({ message: translate(item.type === 'image' ? '已保存原图' : '已保存原文件') });
    }
  }

  private async downloadSeveral(items: readonly CanvasItem[]): Promise<void> {
    const result = await this.context.operations.exportOriginalsToFolder(items);
    if (result === undefined) return;
    const lines = [translate(this.context.isDesktop ? '已保存 {v0} 个原文件。' : '已开始下载 {v0} 个原文件。', { v0: result.saved })];
    if (result.missing.length > 0) {
      lines.push(translate('{v0} 个还没有下载到这台设备，没有保存：{v1}', { v0: result.missing.length, v1: result.missing.join(NAME_SEPARATOR) }));
    }
    if (result.failed.length > 0) {
      lines.push(translate('{v0} 个没能保存：{v1}', { v0: result.failed.length, v1: result.failed.join(NAME_SEPARATOR) }));
    }
    const error = result.missing.length > 0 || result.failed.length > 0;
    this.context.showMessage({ message: lines.join('\n'), ...(error ? { error } : {}) });
  }
}
