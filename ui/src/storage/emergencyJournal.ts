// The emergency copy of unsaved work in localStorage: one entry per workspace scope. Its
// text is written while the user edits, so building it must not cost a full serialisation
// of a large workspace each time: the JSON text of every item, item list and canvas is
// kept per object and reused as long as the object is the same (documents are never
// changed in place; an edit makes new objects along its path). A long journal is also
// stored in parts, so that a write puts only what changed into localStorage, and can be
// spread over several tasks, so that a write after a change to every item takes no long frame.

import { clampItemRemembered, clampProject } from '../model/clamp';
import { parseWorkspace } from '../model/document';
import { itemFormatVersion } from '../model/formatVersion';
import type { CanvasItem, Project, SchemaVersion, Workspace } from '../model/types';

export const EMERGENCY_JOURNAL_BASE_KEY = 'brolt-emergency-v1';

// localStorage's shape.
export interface JournalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  // Enumeration, where the store has it, finds parts a write that never finished left behind.
  readonly length?: number;
  key?(index: number): string | null;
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
    // normalizeForSave's own remembered clamp: the items of an edit it clamped are not clamped again.
    const fitted = isPlainRecord(item) ? clampItemRemembered(item as unknown as CanvasItem) : item;
    if (fitted !== item) fittedAsIs = false;
    const needs = itemFormatVersion(fitted);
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
  runs: string[]; // the runs' texts, to be joined by commas
  fittedAsIs: boolean;
  version: SchemaVersion;
}

// The journal is built and stored in steps: each yield ends one unit of work (a run built, a
// part stored), where a write spread over tasks may stop until the next one.
type Steps<T> = Generator<void, T, void>;

function* fittedItemsOf(id: unknown, items: readonly unknown[], seen: Map<unknown, CanvasRuns>): Steps<FittedItems> {
  const previous = canvasRuns.get(id);
  const runs: ItemRun[] = [];
  let fittedAsIs = true;
  let version: SchemaVersion = 2;
  for (let start = 0, run = 0; start < items.length; start += RUN_LENGTH, run++) {
    const end = Math.min(items.length, start + RUN_LENGTH);
    const kept = previous?.runs[run];
    let current: ItemRun;
    if (kept && sameRun(items, previous.items, start, end)) {
      current = kept;
    } else {
      current = buildRun(items, start, end);
      yield;
    }
    runs.push(current);
    fittedAsIs &&= current.fittedAsIs;
    if (current.version > version) version = current.version;
  }
  seen.set(id, { items, runs });
  return { runs: runs.map((run) => run.text), fittedAsIs, version };
}

// A canvas's text in three pieces: up to and including its item list's "[", the item runs'
// texts (joined by commas), and from the list's "]" on. A member of the list that is no
// canvas is all head.
interface ProjectPieces {
  head: string;
  runs: string[];
  tail: string;
  fittedAsIs: boolean;
  version: SchemaVersion;
}

const projectPieces = new WeakMap<object, ProjectPieces>();

// Stands for a list inside a record's text while the record is written; JSON.stringify escapes
// every control character, so the raw character cannot occur anywhere else in the text.
const LIST_MARK = '\u0000';

function splitAtMark(text: string): [string, string] {
  const at = text.indexOf(LIST_MARK);
  return [text.slice(0, at), text.slice(at + LIST_MARK.length)];
}

// normalizeForSave's clampProject of the canvas: its keys in their order, the items and (when
// too long) the name replaced where they stand.
function* projectPiecesOf(project: unknown, seen: Map<unknown, CanvasRuns>): Steps<ProjectPieces> {
  if (!isPlainRecord(project) || !Array.isArray(project.items)) {
    return { head: JSON.stringify(project) ?? 'null', runs: [], tail: '', fittedAsIs: true, version: 2 };
  }
  const cached = projectPieces.get(project);
  if (cached !== undefined) {
    const runs = canvasRuns.get(project.id);
    if (runs) seen.set(project.id, runs);
    return cached;
  }
  const items = yield* fittedItemsOf(project.id, project.items, seen);
  // The name goes through the model's own clamp, on a copy without items.
  const { name } = clampProject({ ...(project as unknown as Project), items: [] });
  const text = recordText(project, (key, value) => {
    if (key === 'items') return LIST_MARK;
    if (key === 'name') return JSON.stringify(name);
    return JSON.stringify(value);
  });
  const [head, tail] = splitAtMark(text);
  const answer: ProjectPieces = {
    head: `${head}[`,
    runs: items.runs,
    tail: `]${tail}`,
    fittedAsIs: items.fittedAsIs && name === project.name,
    version: items.version,
  };
  projectPieces.set(project, answer);
  return answer;
}

// The journal text cut after every item run: each part is a list of strings to be joined. A
// kept run keeps the very string objects of its part, so telling an unchanged part from a
// changed one costs a few identity comparisons.
export interface JournalPieces {
  parts: string[][];
  length: number;
}

function drain<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

// Exactly JSON.stringify(normalizeForSave(document)), in parts.
export function emergencyJournalPieces(document: Workspace): JournalPieces {
  return drain(journalPiecesSteps(document));
}

function* journalPiecesSteps(document: Workspace): Steps<JournalPieces> {
  const seen = new Map<unknown, CanvasRuns>();
  const record = document as unknown as Fields;
  const projects = record.projects;
  let pieces: ProjectPieces[] | null = null;
  if (Array.isArray(projects)) {
    pieces = [];
    for (const project of projects) pieces.push(yield* projectPiecesOf(project, seen));
  }
  let version: SchemaVersion = 2;
  for (const piece of pieces ?? []) if (piece.version > version) version = piece.version;
  canvasRuns = seen;
  // normalizeForSave copies the document only to change its format version; a copy keeps the
  // key where it stood, or adds it at the end.
  let text = recordText(record, (key, value) => {
    if (key === 'projects') return pieces ? LIST_MARK : JSON.stringify(value);
    if (key === 'schemaVersion') return JSON.stringify(version);
    return JSON.stringify(value);
  });
  if (!Object.hasOwn(record, 'schemaVersion')) {
    const tail = `${JSON.stringify('schemaVersion')}:${version}`;
    text = text === '{}' ? `{${tail}}` : `${text.slice(0, -1)},${tail}}`;
  }
  if (!pieces) return { parts: [[text]], length: text.length };

  const [head, tail] = splitAtMark(text);
  const parts: string[][] = [];
  let part: string[] = [`${head}[`];
  pieces.forEach((piece, index) => {
    if (index > 0) part.push(',');
    part.push(piece.head);
    piece.runs.forEach((run, runIndex) => {
      if (runIndex > 0) part.push(',');
      part.push(run);
      parts.push(part);
      part = [];
    });
    part.push(piece.tail);
  });
  part.push(`]${tail}`);
  parts.push(part);
  let length = 0;
  for (const each of parts) for (const text of each) length += text.length;
  return { parts, length };
}

export function emergencyJournalText(document: Workspace): string {
  return joinParts(emergencyJournalPieces(document).parts);
}

// True when the entry holds nothing the stored document lacks but where its canvases' views
// stand: then it is no work to recover. Another tab of the web edition may have saved and
// removed this entry already, and localStorage tells other tabs of a removal late.
export function journalHoldsOnlyViews(entry: Workspace, stored: Workspace): boolean {
  const views = new Map(stored.projects.map((project) => [project.id, project.viewport]));
  const aligned: Workspace = {
    ...entry,
    projects: entry.projects.map((project) => {
      const viewport = views.get(project.id);
      return viewport === undefined ? project : { ...project, viewport };
    }),
  };
  return emergencyJournalText(aligned) === emergencyJournalText(stored);
}

function joinParts(parts: readonly string[][]): string {
  return parts.map((part) => part.join('')).join('');
}

// A journal of up to this many characters is one entry, the document's JSON text. A longer
// one is kept in parts, one localStorage entry per item run, and the scope's entry lists
// them: a write then puts only the changed runs into the store. (localStorage copies the
// whole value on every write, some 5 ns a character in Chromium: a 20,000-item canvas takes
// longer than a frame, and a drag writes the journal five times a second.)
export const JOURNAL_SPLIT_ABOVE_CHARS = 200_000;

// The scope's entry of a journal in parts: {"plumweftJournalParts": [part keys]}, the text
// being the parts' values in that order. No workspace has this shape.
const PARTS_MEMBER = 'plumweftJournalParts';

function partKeyPrefix(key: string): string {
  // Account ids have no "#", so no scope's own key starts with another scope's prefix.
  return `${key}#`;
}

function partKeysOf(key: string, entry: string | null): string[] | null {
  if (entry === null || !entry.startsWith(`{"${PARTS_MEMBER}"`)) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(entry);
  } catch {
    return null;
  }
  if (!isPlainRecord(parsed) || Object.keys(parsed).length !== 1) return null;
  const keys = parsed[PARTS_MEMBER];
  const prefix = partKeyPrefix(key);
  if (!Array.isArray(keys) || !keys.every((each) => typeof each === 'string' && each.startsWith(prefix))) return null;
  return keys as string[];
}

interface WrittenParts {
  entry: string;
  parts: { components: string[]; key: string }[];
}

// What this page last wrote per store and scope. It is trusted only while the scope's entry
// is still the one written (another tab of the web edition may have written since).
const writtenParts = new WeakMap<JournalStore, Map<string, WrittenParts>>();

function writtenFor(store: JournalStore): Map<string, WrittenParts> {
  let byScope = writtenParts.get(store);
  if (!byScope) writtenParts.set(store, (byScope = new Map()));
  return byScope;
}

// Part keys are new for every changed part and never reused, so a half-done write (the page
// dying between two setItem calls) leaves the entry it started from whole.
const pageTag = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 8)}`;
let partCounter = 0;

function sameComponents(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((text, index) => text === b[index]);
}

function removeKeys(store: JournalStore, keys: Iterable<string>): void {
  for (const each of keys) {
    try {
      store.removeItem(each);
    } catch {
      // A part left behind is found by the next removal of the entry.
    }
  }
}

// The entry is written last: until then it lists the parts of the write before, all still
// there. A write that fails or is given up takes the parts it added away again.
function* writeParts(store: JournalStore, key: string, parts: string[][], known: WrittenParts | null): Steps<WrittenParts> {
  const prefix = partKeyPrefix(key);
  const written: WrittenParts['parts'] = [];
  const added: string[] = [];
  let listed = false;
  try {
    for (const [index, components] of parts.entries()) {
      const previous = known?.parts[index];
      if (previous && sameComponents(previous.components, components)) {
        written.push(previous);
        continue;
      }
      const partKey = `${prefix}${pageTag}.${(partCounter += 1)}`;
      store.setItem(partKey, components.join(''));
      added.push(partKey);
      written.push({ components, key: partKey });
      yield;
    }
    const entry = JSON.stringify({ [PARTS_MEMBER]: written.map((part) => part.key) });
    store.setItem(key, entry);
    listed = true;
    return { entry, parts: written };
  } finally {
    if (!listed) removeKeys(store, added);
  }
}

// Every call into the store is caught: a full or refused localStorage must never break an
// edit, a save or a close. Each answers whether it did what it was asked.
export function writeEmergencyJournal(store: JournalStore, scopeKey: string, document: Workspace): boolean {
  return drain(journalWriteSteps(store, scopeKey, document));
}

/** A journal write done in steps, by whoever holds it, until it answers. */
export interface JournalWrite {
  // Goes on while `more` allows; answers whether the journal was written, or undefined while
  // work remains.
  step(more: () => boolean): boolean | undefined;
  // Gives the write up: the entry keeps what it held before.
  cancel(): void;
}

export function startEmergencyJournalWrite(store: JournalStore, scopeKey: string, document: Workspace): JournalWrite {
  const steps = journalWriteSteps(store, scopeKey, document);
  let outcome: boolean | undefined;
  return {
    step(more) {
      while (outcome === undefined) {
        const step = steps.next();
        if (step.done) outcome = step.value;
        else if (!more()) break;
      }
      return outcome;
    },
    cancel() {
      if (outcome === undefined) steps.return(false);
      outcome ??= false;
    },
  };
}

function* journalWriteSteps(store: JournalStore, scopeKey: string, document: Workspace): Steps<boolean> {
  const key = emergencyJournalKey(scopeKey);
  const byScope = writtenFor(store);
  try {
    const pieces = yield* journalPiecesSteps(document);
    const entry = store.getItem(key);
    const remembered = byScope.get(scopeKey);
    const known = remembered && remembered.entry === entry ? remembered : null;
    const oldKeys = known ? known.parts.map((part) => part.key) : (partKeysOf(key, entry) ?? []);
    if (pieces.length <= JOURNAL_SPLIT_ABOVE_CHARS) {
      store.setItem(key, joinParts(pieces.parts));
      byScope.delete(scopeKey);
      removeKeys(store, oldKeys);
      return true;
    }
    const written = yield* writeParts(store, key, pieces.parts, known);
    byScope.set(scopeKey, written);
    const kept = new Set(written.parts.map((part) => part.key));
    removeKeys(store, oldKeys.filter((each) => !kept.has(each)));
    return true;
  } catch {
    return false;
  }
}

// Removes the entry, then its parts and any part a write that never finished left behind.
export function removeEmergencyJournal(store: JournalStore, scopeKey: string): boolean {
  const key = emergencyJournalKey(scopeKey);
  writtenFor(store).delete(scopeKey);
  let listed: string[] = [];
  try {
    listed = partKeysOf(key, store.getItem(key)) ?? [];
    store.removeItem(key);
  } catch {
    return false;
  }
  removeKeys(store, new Set([...listed, ...strayParts(store, key)]));
  return true;
}

function strayParts(store: JournalStore, key: string): string[] {
  const prefix = partKeyPrefix(key);
  const found: string[] = [];
  try {
    const count = store.length ?? 0;
    for (let index = 0; index < count; index++) {
      const each = store.key?.(index);
      if (each?.startsWith(prefix)) found.push(each);
    }
  } catch {
    // Nothing to enumerate: the listed parts are all that is removed.
  }
  return found;
}

export type JournalEntry = { kind: 'none' } | { kind: 'invalid' } | { kind: 'document'; document: Workspace };

// Reads both forms: the document's JSON text, or the list of parts whose values make it.
export function readEmergencyJournal(store: JournalStore, scopeKey: string): JournalEntry {
  const key = emergencyJournalKey(scopeKey);
  let text: string | null;
  try {
    text = store.getItem(key);
    const partKeys = partKeysOf(key, text);
    if (partKeys) {
      const values = partKeys.map((each) => store.getItem(each));
      text = values.every((value) => value !== null) ? values.join('') : '';
    }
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
