// The emergency copy of unsaved work in localStorage: one entry per workspace scope. Its
// text is written while the user edits, so building it must not cost a full serialisation
// of a large workspace each time: the JSON text of every item, item list and canvas is
// kept per object and reused as long as the object is the same (documents are never
// changed in place; an edit makes new objects along its path).

import { normalizeForSave, parseWorkspace } from '../model/document';
import type { Workspace } from '../model/types';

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

// An array element as JSON.stringify writes it: null in place of what JSON cannot hold.
function elementText(value: unknown, text: (value: unknown) => string | undefined): string {
  return text(value) ?? 'null';
}

function listText(list: unknown, element: (value: unknown) => string | undefined): string | undefined {
  if (!Array.isArray(list)) return JSON.stringify(list);
  const cached = listTexts.get(list);
  if (cached !== undefined) return cached;
  const parts = new Array<string>(list.length);
  for (let index = 0; index < list.length; index++) parts[index] = elementText(list[index], element);
  const text = `[${parts.join(',')}]`;
  listTexts.set(list, text);
  return text;
}

// An object's members in JSON.stringify's order (its own enumerable keys), with the texts of
// the named members supplied by `member`.
function recordText(record: Fields, member: (key: string, value: unknown) => string | undefined): string {
  const parts: string[] = [];
  for (const key of Object.keys(record)) {
    const value = member(key, record[key]);
    if (value !== undefined) parts.push(`${JSON.stringify(key)}:${value}`);
  }
  return `{${parts.join(',')}}`;
}

function cachedText(
  cache: WeakMap<object, string>,
  value: unknown,
  build: (record: Fields) => string,
): string | undefined {
  if (!isPlainRecord(value)) return JSON.stringify(value);
  const cached = cache.get(value);
  if (cached !== undefined) return cached;
  const text = build(value);
  cache.set(value, text);
  return text;
}

function itemText(item: unknown): string | undefined {
  return cachedText(itemTexts, item, (record) => JSON.stringify(record));
}

function projectText(project: unknown): string | undefined {
  return cachedText(projectTexts, project, (record) =>
    recordText(record, (key, value) => (key === 'items' ? listText(value, itemText) : JSON.stringify(value))),
  );
}

// Exactly JSON.stringify(normalizeForSave(document)).
export function emergencyJournalText(document: Workspace): string {
  const normalized = normalizeForSave(document);
  return recordText(normalized as unknown as Fields, (key, value) =>
    key === 'projects' ? listText(value, projectText) : JSON.stringify(value),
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
