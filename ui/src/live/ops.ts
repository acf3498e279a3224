// A live canvas changes through small operations against one canvas: the difference of two
// versions as operations, applying them, the draft that carries them, whether a draft still
// fits a canvas others have changed, and the three-way merges of an edited item and of an
// undo step. Pure: no storage, no network, no clock.

import type { CanvasItem, Project } from '../model/types';

export const LIVE_ITEM_FIELDS = [
  'x', 'y', 'width', 'height', 'title', 'content', 'textRuns', 'url', 'linkTitle', 'linkDescription',
  'linkPreviewUrl', 'assetId', 'assetName', 'mime', 'locked', 'color', 'groupId', 'shape', 'fill', 'stroke',
  'strokeWidth', 'textColor', 'textOpacity', 'fillOpacity', 'strokeOpacity', 'arrowAxis', 'textStyle', 'fontSize',
  'flipX', 'flipY', 'points',
] as const;

export type LiveItemField = (typeof LIVE_ITEM_FIELDS)[number];
export type LiveFields = Partial<Record<LiveItemField, unknown>>;

const FIELD_SET: ReadonlySet<string> = new Set(LIVE_ITEM_FIELDS);

export type LiveOp =
  | { type: 'rename'; name: string }
  | { type: 'add'; item: CanvasItem }
  | { type: 'remove'; id: string }
  | { type: 'set'; id: string; fields: LiveFields }
  | { type: 'order'; ids: string[] };

export interface LiveMutation {
  mutationId: string;
  ops: LiveOp[];
  originals: CanvasItem[];
  oldName?: string;
  order?: string[];
  identityChanged?: boolean;
}

export interface LiveAssetBinding {
  localAssetId: string;
  assetId: string;
  bytes: number;
}

// What compose_live_view reads of a journal record.
export interface LiveDraftSource {
  canonical?: Project;
  drafts: readonly LiveMutation[];
}

type Loose = Record<string, unknown>;

function is_object(value: unknown): value is Loose {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function deep_equal(a: unknown, b: unknown, skipUndefined: boolean): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((value, index) => deep_equal(value, b[index], skipUndefined));
  }
  if (!is_object(a) || !is_object(b)) return false;
  const keys = (value: Loose) => Object.keys(value).filter((key) => !skipUndefined || value[key] !== undefined);
  const aKeys = keys(a);
  const bKeys = keys(b);
  if (aKeys.length !== bKeys.length) return false;
  return aKeys.every((key) => Object.prototype.hasOwnProperty.call(b, key) && deep_equal(a[key], b[key], skipUndefined));
}

export function strict_equal(a: unknown, b: unknown): boolean {
  return deep_equal(a, b, false);
}

export function loose_equal(a: unknown, b: unknown): boolean {
  return deep_equal(a, b, true);
}

// A field the item lacks reads as null.
function field_of(item: CanvasItem | undefined, field: LiveItemField): unknown {
  const value = item ? (item as unknown as Loose)[field] : undefined;
  return value === undefined ? null : value;
}

const is_text_field = (field: string) => field === 'content' || field === 'textRuns';

export function changed_item_fields(a: CanvasItem, b: CanvasItem): LiveFields {
  const fields: LiveFields = {};
  for (const field of LIVE_ITEM_FIELDS) {
    if (!strict_equal(field_of(a, field), field_of(b, field))) fields[field] = field_of(b, field);
  }
  // Runs carry the text: one never travels without the other.
  if (b.type === 'text' && ('content' in fields || 'textRuns' in fields)) {
    fields.content = field_of(b, 'content');
    fields.textRuns = field_of(b, 'textRuns');
  }
  return fields;
}

export function apply_item_fields(item: CanvasItem, fields: LiveFields): CanvasItem {
  const next: Loose = { ...item };
  for (const [field, value] of Object.entries(fields)) {
    if (!FIELD_SET.has(field)) continue;
    if (value === null || value === undefined) delete next[field];
    else next[field] = value;
  }
  return next as unknown as CanvasItem;
}

function same_slots(before: readonly CanvasItem[], after: readonly CanvasItem[]): boolean {
  return before.length === after.length && before.every((item, index) => item.id === after[index]!.id);
}

export function diff_project_ops(before: Project, after: Project): LiveOp[] {
  if (before.id !== after.id) throw new Error('Cannot compare two different canvases');
  const ops: LiveOp[] = [];
  if (before.name !== after.name) ops.push({ type: 'rename', name: after.name });
  if (before.items === after.items) return ops;
  if (same_slots(before.items, after.items)) {
    // Every item in its old place: only sets, found without building any index.
    after.items.forEach((item, index) => {
      const old = before.items[index]!;
      if (old === item) return;
      const fields = changed_item_fields(old, item);
      if (Object.keys(fields).length > 0) ops.push({ type: 'set', id: item.id, fields });
    });
    return ops;
  }

  const afterById = new Map(after.items.map((item) => [item.id, item]));
  const beforeById = new Map<string, CanvasItem>();
  const survivors: string[] = [];
  for (const item of before.items) {
    beforeById.set(item.id, item);
    if (afterById.has(item.id)) survivors.push(item.id);
    else ops.push({ type: 'remove', id: item.id });
  }
  for (const item of after.items) {
    const old = beforeById.get(item.id);
    if (!old) {
      ops.push({ type: 'add', item });
      survivors.push(item.id);
    } else if (old !== item) {
      const fields = changed_item_fields(old, item);
      if (Object.keys(fields).length > 0) ops.push({ type: 'set', id: item.id, fields });
    }
  }
  const number = new Map(survivors.map((id, index) => [id, index]));
  let runStart = 0;
  let largest = -1;
  after.items.forEach((item, position) => {
    largest = Math.max(largest, number.get(item.id)!);
    if (largest !== position) return;
    if (position > runStart) ops.push({ type: 'order', ids: after.items.slice(runStart, position + 1).map((entry) => entry.id) });
    runStart = position + 1;
  });
  return ops;
}

export function apply_live_ops(project: Project, ops: readonly LiveOp[]): Project {
  if (ops.length === 0) return project;
  let name = project.name;
  const items = new Map<string, CanvasItem>();
  const slots: (string | null)[] = [];
  const slotOf = new Map<string, number>();
  for (const item of project.items) {
    items.set(item.id, item);
    slotOf.set(item.id, slots.length);
    slots.push(item.id);
  }
  for (const op of ops) {
    switch (op.type) {
      case 'rename':
        name = op.name;
        break;
      case 'add':
        if (items.has(op.item.id)) break;
        items.set(op.item.id, op.item);
        slotOf.set(op.item.id, slots.length);
        slots.push(op.item.id);
        break;
      case 'remove': {
        const slot = slotOf.get(op.id);
        if (slot === undefined) break;
        slots[slot] = null;
        slotOf.delete(op.id);
        items.delete(op.id);
        break;
      }
      case 'set': {
        const item = items.get(op.id);
        if (item) items.set(op.id, apply_item_fields(item, op.fields));
        break;
      }
      case 'order': {
        const ids = [...new Set(op.ids)].filter((id) => items.has(id));
        const held = ids.map((id) => slotOf.get(id)!).sort((a, b) => a - b);
        ids.forEach((id, index) => {
          slots[held[index]!] = id;
          slotOf.set(id, held[index]!);
        });
        break;
      }
    }
  }
  const ordered = slots.filter((id): id is string => id !== null).map((id) => items.get(id)!);
  return { ...project, name, items: ordered };
}

export function make_live_mutation(project: Project, ops: LiveOp[], mutationId: string = crypto.randomUUID()): LiveMutation {
  const touched = new Set(ops.flatMap((op) => (op.type === 'set' || op.type === 'remove' ? [op.id] : [])));
  const mutation: LiveMutation = { mutationId, ops, originals: project.items.filter((item) => touched.has(item.id)) };
  if (ops.some((op) => op.type === 'rename')) mutation.oldName = project.name;
  if (ops.some((op) => op.type === 'order')) mutation.order = project.items.map((item) => item.id);
  return mutation;
}

function originals_of(mutation: LiveMutation): Map<string, CanvasItem> {
  return new Map(mutation.originals.map((item) => [item.id, item]));
}

function same_identity(item: CanvasItem | undefined, original: CanvasItem | undefined): boolean {
  return !!item && !!original && item.createdAt === original.createdAt && item.type === original.type;
}

// Missing fields read as absent here: the looser test compares stored values.
function loose_field(item: CanvasItem | undefined, field: string): unknown {
  return item ? (item as unknown as Loose)[field] : undefined;
}

function relative_order_kept(present: readonly string[], reference: readonly string[]): boolean {
  const wanted = new Set(present);
  const expected = reference.filter((id) => wanted.has(id));
  return strict_equal(present, expected);
}

function op_still_applies(project: Project, mutation: LiveMutation, op: LiveOp, items: Map<string, CanvasItem>, originals: Map<string, CanvasItem>): boolean {
  switch (op.type) {
    case 'rename':
      return project.name === mutation.oldName || project.name === op.name;
    case 'order': {
      const recorded = new Set(mutation.order ?? []);
      const listed = new Set(op.ids.filter((id) => items.has(id) && recorded.has(id)));
      const current = project.items.map((item) => item.id).filter((id) => listed.has(id));
      return relative_order_kept(current, mutation.order ?? []);
    }
    case 'add':
      return !items.has(op.item.id);
    case 'remove':
      return loose_equal(items.get(op.id), originals.get(op.id));
    case 'set': {
      const item = items.get(op.id);
      const original = originals.get(op.id);
      if (!same_identity(item, original)) return false;
      const fields = Object.keys(op.fields);
      if (fields.some(is_text_field)) {
        if (!loose_equal(item!.content, original!.content) || !loose_equal(item!.textRuns, original!.textRuns)) return false;
      }
      return fields.every((field) => {
        const now = loose_field(item, field);
        const wanted = (op.fields as Loose)[field];
        return loose_equal(now, loose_field(original, field)) || loose_equal(now, wanted === null ? undefined : wanted);
      });
    }
  }
}

export function mutation_still_applies(project: Project, mutation: LiveMutation): boolean {
  const items = new Map(project.items.map((item) => [item.id, item]));
  const originals = originals_of(mutation);
  return mutation.ops.every((op) => op_still_applies(project, mutation, op, items, originals));
}

export function apply_live_draft(project: Project, mutation: LiveMutation): Project {
  const present = new Set(project.items.map((item) => item.id));
  const originals = originals_of(mutation);
  const added = new Map(mutation.ops.flatMap((op) => (op.type === 'add' ? [[op.item.id, op.item] as const] : [])));
  const restored = new Map<string, CanvasItem>();
  for (const op of mutation.ops) {
    if (op.type !== 'set' || present.has(op.id) || restored.has(op.id)) continue;
    const original = originals.get(op.id);
    if (original) restored.set(op.id, original);
  }
  let items = project.items;
  if (restored.size > 0 || [...added.keys()].some((id) => present.has(id))) {
    items = [...project.items.map((item) => added.get(item.id) ?? item), ...restored.values()];
  }
  return apply_live_ops(items === project.items ? project : { ...project, items }, mutation.ops);
}

export function can_rebase_mutation(project: Project, mutation: LiveMutation): boolean {
  if (mutation.identityChanged) return false;
  const items = new Map(project.items.map((item) => [item.id, item]));
  const originals = originals_of(mutation);
  return mutation.ops.every((op) => {
    if (op.type === 'rename') return true;
    if (op.type === 'set') return same_identity(items.get(op.id), originals.get(op.id));
    return op_still_applies(project, mutation, op, items, originals);
  });
}

export function compose_live_view(journal: LiveDraftSource, extraDrafts: readonly LiveMutation[] = []): Project | undefined {
  if (!journal.canonical) return undefined;
  const known = new Set(journal.drafts.map((draft) => draft.mutationId));
  let view = journal.canonical;
  for (const draft of journal.drafts) view = apply_live_draft(view, draft);
  for (const draft of extraDrafts) {
    if (!known.has(draft.mutationId)) view = apply_live_draft(view, draft);
  }
  return view;
}

export function merge_item_fields(base: CanvasItem, edited: CanvasItem, latest: CanvasItem): { item: CanvasItem; conflict: boolean } {
  const changes = changed_item_fields(base, edited);
  const conflict = (Object.keys(changes) as LiveItemField[]).some((field) => {
    const now = field_of(latest, field);
    return !strict_equal(now, field_of(base, field)) && !strict_equal(now, field_of(edited, field));
  });
  return { item: apply_item_fields(latest, changes), conflict };
}

function unchanged_since(item: CanvasItem | undefined, before: CanvasItem): boolean {
  if (!item || item.id !== before.id || item.type !== before.type || item.createdAt !== before.createdAt) return false;
  return LIVE_ITEM_FIELDS.every((field) => strict_equal(field_of(item, field), field_of(before, field)));
}

function present_order(project: Project, ids: ReadonlySet<string>): string[] {
  return project.items.map((item) => item.id).filter((id) => ids.has(id));
}

export function merge_undo_step(current: Project, before: Project, after: Project, newId?: () => string): Project {
  if (before.id !== after.id || current.id !== before.id) throw new Error('The action belongs to another canvas');
  const now = new Map(current.items.map((item) => [item.id, item]));
  const was = new Map(before.items.map((item) => [item.id, item]));
  const fresh = new Map<string, string>();
  const kept: LiveOp[] = [];
  const orders: LiveOp[] = [];
  for (const op of diff_project_ops(before, after)) {
    switch (op.type) {
      case 'rename':
        if (current.name === before.name) kept.push(op);
        break;
      case 'add': {
        if (now.has(op.item.id)) break;
        const id = newId ? newId() : op.item.id;
        fresh.set(op.item.id, id);
        kept.push({ type: 'add', item: { ...op.item, id } });
        break;
      }
      case 'remove':
        if (unchanged_since(now.get(op.id), was.get(op.id)!)) kept.push(op);
        break;
      case 'set': {
        const item = now.get(op.id);
        const old = was.get(op.id)!;
        if (!item) break;
        const same = (field: LiveItemField) => strict_equal(field_of(item, field), field_of(old, field));
        const textSame = same('content') && same('textRuns');
        const fields: LiveFields = {};
        for (const [field, value] of Object.entries(op.fields) as [LiveItemField, unknown][]) {
          if (is_text_field(field) ? textSame : same(field)) fields[field] = value;
        }
        if (Object.keys(fields).length > 0) kept.push({ type: 'set', id: op.id, fields });
        break;
      }
      case 'order':
        orders.push(op);
        break;
    }
  }
  const structural = kept.filter((op) => op.type === 'add' || op.type === 'remove');
  const expected = apply_live_ops(before, structural);
  const reached = apply_live_ops(current, kept);
  for (const op of orders) {
    if (op.type !== 'order') continue;
    const mapped = op.ids.map((id) => fresh.get(id) ?? id);
    const inReached = new Set(reached.items.map((item) => item.id));
    const ids = new Set(mapped.filter((id) => inReached.has(id)));
    if (strict_equal(present_order(expected, ids), present_order(reached, ids))) kept.push({ type: 'order', ids: mapped });
  }
  return apply_live_ops(current, kept);
}

function asset_ids_of(project: Project): Set<string> {
  const ids = new Set<string>();
  for (const item of project.items) {
    if (typeof item.assetId === 'string' && item.assetId !== '') ids.add(item.assetId);
  }
  return ids;
}

export function select_asset_bindings(bindings: readonly LiveAssetBinding[], project: Project): LiveAssetBinding[] {
  const used = asset_ids_of(project);
  const selected = bindings.filter((binding) => used.has(binding.localAssetId));
  if (selected.length !== used.size) throw new Error('Missing live asset binding');
  return selected;
}

export function merge_asset_bindings(bindings: readonly LiveAssetBinding[], added: readonly LiveAssetBinding[]): LiveAssetBinding[] {
  const merged = new Map(bindings.map((binding) => [binding.localAssetId, binding]));
  for (const binding of added) {
    const known = merged.get(binding.localAssetId);
    if (known && (known.assetId !== binding.assetId || known.bytes !== binding.bytes)) throw new Error('Live asset identity changed');
    merged.set(binding.localAssetId, binding);
  }
  return [...merged.values()];
}
