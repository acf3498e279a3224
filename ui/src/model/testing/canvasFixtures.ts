// Small builders for the canvas model tests: predictable ids and times, and
// items that pass the document rules unless a test says otherwise.

import type { ModelEnv } from '../modelEnv.ts';
import type { CanvasItem } from '../types.ts';

export const FIXED_NOW = '2026-01-02T03:04:05.678Z';

/** Ids "id-1", "id-2", ... in call order; a fixed clock; texts passed through. */
export function testEnv(prefix = 'id'): ModelEnv & { readonly issued: string[] } {
  const issued: string[] = [];
  return {
    issued,
    newId: () => {
      const id = `${prefix}-${issued.length + 1}`;
      issued.push(id);
      return id;
    },
    nowIso: () => FIXED_NOW,
    translate: (text, values) =>
      values === undefined ? text : text.replace(/\{(\w+)\}/g, (whole, name: string) => (Object.hasOwn(values, name) ? String(values[name]) : whole)),
  };
}

export function box(id: string, x: number, y: number, width = 10, height = 10, extra: Partial<CanvasItem> = {}): CanvasItem {
  return { id, type: 'shape', shape: 'rectangle', title: id, createdAt: FIXED_NOW, x, y, width, height, ...extra };
}

export function idsOf(items: readonly CanvasItem[]): string[] {
  return items.map((item) => item.id);
}
