// Flat groups: every item that carries one groupId belongs to that group, and
// a selection always takes whole groups.

import { defaultEnv, type ModelEnv } from './modelEnv.ts';
import { idSet, itemBounds, type IdList, type Rect } from './geometry.ts';
import type { CanvasItem } from './types.ts';

export interface SelectionUnit {
  /** Absent for a loose item, which is a unit of its own. */
  readonly groupId?: string;
  readonly members: readonly CanvasItem[];
  readonly bounds: Rect;
}

/** Ids of the given items and of everything grouped with them, in list order. */
export function expandToGroups(items: readonly CanvasItem[], ids: IdList): string[] {
  const wanted = idSet(ids);
  const groups = new Set<string>();
  for (const item of items) {
    if (wanted.has(item.id) && item.groupId !== undefined) groups.add(item.groupId);
  }
  return items
    .filter((item) => wanted.has(item.id) || (item.groupId !== undefined && groups.has(item.groupId)))
    .map((item) => item.id);
}

function expandedMembers(items: readonly CanvasItem[], ids: IdList): CanvasItem[] {
  const expanded = new Set(expandToGroups(items, ids));
  return items.filter((item) => expanded.has(item.id));
}

export function selectionUnits(items: readonly CanvasItem[], ids: IdList): SelectionUnit[] {
  const units: { groupId?: string; members: CanvasItem[] }[] = [];
  const byGroup = new Map<string, CanvasItem[]>();
  for (const item of expandedMembers(items, ids)) {
    const group = item.groupId;
    if (group === undefined) {
      units.push({ members: [item] });
      continue;
    }
    const members = byGroup.get(group);
    if (members !== undefined) {
      members.push(item);
      continue;
    }
    const fresh = [item];
    byGroup.set(group, fresh);
    units.push({ groupId: group, members: fresh });
  }
  return units.map((unit) => ({ ...unit, bounds: itemBounds(unit.members) as Rect }));
}

// Grouping several groups merges them. A selection that is already exactly
// one group is left alone rather than given a new id for nothing.
export function groupItems(
  items: readonly CanvasItem[],
  ids: IdList,
  ungroup = false,
  env: ModelEnv = defaultEnv,
): readonly CanvasItem[] {
  const members = expandedMembers(items, ids);
  if (members.length < 2 || members.some((item) => item.locked === true)) return items;
  const first = members[0]?.groupId;
  if (ungroup ? members.every((item) => item.groupId === undefined) : first !== undefined && members.every((item) => item.groupId === first)) {
    return items;
  }
  const chosen = new Set(members);
  const groupId = env.newId();
  return items.map((item) => {
    if (!chosen.has(item)) return item;
    if (!ungroup) return { ...item, groupId };
    if (item.groupId === undefined) return item;
    const { groupId: _dropped, ...loose } = item;
    return loose;
  });
}
