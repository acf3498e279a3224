import type { CanvasRow } from './cloudController';

export function row(id: string, overrides: Partial<CanvasRow> = {}): CanvasRow {
  return {
    id,
    kind: id.startsWith('local:') ? 'local' : 'cloud',
    origin: id.startsWith('local:') ? 'local' : 'account',
    title: id,
    itemCount: 0,
    active: false,
    cached: true,
    status: null,
    paused: false,
    updatedAt: 0,
    ...overrides,
  };
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}
