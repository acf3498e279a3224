// Reads the shared table of workspace cases (testdata/workspace/cases.json),
// which the native suite runs too, and builds each case's document.

import { readFileSync } from 'node:fs';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

export interface CaseRow {
  name: string;
  change?: JsonObject[];
  via?: 'text';
  raw?: string;
  edits?: JsonObject[];
  native: string;
  web: boolean;
}

export interface WorkspaceTable {
  base: JsonObject;
  cases: CaseRow[];
}

export interface BuiltCase {
  name: string;
  document: Json;
  storedText?: string;
  native: string;
  web: boolean;
}

const testdata = new URL('../../../../testdata/', import.meta.url);

export function readTestdata(relativePath: string): unknown {
  return JSON.parse(readFileSync(new URL(relativePath, testdata), 'utf8'));
}

export function loadWorkspaceTable(): WorkspaceTable {
  return readTestdata('workspace/cases.json') as WorkspaceTable;
}

function isObject(value: Json | undefined): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function expand(value: Json, index?: number): Json {
  if (typeof value === 'string') return index === undefined ? value : value.replaceAll('{i}', String(index));
  if (Array.isArray(value)) return value.map((element) => expand(element, index));
  if (!isObject(value)) return value;
  if ('$repeat' in value) {
    const prefix = (value.prefix as string | undefined) ?? '';
    const then = (value.then as string | undefined) ?? '';
    return prefix + (value.$repeat as string).repeat(value.times as number) + then;
  }
  if ('$array' in value) {
    return Array.from({ length: value.times as number }, (_, i) => expand(value.$array as Json, i));
  }
  return Object.fromEntries(Object.entries(value).map(([key, element]) => [key, expand(element, index)]));
}

function indexIn(list: Json[], segment: string): number {
  const index = segment.startsWith('@')
    ? list.findIndex((element) => isObject(element) && element.id === segment.slice(1))
    : Number(segment);
  if (!(index >= 0 && index < list.length)) throw new Error(`no element ${segment}`);
  return index;
}

function child(node: Json, segment: string): Json {
  if (Array.isArray(node)) return node[indexIn(node, segment)] as Json;
  if (isObject(node) && Object.hasOwn(node, segment)) return node[segment] as Json;
  throw new Error(`no key ${segment}`);
}

function resolve(root: Json, parts: string[]): Json {
  return parts.reduce(child, root);
}

function applyChange(document: Json, op: JsonObject): void {
  if (typeof op.append === 'string') {
    const list = resolve(document, op.append.split('/').slice(1));
    if (!Array.isArray(list)) throw new Error(`not a list: ${op.append}`);
    list.push(expand(op.value as Json));
    return;
  }
  const pointer = (op.set ?? op.remove) as string;
  const parts = pointer.split('/').slice(1);
  const last = parts.pop() as string;
  const parent = resolve(document, parts);
  if (Array.isArray(parent)) {
    const index = indexIn(parent, last);
    if ('set' in op) parent[index] = expand(op.value as Json);
    else parent.splice(index, 1);
  } else if (isObject(parent)) {
    if ('set' in op) parent[last] = expand(op.value as Json);
    else if (Object.hasOwn(parent, last)) delete parent[last];
    else throw new Error(`nothing to remove at ${pointer}`);
  }
}

function applyEdit(text: string, edit: JsonObject): string {
  if (typeof edit.padTo === 'number') {
    const frame = ',"~pad":""';
    const length = Buffer.byteLength(text, 'utf8');
    if (!text.endsWith('}') || length + frame.length > edit.padTo) throw new Error('cannot pad');
    return `${text.slice(0, -1)},"~pad":"${'a'.repeat(edit.padTo - length - frame.length)}"}`;
  }
  const from = edit.replace as string;
  if (!text.includes(from)) throw new Error(`text to replace not found: ${from}`);
  return text.replace(from, () => edit.with as string);
}

// Code point order equals the byte order of UTF-8, which is how the native
// store orders keys; plain string comparison would order by UTF-16 units.
export function compareCodePoints(a: string, b: string): number {
  const left = [...a];
  const right = [...b];
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const x = (left[i] as string).codePointAt(0) as number;
    const y = (right[i] as string).codePointAt(0) as number;
    if (x !== y) return x - y;
  }
  return left.length - right.length;
}

// JSON.stringify's texts and numbers with object keys in the stored order:
// the stored text the native core writes for the same value. (Written by hand
// because JavaScript objects list integer-like keys first whatever their order.)
export function storedForm(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((element) => storedForm(element ?? null)).join(',')}]`;
  if (typeof value === 'object' && value !== null) {
    const fields = value as Record<string, unknown>;
    const entries = Object.keys(fields)
      .filter((key) => fields[key] !== undefined)
      .sort(compareCodePoints)
      .map((key) => `${JSON.stringify(key)}:${storedForm(fields[key])}`);
    return `{${entries.join(',')}}`;
  }
  return JSON.stringify(value);
}

export function buildCase(base: JsonObject, row: CaseRow): BuiltCase {
  const document = structuredClone(base) as Json;
  for (const op of row.change ?? []) applyChange(document, op);
  const built: BuiltCase = { name: row.name, document, native: row.native, web: row.web };
  if (row.via === 'text') {
    let text = row.raw ?? storedForm(document);
    for (const edit of row.edits ?? []) text = applyEdit(text, edit);
    built.storedText = text;
  }
  return built;
}
