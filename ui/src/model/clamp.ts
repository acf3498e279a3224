// Save-time clamps: texts cut to the byte limits the native core enforces, so
// an edit can never produce a document that every later save would fail.
// Unchanged inputs come back as the very same objects (callers compare
// identities to learn whether a clamp applied).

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

function clampItemRemembered(item: CanvasItem): CanvasItem {
  let clamped = clampedForms.get(item);
  if (clamped === undefined) {
    clamped = clampItem(item);
    clampedForms.set(item, clamped);
  }
  return clamped;
}

export function clampProject(project: Project): Project {
  const items = mapKeepingIdentity(project.items, clampItemRemembered);
  const nameFits = fitsBytes(project.name, LIMITS.projectName);
  if (items === project.items && nameFits) return project;
  return {
    ...project,
    items,
    ...(nameFits ? {} : { name: truncateToBytes(project.name, LIMITS.projectName) }),
  };
}
