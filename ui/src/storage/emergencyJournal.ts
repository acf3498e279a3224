// The emergency copy of unsaved work in localStorage: one entry per workspace scope. Its
// text is written while the user edits, so building it must not cost a full serialisation
// of a large workspace each time: the JSON text of every item, item list and canvas is
// kept per object and reused as long as the object is the same (documents are never
// changed in place; an edit makes new objects along its path).

import { clampItem, clampProject } from '../model/clamp';
import { parseWorkspace } from '../model/document';
import type { CanvasItem, Project, SchemaVersion, Workspace } from '../model/types';

export const EMERGENCY_JOURNAL_BASE_KEY = 'brolt-emergency-v1';

// localStorage's shape.
export interface JournalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export function emergencyJournalKey(scopeKey: string): string {
  return scopeKey === 'local' ? EMERGENCY_JOURNAL_BASE_KEY : `${EMERGENCY_JOURNAL_BASE_KEY}:${scopeKey}`;
}

// An item's JSON text, kept per item object.
const itemTexts = new WeakMap<object, string>();

type Fields = Record<string, unknown>;

function isPlainRecord(value: unknown): value is Fields {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  return typeof (value as Fields).toJSON !== 'function';
}

// An object's members in JSON.stringify's order (its own enumerable keys), with the texts of
// the named members supplied by `member`.
function recordText(record: Fields, member: (key: string, value: unknown) => string | undefined): string {
  let text = '';
  for (const key of Object.keys(record)) {
    const value = member(key, record[key]);
    if (value === undefined) continue;
    text += `${text === '' ? '{' : ','}${JSON.stringify(key)}:${value}`;
  }
  return text === '' ? '{}' : `${text}}`;
}

// Items are handled in runs of this many: a run whose items are the very objects of the
// same run in the previous write keeps its text, fit and format version, so a write after a
// one-item edit touches one run instead of every item (a per-item cache lookup alone costs
// as much as JSON.stringify of the whole canvas in the desktop engine).
const RUN_LENGTH = 256;

interface ItemRun {
  text: string; // the run's fitted items as JSON, joined by commas
  fittedAsIs: boolean; // the clamps left every item of the run as it was
  version: SchemaVersion; // what the run's items need of the canvas format
}

interface CanvasRuns {
  items: readonly unknown[];
  runs: ItemRun[];
}

// By canvas id, as of the last write; canvases that left the document leave the map with it.
let canvasRuns = new Map<unknown, CanvasRuns>();

// normalizeForSave's item clamp, remembering the items it left as they were.
const fittedItems = new WeakSet<object>();

function fitItem(item: CanvasItem): CanvasItem {
  if (fittedItems.has(item)) return item;
  const fitted = clampItem(item);
  if (fitted === item) fittedItems.add(item);
  return fitted;
}

function itemVersion(item: unknown): SchemaVersion {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) return 2;
  const fields = item as Fields;
  if (fields.type === 'shape' && fields.shape === 'path') return 4;
  return fields.type === 'audio' ? 3 : 2;
}

function itemText(item: unknown): string {
  const cacheable = typeof item === 'object' && item !== null;
  let text = cacheable ? itemTexts.get(item) : undefined;
  if (text === undefined) {
    // An item's own toJSON, if it had one, is honoured by JSON.stringify itself.
    text = JSON.stringify(item) ?? 'null';
    if (cacheable) itemTexts.set(item, text);
  }
  return text;
}

function buildRun(items: readonly unknown[], start: number, end: number): ItemRun {
  let text = '';
  let fittedAsIs = true;
  let version: SchemaVersion = 2;
  for (let index = start; index < end; index++) {
    const item = items[index];
    const fitted = isPlainRecord(item) ? fitItem(item as unknown as CanvasItem) : item;
    if (fitted !== item) fittedAsIs = false;
    const needs = itemVersion(fitted);
    if (needs > version) version = needs;
    if (index > start) text += ',';
    text += itemText(fitted);
  }
  return { text, fittedAsIs, version };
}

function sameRun(items: readonly unknown[], previous: readonly unknown[], start: number, end: number): boolean {
  if (Math.min(previous.length, end) !== end) return false;
  for (let index = start; index < end; index++) if (items[index] !== previous[index]) return false;
  return true;
}

interface FittedItems {
  text: string;
  fittedAsIs: boolean;
  version: SchemaVersion;
}

function fittedItemsOf(id: unknown, items: readonly unknown[], seen: Map<unknown, CanvasRuns>): FittedItems {
  const previous = canvasRuns.get(id);
  const runs: ItemRun[] = [];
  let text = '[';
  let fittedAsIs = true;
  let version: SchemaVersion = 2;
  for (let start = 0, run = 0; start < items.length; start += RUN_LENGTH, run++) {
    const end = Math.min(items.length, start + RUN_LENGTH);
    const kept = previous?.runs[run];
    const current = kept && sameRun(items, previous.items, start, end) ? kept : buildRun(items, start, end);
    runs.push(current);
    if (run > 0) text += ',';
    text += current.text;
    fittedAsIs &&= current.fittedAsIs;
    if (current.version > version) version = current.version;
  }
  seen.set(id, { items, runs });
  return { text: `${text}]`, fittedAsIs, version };
}

interface ProjectText {
  text: string;
  fittedAsIs: boolean;
  version: SchemaVersion;
}

const projectTexts = new WeakMap<object, ProjectText>();

// The text of normalizeForSave's clampProject of the canvas: its keys in their order, the
// items and (when too long) the name replaced where they stand.
function projectText(project: unknown, seen: Map<unknown, CanvasRuns>): ProjectText {
  if (!isPlainRecord(project) || !Array.isArray(project.items)) {
    return { text: JSON.stringify(project) ?? 'null', fittedAsIs: true, version: 2 };
  }
  const cached = projectTexts.get(project);
  if (cached !== undefined) {
    const runs = canvasRuns.get(project.id);
    if (runs) seen.set(project.id, runs);
    return cached;
  }
  const items = fittedItemsOf(project.id, project.items, seen);
  // The name goes through the model's own clamp, on a copy without items.
  const { name } = clampProject({ ...(project as unknown as Project), items: [] });
  const text = recordText(project, (key, value) => {
    if (key === 'items') return items.text;
    if (key === 'name') return JSON.stringify(name);
    return JSON.stringify(value);
  });
  const answer = { text, fittedAsIs: items.fittedAsIs && name === project.name, version: items.version };
  projectTexts.set(project, answer);
  return answer;
}

// Exactly JSON.stringify(normalizeForSave(document)).
export function emergencyJournalText(document: Workspace): string {
  const seen = new Map<unknown, CanvasRuns>();
  const record = document as unknown as Fields;
  const projects = record.projects;
  let projectsText: string | undefined;
  let version: SchemaVersion = 2;
  if (Array.isArray(projects)) {
    projectsText = '[';
    for (let index = 0; index < projects.length; index++) {
      const project = projectText(projects[index], seen);
      if (project.version > version) version = project.version;
      if (index > 0) projectsText += ',';
      projectsText += project.text;
    }
    projectsText += ']';
  } else {
    projectsText = JSON.stringify(projects);
  }
  canvasRuns = seen;
  // normalizeForSave copies the document only to change its format version; a copy keeps the
  // key where it stood, or adds it at the end.
  const text = recordText(record, (key, value) => {
    if (key === 'projects') return projectsText;
    if (key === 'schemaVersion') return JSON.stringify(version);
    return JSON.stringify(value);
  });
  if (Object.hasOwn(record, 'schemaVersion')) return text;
  const tail = `${JSON.stringify('schemaVersion')}:${version}`;
  return text === '{}' ? `{${tail}}` : `${text.slice(0, -1)},${tail}}`;
}

// Every call into the store is caught: a full or refused localStorage must never break an
// edit, a save or a close. Each answers whether it did what it was asked.
export function writeEmergencyJournal(store: JournalStore, scopeKey: string, document: Workspace): boolean {
  try {
    store.setItem(emergencyJournalKey(scopeKey), emergencyJournalText(document));
    return true;
  } catch {
    return false;
  }
}

export function removeEmergencyJournal(store: JournalStore, scopeKey: string): boolean {
  try {
    store.removeItem(emergencyJournalKey(scopeKey));
    return true;
  } catch {
    return false;
  }
}

export type JournalEntry = { kind: 'none' } | { kind: 'invalid' } | { kind: 'document'; document: Workspace };

export function readEmergencyJournal(store: JournalStore, scopeKey: string): JournalEntry {
  let text: string | null;
  try {
    text = store.getItem(emergencyJournalKey(scopeKey));
  } catch {
    return { kind: 'none' };
  }
  if (text === null) return { kind: 'none' };
  try {
    const document = parseWorkspace(JSON.parse(text));
    return document ? { kind: 'document', document } : { kind: 'invalid' };
  } catch {
    return { kind: 'invalid' };
  }
}
