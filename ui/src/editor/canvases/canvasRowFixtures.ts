import type { CanvasRow, CloudController } from './cloudController';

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

// A signed-in account controller over the given rows that grants every operation.
export function cloudOver(rows: CanvasRow[], overrides: Partial<CloudController> = {}): CloudController {
  return {
    state: {
      canvases: rows,
      signedIn: true,
      online: true,
      available: true,
      reachable: true,
      activity: null,
      quota: { liveCanvasLimit: null, liveCanvasCount: rows.length },
      session: { accountId: 'account_1', expiresAt: 0 },
      legacyCanvases: [],
      welcome: 'idle',
    },
    openCanvas: async () => true,
    addLocalCanvas: async () => true,
    upload: async () => undefined,
    deleteCloudCanvas: async () => true,
    toggleCanvas: async () => true,
    isLiveCanvas: () => false,
    liveEnabled: false,
    retryWelcome: () => undefined,
    createRefusal: () => null,
    ...overrides,
  };
}
