// What the item editor decides without the page: which fields an item shows, how a draft
// takes a text change, whether it differs from the item it started from, and what saving
// it hands back.

import { canonicalJson } from '../model/canonicalJson.ts';
import { normalizeRuns, runsOf, type RichTextValue } from '../model/richText.ts';
import { normalizeUrl } from '../model/links.ts';
import { truncateToUnits } from '../model/textLimits.ts';
import type { CanvasItem } from '../model/types.ts';

export const TITLE_MAX = 200;
export const PLAIN_TITLE_UNITS = 60;
export const STROKE_WIDTH = Object.freeze({ min: 1, max: 20, fallback: 2 });
export const FONT_SIZE = Object.freeze({ min: 8, max: 200, plain: 24, note: 15 });
export const DEFAULT_STROKE = '#526fe8';
export const DEFAULT_SHAPE_FILL = '#dce5ff';
export const URL_ERROR = '请输入有效的网址，例如 https://example.com';

export type Translate = (text: string) => string;

export type EditorField = 'title' | 'url' | 'richText' | 'content' | 'textColor' | 'stroke' | 'strokeWidth' | 'fill' | 'asset';

const PREVIEW_FIELDS = ['assetId', 'linkTitle', 'linkDescription', 'linkPreviewUrl'] as const;

export function isPlainText(item: CanvasItem): boolean {
  return item.type === 'text' && item.textStyle === 'plain';
}

function isMedia(item: CanvasItem): boolean {
  return item.type === 'image' || item.type === 'video' || item.type === 'audio';
}

function hasFillControl(item: CanvasItem): boolean {
  if (item.type === 'shape') return item.shape !== 'arrow' && item.shape !== 'path';
  return item.type === 'text' && !isPlainText(item);
}

/** The dialog's title text (a catalog key). */
export function editorTitleKey(item: CanvasItem, colorsOnly: boolean): string {
  if (colorsOnly) return '颜色与透明度';
  switch (item.type) {
    case 'link':
      return '网页参考';
    case 'shape':
      return item.shape === 'path' ? '画笔' : '图形';
    case 'text':
      return '文字';
    default:
      return '素材信息';
  }
}

/** The fields the dialog shows for an item, in their order. */
export function editorFields(item: CanvasItem, colorsOnly: boolean): EditorField[] {
  const fields: EditorField[] = [];
  const text = item.type === 'text';
  const shape = item.type === 'shape';
  if (!colorsOnly && !isPlainText(item)) fields.push('title');
  if (!colorsOnly && item.type === 'link') fields.push('url');
  if (!colorsOnly && text) fields.push('richText');
  if (!colorsOnly && (item.type === 'link' || isMedia(item))) fields.push('content');
  if (text) fields.push('textColor');
  if (shape) fields.push('stroke', 'strokeWidth');
  if (hasFillControl(item)) fields.push('fill');
  if (!colorsOnly && item.assetName !== undefined && item.assetName !== '') fields.push('asset');
  return fields;
}

/** The catalog key of the stroke colour's label. */
export function strokeLabelKey(item: CanvasItem): string {
  if (item.shape === 'arrow') return '箭头';
  return item.shape === 'path' ? '线条' : '边框';
}

export function editorFontSize(item: CanvasItem): number {
  return item.fontSize ?? (isPlainText(item) ? FONT_SIZE.plain : FONT_SIZE.note);
}

/** The draft after the rich text field reported a value; a plain text's title follows its text. */
export function withTextValue(draft: CanvasItem, value: RichTextValue, translate: Translate): CanvasItem {
  const next: CanvasItem = { ...draft, content: value.content, textRuns: [...value.textRuns] };
  if (isPlainText(draft)) next.title = truncateToUnits(value.content.trim(), PLAIN_TITLE_UNITS) || translate('文字');
  return next;
}

/** The draft with one colour and its opacity; an absent colour removes the key. */
export function withColor(
  draft: CanvasItem,
  colorKey: 'textColor' | 'stroke' | 'fill',
  opacityKey: 'textOpacity' | 'strokeOpacity' | 'fillOpacity',
  color: string | undefined,
  opacity: number,
): CanvasItem {
  const next: CanvasItem = { ...draft, [opacityKey]: opacity };
  if (color === undefined) delete next[colorKey];
  else next[colorKey] = color;
  return next;
}

// Equivalent runs (split differently, or absent against one plain run) are no change.
function comparable(item: CanvasItem): unknown {
  if (item.type !== 'text') return item;
  return { ...item, textRuns: normalizeRuns(runsOf(item)) };
}

export function draftChanged(draft: CanvasItem, original: CanvasItem): boolean {
  return canonicalJson(comparable(draft)) !== canonicalJson(comparable(original));
}

function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return '';
  }
}

export type SubmitOutcome = { readonly ok: true; readonly item: CanvasItem } | { readonly ok: false; readonly error: string };

/** What saving the draft hands to the owner, or the error that keeps the dialog open. */
export function submitDraft(draft: CanvasItem, startedUrl: string | undefined, translate: Translate): SubmitOutcome {
  const next: CanvasItem = { ...draft, title: draft.title.trim() };
  if (draft.type === 'link') {
    const url = normalizeUrl(draft.url ?? '');
    if (url === undefined) return { ok: false, error: translate(URL_ERROR) };
    next.url = url;
    if (next.title === '') next.title = hostOf(url);
    const started = startedUrl === undefined ? undefined : (normalizeUrl(startedUrl) ?? startedUrl);
    // A new address needs a new preview; the old picture and texts belong to the old page.
    if (url !== started) for (const key of PREVIEW_FIELDS) delete next[key];
  } else if (next.title === '') {
    next.title = translate('文字笔记');
  }
  return { ok: true, item: next };
}
