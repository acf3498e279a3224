// Copies of items: fresh ids, unlocked, and groups kept as new groups of
// their own so a copy never joins the original's group.

import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import { idSet, itemBounds, type IdList, type Point } from './geometry.ts';
import type { CanvasItem } from './types.ts';

const DUPLICATE_OFFSET = 32;

function copiesOf(sources: readonly CanvasItem[], dx: number, dy: number, env: ModelEnv): CanvasItem[] {
  const groups = new Map<string, string>();
  const groupFor = (group: string): string => {
    let fresh = groups.get(group);
    if (fresh === undefined) {
      fresh = env.newId();
      groups.set(group, fresh);
    }
    return fresh;
  };
  const createdAt = env.nowIso();
  return sources.map((item) => {
    const copy: CanvasItem = { ...item, id: env.newId(), x: item.x + dx, y: item.y + dy, locked: false, createdAt };
    if (item.groupId !== undefined) copy.groupId = groupFor(item.groupId);
    return copy;
  });
}

export interface Duplicated {
  readonly items: readonly CanvasItem[];
  readonly ids: readonly string[];
}

/** All items followed by the copies, so the copies lie on top. */
export function duplicateItems(items: readonly CanvasItem[], ids: IdList, env: ModelEnv = defaultEnv): Duplicated {
  const wanted = idSet(ids);
  const sources = items.filter((item) => wanted.has(item.id));
  if (sources.length === 0) return { items, ids: [] };
  const copies = copiesOf(sources, DUPLICATE_OFFSET, DUPLICATE_OFFSET, env);
  return { items: [...items, ...copies], ids: copies.map((copy) => copy.id) };
}

/** Fresh copies laid out as before, their common top-left corner at the target. */
export function pastePlacement(items: readonly CanvasItem[], target: Point, env: ModelEnv = defaultEnv): CanvasItem[] {
  const bounds = itemBounds(items);
  if (bounds === undefined) return [];
  return copiesOf(items, target.x - bounds.x, target.y - bounds.y, env);
}
