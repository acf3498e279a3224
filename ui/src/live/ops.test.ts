// @vitest-environment node
// The shared live-operation cases (testdata/live/ops.json), and the room's apply cases
// (testdata/live/apply.json) once the service provides them: both sides must agree.
import { existsSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { readTestdata } from '../model/testing/workspaceCases';
import type { CanvasItem, Project } from '../model/types';
import {
  apply_live_draft,
  apply_live_ops,
  can_rebase_mutation,
  compose_live_view,
  diff_project_ops,
  make_live_mutation,
  merge_asset_bindings,
  merge_item_fields,
  merge_undo_step,
  mutation_still_applies,
  select_asset_bindings,
  type LiveAssetBinding,
  type LiveOp,
} from './ops';

interface Named {
  name: string;
  error?: string;
}
interface DraftCase extends Named {
  base: Project;
  ops: LiveOp[];
  now: Project;
  identityChanged?: boolean;
}
interface Vectors {
  diff: (Named & { before: Project; after: Project; ops?: LiveOp[]; roundTrip?: false })[];
  apply: (Named & { project: Project; ops: LiveOp[]; result: Project })[];
  stillApplies: (DraftCase & { expected: boolean })[];
  rebase: (DraftCase & { expected: boolean })[];
  draft: (DraftCase & { result: Project })[];
  mergeItem: (Named & { base: CanvasItem; edited: CanvasItem; latest: CanvasItem; item: CanvasItem; conflict: boolean })[];
  undo: (Named & { current: Project; before: Project; after: Project; freshIds: string[]; result?: Project })[];
  selectAssets: (Named & { bindings: LiveAssetBinding[]; project: Project; result?: LiveAssetBinding[] })[];
  mergeAssets: (Named & { bindings: LiveAssetBinding[]; added: LiveAssetBinding[]; result?: LiveAssetBinding[] })[];
}

const vectors = readTestdata('live/ops.json') as Vectors;
const rows = <T extends Named>(cases: T[]) => cases.map((entry) => [entry.name, entry] as const);

function draft_of(entry: DraftCase) {
  const mutation = make_live_mutation(entry.base, entry.ops, '00000000-0000-4000-8000-00000000000a');
  if (entry.identityChanged) mutation.identityChanged = true;
  return mutation;
}

function outcome<T>(run: () => T): T | { error: string } {
  try {
    return run();
  } catch (error) {
    return { error: (error as Error).message };
  }
}

describe('diff_project_ops', () => {
  it.each(rows(vectors.diff))('%s', (_name, entry) => {
    if (entry.error) {
      expect(() => diff_project_ops(entry.before, entry.after)).toThrow(entry.error);
      return;
    }
    const ops = diff_project_ops(entry.before, entry.after);
    expect(ops).toEqual(entry.ops);
    if (entry.roundTrip === false) return;
    expect(apply_live_ops(entry.before, ops)).toEqual({ ...entry.after, updatedAt: entry.before.updatedAt, viewport: entry.before.viewport });
  });

  it('stops at the name when both versions share their item list', () => {
    const before = vectors.diff[0]!.before;
    expect(diff_project_ops(before, { ...before, name: 'Other' })).toEqual([{ type: 'rename', name: 'Other' }]);
  });
});

describe('apply_live_ops', () => {
  it.each(rows(vectors.apply))('%s', (_name, entry) => {
    expect(apply_live_ops(entry.project, entry.ops)).toEqual(entry.result);
  });

  it('answers the same object for no ops and keeps untouched items as they were', () => {
    const project = vectors.apply[0]!.project;
    expect(apply_live_ops(project, [])).toBe(project);
    const renamed = apply_live_ops(project, [{ type: 'rename', name: 'N' }]);
    expect(renamed.items[0]).toBe(project.items[0]);
  });
});

interface RoomCase {
  name?: string;
  project: Project;
  ops: LiveOp[];
  result?: Project;
  expected?: Project;
  error?: string;
}

// The service's file may be a list or an object with a list of cases; any other shape fails.
function room_cases(): RoomCase[] | null {
  if (!existsSync(new URL('../../../testdata/live/apply.json', import.meta.url))) return null;
  const file = readTestdata('live/apply.json') as unknown;
  const cases = Array.isArray(file) ? file : (file as { cases?: unknown }).cases;
  if (!Array.isArray(cases) || cases.length === 0) throw new Error('testdata/live/apply.json holds no list of cases');
  return cases as RoomCase[];
}

describe('the room’s apply cases', () => {
  const cases = room_cases();
  it('are present, or this run checks the shared ops cases only', () => {
    if (cases === null) console.warn('testdata/live/apply.json is absent: only testdata/live/ops.json was checked');
    expect(cases === null || cases.length > 0).toBe(true);
  });
  it.each((cases ?? []).map((entry, index) => [entry.name ?? `case ${index + 1}`, entry] as const))('%s', (_name, entry) => {
    expect(entry.project && Array.isArray(entry.ops)).toBeTruthy();
    const got = outcome(() => apply_live_ops(entry.project, entry.ops));
    expect(got).toEqual(entry.error !== undefined ? { error: entry.error } : (entry.result ?? entry.expected));
  });
});

describe('drafts against a changed canvas', () => {
  it.each(rows(vectors.stillApplies))('still applies: %s', (_name, entry) => {
    expect(mutation_still_applies(entry.now, draft_of(entry))).toBe(entry.expected);
  });
  it.each(rows(vectors.rebase))('can be rebased: %s', (_name, entry) => {
    expect(can_rebase_mutation(entry.now, draft_of(entry))).toBe(entry.expected);
  });
  it.each(rows(vectors.draft))('applied: %s', (_name, entry) => {
    expect(apply_live_draft(entry.now, draft_of(entry))).toEqual(entry.result);
  });

  it('records what it changes: originals of sets and removes, the old name, the old order', () => {
    const base = vectors.diff[4]!.before;
    const mutation = make_live_mutation(base, vectors.diff[4]!.ops!);
    expect(mutation.mutationId).toMatch(/^[\da-f]{8}-[\da-f]{4}-4[\da-f]{3}-[89ab][\da-f]{3}-[\da-f]{12}$/);
    expect(mutation.originals.map((item) => item.id)).toEqual(['b', 'c']);
    expect(mutation.oldName).toBe('Old');
    expect(mutation.order).toEqual(['a', 'b', 'c']);
    expect(make_live_mutation(base, [{ type: 'add', item: base.items[0]! }])).not.toHaveProperty('oldName');
  });

  it('composes the view from the journal drafts, then the extra ones it does not hold', () => {
    const canonical = vectors.draft[2]!.now;
    const first = make_live_mutation(canonical, [{ type: 'set', id: 'a', fields: { x: 1 } }], 'm1');
    const second = make_live_mutation(canonical, [{ type: 'set', id: 'a', fields: { x: 2 } }], 'm2');
    expect(compose_live_view({ drafts: [first] })).toBeUndefined();
    expect(compose_live_view({ canonical, drafts: [second, first] }, [second])!.items[0]!.x).toBe(1);
    expect(compose_live_view({ canonical, drafts: [first] }, [first, second])!.items[0]!.x).toBe(2);
  });
});

describe('merges', () => {
  it.each(rows(vectors.mergeItem))('item: %s', (_name, entry) => {
    expect(merge_item_fields(entry.base, entry.edited, entry.latest)).toEqual({ item: entry.item, conflict: entry.conflict });
  });
  it.each(rows(vectors.undo))('undo: %s', (_name, entry) => {
    const fresh = [...entry.freshIds];
    const got = outcome(() => merge_undo_step(entry.current, entry.before, entry.after, () => fresh.shift() ?? 'unexpected'));
    expect(got).toEqual(entry.error !== undefined ? { error: entry.error } : entry.result);
  });
  it.each(rows(vectors.selectAssets))('asset selection: %s', (_name, entry) => {
    const got = outcome(() => select_asset_bindings(entry.bindings, entry.project));
    expect(got).toEqual(entry.error !== undefined ? { error: entry.error } : entry.result);
  });
  it.each(rows(vectors.mergeAssets))('asset merge: %s', (_name, entry) => {
    const got = outcome(() => merge_asset_bindings(entry.bindings, entry.added));
    expect(got).toEqual(entry.error !== undefined ? { error: entry.error } : entry.result);
  });
});
