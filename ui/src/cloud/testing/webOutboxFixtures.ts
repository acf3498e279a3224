// Small canvases, workspaces and operation contexts for the browser outbox's tests.

import type { Project, Workspace } from '../../model/types';
import type { CloudOperationContext } from '../operation';

export const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

export function board(id: string, name = 'Board', extra: Partial<Project> = {}): Project {
  return {
    id,
    name,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    viewport: { x: 0, y: 0, zoom: 1 },
    items: [],
    ...extra,
  };
}

export function workspace_of(...projects: Project[]): Workspace {
  return { schemaVersion: 3, activeProjectId: projects[0]!.id, projects };
}

export interface ContextOptions {
  signal?: AbortSignal;
  // Called on every assertCurrent with its count, from 1; a throw is the context's.
  onAssert?: (count: number) => void;
}

export function test_context(options: ContextOptions = {}): CloudOperationContext {
  let count = 0;
  return {
    session: { accountId: ACCOUNT, environment: 'production', generation: 1, signal: new AbortController().signal },
    signal: options.signal ?? new AbortController().signal,
    assertCurrent() {
      count += 1;
      options.onAssert?.(count);
    },
  };
}

// A signal that has been aborted without a reason, which no AbortController makes.
export function reasonless_aborted_signal(): AbortSignal {
  const target = new EventTarget();
  return Object.assign(target, { aborted: true, reason: undefined, onabort: null, throwIfAborted() {}, any: undefined }) as unknown as AbortSignal;
}
