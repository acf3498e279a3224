// The web UI's rules for the workspace document. They are deliberately
// smaller than the native core's: they only say valid or not, and a document
// the native rules accept passes them too (except link metadata over 8192
// UTF-16 units). normalizeForSave brings a document into the form the core
// stores.

import { itemFormatVersion } from './formatVersion.ts';
import { clampItemsAgainst, mapKeepingIdentity, withClampedItems, type ClampedItems } from './clamp.ts';
import type { CanvasItem, Project, SchemaVersion, Workspace } from './types.ts';

const ITEM_TYPES: ReadonlySet<string> = new Set(['image', 'video', 'audio', 'shape', 'text', 'link']);
const SHAPES: ReadonlySet<string> = new Set(['rectangle', 'ellipse', 'triangle', 'diamond', 'arrow', 'path']);
const ARROW_AXES: ReadonlySet<string> = new Set(['horizontal', 'vertical', 'diagonal']);
const TEXT_STYLES: ReadonlySet<string> = new Set(['plain', 'note']);
const RUN_MARKS = ['bold', 'italic', 'underline', 'strike'] as const;
const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const HIGHLIGHT = /^[a-z]{1,16}$/;
const ASSET_ID_CHARS = /^[A-Za-z0-9_.-]+$/;
const MAX_GROUP_ID_UNITS = 128;
const MAX_PATH_NUMBERS = 4000;
const MAX_TEXT_RUNS = 20_000;
const MAX_METADATA_UNITS = 8192;

type Fields = Record<string, unknown>;

// JSON has no undefined, so only a missing key is absent: a null is a value
// and fails the key's rule, as on the native side.
function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function optionalNumberWithin(value: unknown, min: number, max: number): boolean {
  return value === undefined || (isFiniteNumber(value) && value >= min && value <= max);
}

function optionalChoice(value: unknown, allowed: ReadonlySet<string>): boolean {
  return value === undefined || (typeof value === 'string' && allowed.has(value));
}

function optionalColor(value: unknown): boolean {
  return value === undefined || value === 'none' || (typeof value === 'string' && HEX_COLOR.test(value));
}

function optionalBoolean(value: unknown): boolean {
  return value === undefined || typeof value === 'boolean';
}

function optionalTextWithin(value: unknown, maxUnits: number): boolean {
  return value === undefined || (typeof value === 'string' && value.length <= maxUnits);
}

function validPoints(value: unknown): boolean {
  if (!Array.isArray(value)) return false;
  if (value.length < 2 || value.length > MAX_PATH_NUMBERS || value.length % 2 !== 0) return false;
  return value.every((n) => isFiniteNumber(n) && n >= 0 && n <= 1);
}

function validRuns(value: unknown, content: unknown): boolean {
  if (value === undefined) return true;
  if (!Array.isArray(value) || value.length > MAX_TEXT_RUNS) return false;
  let joined = '';
  for (const run of value) {
    if (!isRecord(run) || typeof run.text !== 'string') return false;
    if (!RUN_MARKS.every((mark) => optionalBoolean(run[mark]))) return false;
    if (run.highlight !== undefined && !(typeof run.highlight === 'string' && HIGHLIGHT.test(run.highlight))) {
      return false;
    }
    joined += run.text;
  }
  return joined === (content === undefined ? '' : content);
}

function validAssetId(item: Fields): boolean {
  const id = item.assetId;
  if (item.type === 'audio' && !(typeof id === 'string' && id.length > 0)) return false;
  return id === undefined || (typeof id === 'string' && (id === '' || ASSET_ID_CHARS.test(id)));
}

export function isValidItem(value: unknown): value is CanvasItem {
  if (!isRecord(value)) return false;
  const item = value;
  if (typeof item.id !== 'string' || typeof item.title !== 'string') return false;
  if (typeof item.type !== 'string' || !ITEM_TYPES.has(item.type)) return false;
  if (!isFiniteNumber(item.x) || !isFiniteNumber(item.y)) return false;
  if (!isFiniteNumber(item.width) || !isFiniteNumber(item.height)) return false;
  if (item.width <= 0 || item.height <= 0) return false;
  const group = item.groupId;
  if (group !== undefined && !(typeof group === 'string' && group.length >= 1 && group.length <= MAX_GROUP_ID_UNITS)) {
    return false;
  }
  const isShape = item.type === 'shape';
  if (isShape && !(typeof item.shape === 'string' && SHAPES.has(item.shape))) return false;
  const isPenPath = isShape && item.shape === 'path';
  if (isPenPath ? !validPoints(item.points) : item.points !== undefined) return false;
  return (
    optionalNumberWithin(item.fontSize, 8, 200) &&
    optionalNumberWithin(item.strokeWidth, 1, 20) &&
    optionalColor(item.fill) &&
    optionalColor(item.stroke) &&
    optionalColor(item.textColor) &&
    optionalNumberWithin(item.textOpacity, 0, 1) &&
    optionalNumberWithin(item.fillOpacity, 0, 1) &&
    optionalNumberWithin(item.strokeOpacity, 0, 1) &&
    optionalChoice(item.arrowAxis, ARROW_AXES) &&
    optionalChoice(item.textStyle, TEXT_STYLES) &&
    optionalBoolean(item.flipX) &&
    optionalBoolean(item.flipY) &&
    optionalTextWithin(item.linkTitle, MAX_METADATA_UNITS) &&
    optionalTextWithin(item.linkDescription, MAX_METADATA_UNITS) &&
    optionalTextWithin(item.linkPreviewUrl, MAX_METADATA_UNITS) &&
    validRuns(item.textRuns, item.content) &&
    validAssetId(item)
  );
}

// One canvas by the web rules; also used on canvases that arrive alone
// (from the cloud service or a package).
export function isValidProject(value: unknown): value is Project {
  if (!isRecord(value)) return false;
  if (typeof value.id !== 'string' || typeof value.name !== 'string') return false;
  const viewport = value.viewport;
  if (!isRecord(viewport)) return false;
  if (!isFiniteNumber(viewport.x) || !isFiniteNumber(viewport.y) || !isFiniteNumber(viewport.zoom)) return false;
  if (viewport.zoom <= 0) return false;
  if (!Array.isArray(value.items)) return false;
  const ids = new Set<string>();
  for (const item of value.items) {
    if (!isValidItem(item) || ids.has(item.id)) return false;
    ids.add(item.id);
  }
  return true;
}

// `checked`: canvases that have just passed isValidProject and need not pass it again.
export function isValidWorkspace(value: unknown, checked?: ReadonlySet<unknown>): value is Workspace {
  if (!isRecord(value)) return false;
  const version = value.schemaVersion;
  if (version !== 2 && version !== 3 && version !== 4) return false;
  if (typeof value.activeProjectId !== 'string') return false;
  const projects = value.projects;
  if (!Array.isArray(projects) || projects.length === 0) return false;
  const ids = new Set<string>();
  for (const project of projects as unknown[]) {
    const valid = checked?.has(project) === true || isValidProject(project);
    if (!valid || ids.has((project as Project).id)) return false;
    ids.add((project as Project).id);
  }
  return ids.has(value.activeProjectId);
}

// 4 when any item is a pen path, else 3 when any item is audio, else 2.
export function canvasFormatVersion(projects: readonly Project[]): SchemaVersion {
  let version: SchemaVersion = 2;
  for (const project of projects) {
    const items: unknown = isRecord(project) ? project.items : undefined;
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      const needs = itemFormatVersion(item);
      if (needs === 4) return 4;
      if (needs > version) version = needs;
    }
  }
  return version;
}

// Clamps every canvas and sets schemaVersion to exactly what the canvases
// need (a document that no longer holds pen paths goes down from 4). The
// same object comes back when nothing changed.
//
// Each canvas is clamped against its clamped items of the call before (by canvas id, only the
// canvases of that call are kept): the controller normalizes on every change, a drag's steps
// included, and a change then costs what it changed.
let clampedCanvases = new Map<string, ClampedItems>();

export function normalizeForSave(workspace: Workspace): Workspace {
  const seen = new Map<string, ClampedItems>();
  let version: SchemaVersion = 2;
  const projects = mapKeepingIdentity(workspace.projects, (project) => {
    const clamped = clampItemsAgainst(project.items, clampedCanvases.get(project.id));
    seen.set(project.id, clamped);
    const needs: SchemaVersion = clamped.paths > 0 ? 4 : clamped.audio > 0 ? 3 : 2;
    if (needs > version) version = needs;
    return withClampedItems(project, clamped.items);
  });
  clampedCanvases = seen;
  if (projects === workspace.projects && workspace.schemaVersion === version) return workspace;
  return { ...workspace, projects, schemaVersion: version };
}

// A parsed JSON value as a workspace, or null. Version 1 documents read as 2
// (in a copy); anything else that passes comes back as the same object.
export function parseWorkspace(value: unknown): Workspace | null {
  if (!isRecord(value)) return null;
  const candidate = value.schemaVersion === 1 ? { ...value, schemaVersion: 2 } : value;
  return isValidWorkspace(candidate) ? candidate : null;
}

export const LINK_SCHEME_RULE = '网页仅支持 http 或 https 链接';

// The rules a canvas from elsewhere must pass besides isValidProject before it joins a stored
// workspace: the native store checks every canvas of the workspace with them on each save, so
// one canvas that breaks them would stop every later save. Answers the rule's text, or null.
export function arrivingCanvasRefusal(project: Project): string | null {
  for (const item of project.items) {
    if (item.type !== 'link') continue;
    const url = (item as { url?: unknown }).url;
    if (typeof url !== 'string' || !(url.startsWith('https://') || url.startsWith('http://'))) return LINK_SCHEME_RULE;
  }
  return null;
}
