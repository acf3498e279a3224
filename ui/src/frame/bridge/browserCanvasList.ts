// Reads the canvas list of a browser workspace store without opening it for writing: the
// account panel lists the workspace that is not selected from here.

import { parseWorkspace } from '../../model/document';
import type { Workspace } from '../../model/types';
import { summarizeCanvas, type CanvasSummary } from '../../model/canvasSummary';
import { IS_DESKTOP } from './transport';
import {
  guarded_invoke,
  storage_scope_key,
  type BridgeSession,
} from './workspaceBridge';

export interface CanvasListEntry extends CanvasSummary {
  binding?: string;
}

export const BROWSER_WORKSPACE_DATABASE = 'brolt-preview-v1';
const STATE_STORE = 'state';
const LIVE_PREFIX = 'live:';

export function web_outbox_database_name(accountId: string, environment = 'production'): string {
  return `plumweft-cloud-outbox-v1:${environment}:account:${accountId}`;
}

// Opening without a version creates a missing database; that creation is aborted so that
// reading a list never leaves an empty store behind.
function open_existing(name: string): Promise<IDBDatabase | null> {
  return new Promise((resolve, reject) => {
    let creating = false;
    const request = indexedDB.open(name);
    request.onupgradeneeded = () => {
      creating = true;
      request.transaction?.abort();
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = (event) => {
      if (creating) {
        event.preventDefault();
        resolve(null);
      } else {
        reject(request.error ?? new Error('Canvas list unavailable'));
      }
    };
  });
}

function read_state(db: IDBDatabase): Promise<CanvasListEntry[]> {
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(STATE_STORE, 'readonly');
    let workspace: Workspace | null = null;
    const bindings = new Map<string, string>();
    const cursor = transaction.objectStore(STATE_STORE).openCursor();
    cursor.onsuccess = () => {
      const entry = cursor.result;
      if (!entry) return;
      const key = entry.key;
      if (key === 'workspace') workspace = parseWorkspace(entry.value);
      else if (typeof key === 'string' && key.startsWith(LIVE_PREFIX) && typeof entry.value === 'string') {
        bindings.set(key.slice(LIVE_PREFIX.length), entry.value);
      }
      entry.continue();
    };
    transaction.oncomplete = () => {
      const projects = workspace?.projects ?? [];
      resolve(
        projects.map((project) => {
          const summary: CanvasListEntry = summarizeCanvas(project);
          const binding = bindings.get(project.id);
          if (binding !== undefined) summary.binding = binding;
          return summary;
        }),
      );
    };
    transaction.onabort = () => reject(transaction.error ?? new Error('Canvas list unavailable'));
  });
}

export async function read_browser_canvas_list(name: string): Promise<CanvasListEntry[]> {
  const db = await open_existing(name);
  if (!db) return [];
  try {
    if (!db.objectStoreNames.contains(STATE_STORE)) return [];
    return await read_state(db);
  } finally {
    db.close();
  }
}

interface CanvasCatalog {
  accountId?: unknown;
  projects?: unknown;
}

// The canvases of the workspace that is not selected, for the account panel.
export async function inactive_canvas_catalog(session: BridgeSession): Promise<CanvasListEntry[]> {
  session.assertCurrent();
  const account = session.accountId;
  const key = storage_scope_key();
  if (key !== 'local' && key !== `account:production:${account}`) throw new Error('Account changed');
  let list: CanvasListEntry[];
  if (IS_DESKTOP) {
    const answer = await guarded_invoke<CanvasCatalog>('cloud_inactive_canvas_catalog', {});
    if (answer?.accountId !== account) throw new Error('Account changed');
    list = Array.isArray(answer.projects) ? (answer.projects as CanvasListEntry[]) : [];
  } else {
    list = await read_browser_canvas_list(key === 'local' ? web_outbox_database_name(account) : BROWSER_WORKSPACE_DATABASE);
  }
  session.assertCurrent();
  if (storage_scope_key() !== key) throw new Error('Workspace changed');
  return list;
}
