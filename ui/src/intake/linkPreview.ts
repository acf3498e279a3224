// Merging a fetched page preview into a link item without overwriting what the
// user typed. The fetch itself lives with the page reader; these stay pure.

import type { CanvasItem } from '../model/types.ts';

export interface LinkPreview {
  readonly title: string;
  readonly description: string;
  readonly image?: string;
  readonly assetId?: string;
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
