// The emergency copy of unsaved work in localStorage: one entry per workspace scope. Its
// text is written while the user edits, so building it must not cost a full serialisation
// of a large workspace each time: the JSON text of every item, item list and canvas is
// kept per object and reused as long as the object is the same (documents are never
// changed in place; an edit makes new objects along its path).

import { clampItem, clampProject, mapKeepingIdentity } from '../model/clamp';
import { canvasFormatVersion, parseWorkspace } from '../model/document';
import type { CanvasItem, Project, Workspace } from '../model/types';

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

// One cache per role, so that an object can never be given the text built for another role.
const itemTexts = new WeakMap<object, string>();
const projectTexts = new WeakMap<object, string>();
const listTexts = new WeakMap<object, string>();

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

// The hot loop of a write: one cache lookup per unchanged item. An item's own toJSON, if it
// had one, is honoured by JSON.stringify itself.
function itemsText(items: unknown): string | undefined {
  if (!Array.isArray(items)) return JSON.stringify(items);
  const cachedList = listTexts.get(items);
  if (cachedList !== undefined) return cachedList;
  // Appending builds a rope that the store flattens in one copy; join copies as it goes
  // and costs several times more on a long list.
  let text = '[';
  for (let index = 0; index < items.length; index++) {
    const item: unknown = items[index];
    let part = typeof item === 'object' && item !== null ? itemTexts.get(item) : undefined;
    if (part === undefined) {
      part = JSON.stringify(item) ?? 'null';
      if (typeof item === 'object' && item !== null) itemTexts.set(item, part);
    }
    if (index > 0) text += ',';
    text += part;
  }
  text += ']';
  listTexts.set(items, text);
  return text;
}

function projectText(project: unknown): string {
  if (!isPlainRecord(project)) return JSON.stringify(project) ?? 'null';
  const cached = projectTexts.get(project);
  if (cached !== undefined) return cached;
  const text = recordText(project, (key, value) => (key === 'items' ? itemsText(value) : JSON.stringify(value)));
  projectTexts.set(project, text);
  return text;
}

function projectsText(projects: unknown): string | undefined {
  if (!Array.isArray(projects)) return JSON.stringify(projects);
  const cached = listTexts.get(projects);
  if (cached !== undefined) return cached;
  let text = '[';
  for (let index = 0; index < projects.length; index++) {
    if (index > 0) text += ',';
    text += projectText(projects[index]);
  }
  text += ']';
  listTexts.set(projects, text);
  return text;
}

// normalizeForSave, remembering the items that the clamps left as they were: a write after a
// one-item edit then clamps one item, not every item of the canvas.
const fittedItems = new WeakSet<object>();

function fitItem(item: CanvasItem): CanvasItem {
  if (fittedItems.has(item)) return item;
  const fitted = clampItem(item);
  if (fitted === item) fittedItems.add(item);
  return fitted;
}

function fitProject(project: Project): Project {
  const items = mapKeepingIdentity(project.items, fitItem);
  // The name goes through the model's own clamp, on a copy without items.
  const { name } = clampProject({ ...project, items: [] });
  if (items === project.items && name === project.name) return project;
  return { ...project, items, ...(name === project.name ? {} : { name }) };
}

function normalizeRemembering(workspace: Workspace): Workspace {
  const projects = mapKeepingIdentity(workspace.projects, fitProject);
  const version = canvasFormatVersion(projects);
  if (projects === workspace.projects && workspace.schemaVersion === version) return workspace;
  return { ...workspace, projects, schemaVersion: version };
}

// Exactly JSON.stringify(normalizeForSave(document)).
export function emergencyJournalText(document: Workspace): string {
  const normalized = normalizeRemembering(document);
  return recordText(normalized as unknown as Fields, (key, value) =>
    key === 'projects' ? projectsText(value) : JSON.stringify(value),
  );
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
