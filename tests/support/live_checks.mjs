// What the tests read of a canvas that may be live. A live canvas's edits go to its room and
// reach the canvas's head revision only at a pause or a removal, so "sent" and "what the
// service holds" are read from the room for such a canvas.

// The status labels a canvas shows once the service holds its content: a canvas of the room
// says "live" where a canvas sent by commits says "synced".
export const SETTLED_STATUSES = ['synced', 'live'];
export const SETTLED_LABEL = SETTLED_STATUSES.map((status) => `.sync-state[data-sync-status="${status}"]`).join(', ');
export const SETTLED_SCRIPT = `return ${JSON.stringify(SETTLED_STATUSES)}.includes(document.querySelector('.sync-state')?.getAttribute('data-sync-status'));`;

// Where the service stands with a listed canvas: its head revision and, for a live canvas, the
// room's generation and seq, which move with every change the room takes. Null when unlisted.
export function service_mark(row) {
  if (!row) return null;
  return `${row.revision}:${row.live === true ? `${row.generation ?? 0}:${row.seq ?? 0}` : '-'}`;
}

// The manifest of what the service holds now for a listed canvas: the room's head while it is
// live, else the head revision. `call(method, path)` answers { status, body } of the cloud API.
export async function service_manifest(call, row) {
  if (row.live === true) {
    const snapshot = await call('GET', `/canvases/${row.canvasId}/live/snapshot`);
    return snapshot.status === 200 ? { status: 200, body: snapshot.body.manifest } : snapshot;
  }
  return call('GET', `/canvases/${row.canvasId}/manifest`);
}

// Commits an empty canvas of this name to the account of the page's session, as a client that
// sends canvases by commits does; answers its id.
export async function commit_plain_canvas(page, name) {
  const canvasId = globalThis.crypto.randomUUID();
  const at = new Date().toISOString();
  const project = { id: canvasId, name, createdAt: at, updatedAt: at, viewport: { x: 0, y: 0, zoom: 1 }, items: [] };
  const manifest = { syncProtocolVersion: 1, contentSchemaVersion: 3, canvasId, project, assets: [] };
  const answer = await page.evaluate(
    async ([canvasId, body]) => {
      const res = await fetch(`/api/cloud/v1/canvases/${canvasId}/commits`, {
        method: 'POST',
        headers: { Accept: 'application/json', 'Content-Type': 'application/json', 'X-Plumweft-CSRF': '1', 'If-None-Match': '*' },
        credentials: 'same-origin',
        body: JSON.stringify(body),
      });
      return { status: res.status, text: await res.text() };
    },
    [canvasId, { mutationId: globalThis.crypto.randomUUID(), baseRevision: null, manifest }],
  );
  if (answer.status !== 201) throw new Error(`commit of ${name}: ${answer.status} ${answer.text}`);
  return canvasId;
}
