// @vitest-environment node
// Random canvases and random edits: aligning, resizing a selection and
// restacking must never leave a canvas that the save rules refuse, and must
// keep what the editor promises (groups keep their shape, locked items are
// never moved).

import { describe, expect, it } from 'vitest';
import { alignItems, type AlignMode } from './align.ts';
import { isValidWorkspace, normalizeForSave } from './document.ts';
import { itemBounds, resizeRect, scaleIntoBounds, type ResizeHandle } from './geometry.ts';
import { expandToGroups } from './groups.ts';
import { reorderItems, type ReorderMode } from './reorder.ts';
import { FIXED_NOW } from './testing/canvasFixtures.ts';
import { mulberry32, type Rng } from './testing/randomWorkspace.ts';
import type { CanvasItem, Workspace } from './types.ts';

type Random = Rng;
const pick = <T,>(random: Random, list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
const between = (random: Random, min: number, max: number): number => min + random() * (max - min);

function randomItem(random: Random, index: number): CanvasItem {
  const base = {
    id: `item-${index}`,
    title: `item ${index}`,
    createdAt: FIXED_NOW,
    x: between(random, -5000, 5000),
    y: between(random, -5000, 5000),
    width: between(random, 0.5, 1500),
    height: between(random, 0.5, 1500),
    ...(random() < 0.4 ? { groupId: `group-${Math.floor(random() * 3)}` } : {}),
    ...(random() < 0.15 ? { locked: true } : {}),
  };
  switch (pick(random, ['shape', 'path', 'arrow', 'text', 'image'] as const)) {
    case 'path':
      return { ...base, type: 'shape', shape: 'path', points: [0, 0, random(), random(), 1, 1], fill: 'none', stroke: '#526fe8', strokeWidth: 3 };
    case 'arrow':
      return { ...base, type: 'shape', shape: 'arrow', arrowAxis: 'diagonal', flipX: random() < 0.5, fill: 'none' };
    case 'text':
      return { ...base, type: 'text', content: 'hello', textRuns: [{ text: 'hel', bold: true }, { text: 'lo' }] };
    case 'image':
      return { ...base, type: 'image', assetId: '0b6c1a8e-6a6f-4f4e-9a51-2f1c1f6f0c11.png', mime: 'image/png' };
    default:
      return { ...base, type: 'shape', shape: pick(random, ['rectangle', 'ellipse', 'triangle', 'diamond'] as const), fill: '#dce5ff' };
  }
}

function randomSelection(random: Random, items: readonly CanvasItem[]): string[] {
  return items.filter(() => random() < 0.5).map((item) => item.id);
}

function workspaceOf(items: CanvasItem[]): Workspace {
  const project = { id: 'canvas', name: 'canvas', createdAt: FIXED_NOW, updatedAt: FIXED_NOW, viewport: { x: 0, y: 0, zoom: 1 }, items };
  return { schemaVersion: 4, activeProjectId: 'canvas', projects: [project] };
}

// The editor's selection resize: the bounds of the unlocked selection are
// resized from a corner, and every selected item is mapped into them.
function resizeSelection(random: Random, items: readonly CanvasItem[], ids: readonly string[]): readonly CanvasItem[] {
  const selected = new Set(expandToGroups(items, ids));
  const moving = items.filter((item) => selected.has(item.id) && item.locked !== true);
  const from = itemBounds(moving);
  if (from === undefined) return items;
  const handle = pick(random, ['nw', 'ne', 'sw', 'se'] as const satisfies readonly ResizeHandle[]);
  const to = resizeRect(from, handle, between(random, -3000, 3000), between(random, -3000, 3000), random() < 0.5);
  return items.map((item) => (moving.includes(item) ? scaleIntoBounds(item, from, to) : item));
}

function offsetsWithinGroups(items: readonly CanvasItem[]): Map<string, [number, number]> {
  const first = new Map<string, CanvasItem>();
  const offsets = new Map<string, [number, number]>();
  for (const item of items) {
    if (item.groupId === undefined) continue;
    const anchor = first.get(item.groupId) ?? item;
    first.set(item.groupId, anchor);
    offsets.set(item.id, [item.x - anchor.x, item.y - anchor.y]);
  }
  return offsets;
}

const ALIGN_MODES: readonly AlignMode[] = ['left', 'center', 'right', 'top', 'middle', 'bottom', 'horizontal', 'vertical'];
const REORDER_MODES: readonly ReorderMode[] = ['front', 'back', 'forward', 'backward'];

describe('random edits keep canvases saveable', () => {
  it.each(Array.from({ length: 40 }, (_, i) => 0x5eed + i * 7919))('seed %i', (seed) => {
    const random = mulberry32(seed);
    let items: readonly CanvasItem[] = Array.from({ length: 2 + Math.floor(random() * 14) }, (_, i) => randomItem(random, i));
    for (let step = 0; step < 30; step++) {
      const ids = randomSelection(random, items);
      const before = items;
      const operation = pick(random, ['align', 'resize', 'reorder'] as const);
      if (operation === 'align') {
        const mode = pick(random, ALIGN_MODES);
        items = alignItems(items, ids, mode);
        const shapes = offsetsWithinGroups(before);
        for (const [id, [dx, dy]] of offsetsWithinGroups(items)) {
          const was = shapes.get(id)!;
          expect(dx, `${mode} keeps group shape`).toBeCloseTo(was[0], 6);
          expect(dy, `${mode} keeps group shape`).toBeCloseTo(was[1], 6);
        }
      } else if (operation === 'resize') {
        items = resizeSelection(random, items, ids);
      } else {
        items = reorderItems(items, ids, pick(random, REORDER_MODES));
        expect([...items].sort((a, b) => a.id.localeCompare(b.id))).toEqual([...before].sort((a, b) => a.id.localeCompare(b.id)));
        // Only the unlocked selection moves: everything else, locked items
        // included, keeps its order.
        const selected = new Set(expandToGroups(before, ids));
        const staying = (list: readonly CanvasItem[]): CanvasItem[] => list.filter((item) => !selected.has(item.id) || item.locked === true);
        expect(staying(items)).toEqual(staying(before));
      }
      before.forEach((item) => {
        if (item.locked === true) expect(items).toContain(item);
      });
      const saved = normalizeForSave(workspaceOf([...items]));
      expect(isValidWorkspace(saved), `${operation} at step ${step}`).toBe(true);
    }
  });
});
