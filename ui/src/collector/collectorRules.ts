// The collector's fixed sizes and timings, its width rules, and the reading of a drop into the
// record the main window imports. Pure, so the view and the tests share them.

import { translate } from '../frame/i18n/translate.ts';
import { readDataTransfer, type DropContent } from '../intake/drop.ts';
import { mediaKindOf, mimeOf } from '../model/mediaItems.ts';

export const COLLECTOR_SIZE = Object.freeze({ closed: 42, maxButton: 200, overshoot: 10, margin: 3, labelChrome: 58 });
export const COLLECTOR_WINDOW = COLLECTOR_SIZE.maxButton + COLLECTOR_SIZE.overshoot + 2 * COLLECTOR_SIZE.margin;
export const MOTION = Object.freeze({
  expandMs: 260,
  expandEase: 'cubic-bezier(.34,1.4,.64,1)',
  collapseMs: 190,
  collapseEase: 'cubic-bezier(.25,.8,.35,1)',
  labelDelayMs: 70,
  labelInMs: 180,
  labelOutMs: 110,
  labelShiftPx: 6,
  colorMs: 180,
  pulseMs: 380,
  shakeMs: 380,
});
export const COLLAPSE_HOLD_MS = MOTION.labelOutMs + MOTION.collapseMs;
export const SETTLE_MS =
  Math.max(MOTION.expandMs, MOTION.labelDelayMs + MOTION.labelInMs, COLLAPSE_HOLD_MS, MOTION.pulseMs, MOTION.shakeMs) + 40;

export const MAX_DROP_ITEMS = 50;
export const MAX_DROP_BYTES = 64 * 1024 * 1024;
export const POINTER_GRACE_MS = 220;
export const STATUS_CLEAR_MS = 4000;
export const CLICK_SLOP_PX = 5;
export const DOUBLE_CLICK_MS = 1000;
// How long a drop waits for the main window's first status before it gives up.
export const MAIN_ANSWER_MS = 5000;

export const TEXT = Object.freeze({
  tooMany: '一次最多收集 50 项，剩余内容请分批拖入。',
  unsupported: '支持图片、视频、音频文件，以及网页链接和文字。',
  tooLarge: '每次拖入的文件合计不能超过 64 MB；较大文件请在主窗口导入。',
  readFailed: '文件读取失败：{v0}',
  notReady: '请等待画布准备就绪后再拖入素材。',
  busy: '正在添加…',
  done: '已加入画布',
});

export function collectorButtonWidth(labelWidth: number | null): number {
  if (labelWidth === null || !Number.isFinite(labelWidth)) return COLLECTOR_SIZE.maxButton;
  return Math.min(COLLECTOR_SIZE.maxButton, Math.max(COLLECTOR_SIZE.closed, Math.ceil(labelWidth) + 1 + COLLECTOR_SIZE.labelChrome));
}

export function collectorOpenWidth(buttonWidth: number): number {
  return Math.min(COLLECTOR_WINDOW, buttonWidth + COLLECTOR_SIZE.overshoot + 2 * COLLECTOR_SIZE.margin);
}

export type CollectorStatus = { readonly phase: 'busy' | 'done' | 'error'; readonly message: string };

export function parseCollectorStatus(payload: unknown): CollectorStatus | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { phase, message } = payload as Record<string, unknown>;
  if ((phase !== 'busy' && phase !== 'done' && phase !== 'error') || typeof message !== 'string') return undefined;
  return { phase, message };
}

export type CollectorEntry =
  | DropContent
  | { readonly kind: 'file'; readonly dataUrl: string; readonly name: string }
  | { readonly kind: 'file'; readonly path: string; readonly name: string };

export interface CollectorDropRecord {
  readonly content: readonly CollectorEntry[];
}

// Both rules of the media tables: a kind by name and a stored type.
function isMediaName(name: string): boolean {
  return mediaKindOf(name) !== undefined && mimeOf(name) !== undefined;
}

interface SizedFile {
  readonly name: string;
  readonly size: number;
}

// The limits every file drop passes before anything is read; the first broken one answers.
function checkFiles(files: readonly SizedFile[]): void {
  if (files.length > MAX_DROP_ITEMS) throw new Error(translate(TEXT.tooMany));
  if (files.some((file) => !isMediaName(file.name))) throw new Error(translate(TEXT.unsupported));
  const total = files.reduce((sum, file) => sum + file.size, 0);
  if (total > MAX_DROP_BYTES) throw new Error(translate(TEXT.tooLarge));
}

function readAsDataUrl(file: File): Promise<string> {
  const type = mimeOf(file.name) ?? file.type;
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => reject(new Error(translate(TEXT.readFailed, { v0: reader.error?.message || file.name })));
    reader.readAsDataURL(type === file.type ? file : new File([file], file.name, { type }));
  });
}

export async function readCollectorDrop(data: DataTransfer): Promise<CollectorDropRecord> {
  const files = Array.from(data.files ?? []);
  if (files.length === 0) {
    const entries = readDataTransfer(data);
    if (entries.length === 0) throw new Error(translate(TEXT.unsupported));
    if (entries.length > MAX_DROP_ITEMS) throw new Error(translate(TEXT.tooMany));
    return { content: entries };
  }
  checkFiles(files);
  const content: CollectorEntry[] = [];
  for (const file of files) content.push({ kind: 'file', dataUrl: await readAsDataUrl(file), name: file.name });
  return { content };
}

// Files the window host took from another program's drag (the page sees none of them).
export interface HostDraggedFile {
  readonly name: string;
  readonly size: number;
  readonly path: string;
}

export interface HostFileDrag {
  readonly phase: 'over' | 'leave' | 'drop';
  readonly files: readonly HostDraggedFile[];
}

export function parseHostFileDrag(payload: unknown): HostFileDrag | undefined {
  if (typeof payload !== 'object' || payload === null) return undefined;
  const { phase, files } = payload as Record<string, unknown>;
  if (phase !== 'over' && phase !== 'leave' && phase !== 'drop') return undefined;
  if (!Array.isArray(files)) return undefined;
  const parsed: HostDraggedFile[] = [];
  for (const file of files as unknown[]) {
    if (typeof file !== 'object' || file === null) return undefined;
    const { name, size, path } = file as Record<string, unknown>;
    if (typeof name !== 'string' || typeof path !== 'string' || !path.startsWith('/')) return undefined;
    if (typeof size !== 'number' || !Number.isFinite(size) || size < 0) return undefined;
    parsed.push({ name, size, path });
  }
  return { phase, files: parsed };
}

export function readHostFileDrop(files: readonly HostDraggedFile[]): CollectorDropRecord {
  if (files.length === 0) throw new Error(translate(TEXT.unsupported));
  checkFiles(files);
  return { content: files.map((file) => ({ kind: 'file', path: file.path, name: file.name })) };
}
