// Save-time clamps: texts cut to the byte limits the native core enforces, so
// an edit can never produce a document that every later save would fail.
// Unchanged inputs come back as the very same objects (callers compare
// identities to learn whether a clamp applied).

import { itemFormatVersion } from './formatVersion.ts';
import { fitsBytes, LIMITS, truncateRuns, truncateToBytes } from './textLimits.ts';
import type { CanvasItem, Project } from './types.ts';

const METADATA_CUT = ['linkTitle', 'linkDescription', 'assetName'] as const;

export function clampItem(item: CanvasItem): CanvasItem {
  let next = item;
  const edit = (): CanvasItem => {
    if (next === item) next = { ...item };
    return next;
  };

  if (item.type === 'link' && typeof item.url === 'string' && !fitsBytes(item.url, LIMITS.url)) {
    const note = edit();
    const oldContent = typeof item.content === 'string' ? item.content : '';
    note.content = [oldContent, item.url].filter((text) => text.length > 0).join('\n');
    note.type = 'text';
    delete note.url;
    delete note.linkTitle;
    delete note.linkDescription;
    delete note.linkPreviewUrl;
    delete note.assetId;
    delete note.textRuns;
  }

  const content = next.content;
  if (typeof content === 'string' && !fitsBytes(content, LIMITS.content)) {
    const cut = edit();
    if (Array.isArray(cut.textRuns)) {
      const runs = truncateRuns(cut.textRuns, LIMITS.content);
      cut.textRuns = [...runs];
      cut.content = runs.map((run) => run.text).join('');
    } else {
      cut.content = truncateToBytes(content, LIMITS.content);
    }
  }

  if (typeof next.title === 'string' && !fitsBytes(next.title, LIMITS.title)) {
    edit().title = truncateToBytes(next.title, LIMITS.title);
  }

  for (const key of METADATA_CUT) {
    const text = next[key];
    if (typeof text === 'string' && !fitsBytes(text, LIMITS.metadata)) {
      edit()[key] = truncateToBytes(text, LIMITS.metadata);
    }
  }
  // A cut address would point somewhere else: drop it instead.
  if (typeof next.linkPreviewUrl === 'string' && !fitsBytes(next.linkPreviewUrl, LIMITS.metadata)) {
    delete edit().linkPreviewUrl;
  }
  return next;
}

// Maps a list, returning the list itself when every element maps to itself.
export function mapKeepingIdentity<T>(list: T[], map: (element: T) => T): T[] {
  let copy: T[] | null = null;
  for (let index = 0; index < list.length; index++) {
    const element = list[index] as T;
    const mapped = map(element);
    if (mapped !== element) {
      copy ??= list.slice();
      copy[index] = mapped;
    }
  }
  return copy ?? list;
}

// Items are never changed in place (a change makes a new object), so an item's clamped form
// holds for as long as the object lives: a save after a change to one item clamps only it.
const clampedForms = new WeakMap<CanvasItem, CanvasItem>();

export function clampItemRemembered(item: CanvasItem): CanvasItem {
  let clamped = clampedForms.get(item);
  if (clamped === undefined) {
    clamped = clampItem(item);
    clampedForms.set(item, clamped);
  }
  return clamped;
}

export function clampProject(project: Project): Project {
  return withClampedItems(project, mapKeepingIdentity(project.items, clampItemRemembered));
}

/** A canvas's clamped items, with how many of them need format versions 4 and 3. */
export interface ClampedItems {
  readonly items: CanvasItem[];
  readonly paths: number;
  readonly audio: number;
}

const NO_COUNTS = { paths: 0, audio: 0 };
const PATH_COUNTS = { paths: 1, audio: 0 };
const AUDIO_COUNTS = { paths: 0, audio: 1 };
const COUNTS_OF_VERSION = { 2: NO_COUNTS, 3: AUDIO_COUNTS, 4: PATH_COUNTS } as const;

function versionCounts(item: unknown): { paths: number; audio: number } {
  return COUNTS_OF_VERSION[itemFormatVersion(item)];
}

/**
 * The items clamped, against the same canvas's clamped items of an earlier call. What stands
 * at its place in that list is its own clamped form (lists and items are never changed in
 * place), so a drag step on a large canvas costs one pass of identity comparisons and a clamp
 * of the moved item, where a lookup per item costs more than the frame can spare.
 */
export function clampItemsAgainst(items: CanvasItem[], before: ClampedItems | undefined): ClampedItems {
  // A document that is no valid one yet (it is checked later) may have no list here.
  if (!Array.isArray(items)) return { items, paths: 0, audio: 0 };
  const known = before?.items ?? [];
  let paths = before?.paths ?? 0;
  let audio = before?.audio ?? 0;
  let copy: CanvasItem[] | null = null;
  for (let index = 0; index < items.length; index++) {
    const item = items[index] as CanvasItem;
    if (index < known.length) {
      const old = known[index];
      if (item === old) continue;
      const gone = versionCounts(old);
      paths -= gone.paths;
      audio -= gone.audio;
    }
    const clamped = clampItemRemembered(item);
    if (clamped !== item) {
      copy ??= items.slice();
      copy[index] = clamped;
    }
    const added = versionCounts(clamped);
    paths += added.paths;
    audio += added.audio;
  }
  for (let index = items.length; index < known.length; index++) {
    const gone = versionCounts(known[index]);
    paths -= gone.paths;
    audio -= gone.audio;
  }
  return { items: copy ?? items, paths, audio };
}

/** The canvas with its clamped items and a name that fits; the canvas itself when both are. */
export function withClampedItems(project: Project, items: CanvasItem[]): Project {
  const nameFits = fitsBytes(project.name, LIMITS.projectName);
  if (items === project.items && nameFits) return project;
  return {
    ...project,
    items,
    ...(nameFits ? {} : { name: truncateToBytes(project.name, LIMITS.projectName) }),
  };
}
