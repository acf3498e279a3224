// The main view's list of the workspace that is not open: reloaded whenever the signed-in
// account, the storage scope or the generation changes, kept per account and side.

import { useEffect, useState } from 'react';
import type { CanvasListEntry } from '../frame/bridge/browserCanvasList';

export type CatalogSide = 'local' | 'cloud';

export interface InactiveCatalogInputs {
  accountId: string | null;
  // storage_scope_key(): "local" or "account:production:<account>".
  scopeKey: string;
  generation: number;
  // A workspace switch is running: its half-changed state is not read.
  switching: boolean;
  // read_inactive_catalog inside a fresh operation context.
  load: () => Promise<CanvasListEntry[]>;
  // The canvases of a validated emergency copy of the inactive workspace, or null.
  emergencyCanvases?: (accountId: string, side: CatalogSide) => CanvasListEntry[] | null;
}

export type CatalogLists = Readonly<Record<string, readonly CanvasListEntry[]>>;

export function catalog_key(accountId: string, side: CatalogSide): string {
  return `${accountId}|${side}`;
}

// The side that is not open, or null when nothing should be read now.
export function inactive_side(accountId: string | null, scopeKey: string): CatalogSide | null {
  if (accountId === null) return null;
  if (scopeKey === 'local') return 'cloud';
  if (scopeKey === `account:production:${accountId}`) return 'local';
  return null;
}

// An emergency copy holds what the user last had; the catalog only knows the live bindings.
export function rebuild_from_emergency_copy(
  catalog: readonly CanvasListEntry[],
  copy: readonly CanvasListEntry[],
): CanvasListEntry[] {
  const bindings = new Map(catalog.map((entry) => [entry.id, entry.binding]));
  return copy.map((entry) => {
    const { binding: _ignored, ...rest } = entry;
    const binding = bindings.get(entry.id);
    return binding === undefined ? rest : { ...rest, binding };
  });
}

export function use_inactive_catalog(inputs: InactiveCatalogInputs): CatalogLists {
  const { accountId, scopeKey, generation, switching, load, emergencyCanvases } = inputs;
  const [lists, setLists] = useState<CatalogLists>({});

  useEffect(() => {
    if (switching) return;
    const side = inactive_side(accountId, scopeKey);
    if (accountId === null || side === null) return;
    let stale = false;
    load().then(
      (catalog) => {
        if (stale) return;
        const copy = emergencyCanvases?.(accountId, side) ?? null;
        const list = copy ? rebuild_from_emergency_copy(catalog, copy) : catalog;
        setLists((previous) => ({ ...previous, [catalog_key(accountId, side)]: list }));
      },
      // The list stays as it was: the next change of account, scope or generation retries.
      () => undefined,
    );
    return () => {
      stale = true;
    };
    // The loader and the copy reader are the view's; a new function alone is no reason to read.
  }, [accountId, scopeKey, generation, switching]);

  return lists;
}
