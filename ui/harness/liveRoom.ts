// Live sessions of one canvas against the real service, each with a journal of its own in the
// page's IndexedDB: the test drives seeded random edits through them and reads their journals.
// The journals' keys depend only on the account, the canvas and the session's number, so a
// reopened browser profile finds what an earlier page left there.

import { isValidProject } from '../src/model/document';
import { mulberry32, randomItem, type Rng } from '../src/model/testing/randomWorkspace';
import type { CanvasItem, Project } from '../src/model/types';
import { LiveJournal } from '../src/live/journal';
import { LiveSession } from '../src/live/session';
import { fetch_live_api } from '../src/live/testing/fetchLiveApi';

export interface LiveRoomRecord {
  seq: number;
  generation: number;
  drafts: number;
  blocked: boolean;
  canonical: Project | null;
}

interface Client {
  key: [string, string];
  session: LiveSession;
  view: Project | null;
  ids: number;
}

const clients: Client[] = [];
const int = (rng: Rng, n: number) => Math.floor(rng() * n);

function journal_account(accountId: string, index: number): string {
  return `${accountId}:session-${index}`;
}

export function start_room(accountId: string, canvasId: string, baseRevision: string, count: number): void {
  stop_room();
  for (let index = 0; index < count; index += 1) {
    const client: Client = { key: [journal_account(accountId, index), canvasId], session: null as unknown as LiveSession, view: null, ids: 0 };
    client.session = new LiveSession({
      accountId: client.key[0],
      canvasId,
      baseRevision,
      api: fetch_live_api(canvasId),
      onStatus: () => undefined,
      onProject: (project) => {
        client.view = project;
      },
      newId: () => crypto.randomUUID(),
    });
    clients.push(client);
    void client.session.start();
  }
}

export function stop_room(): void {
  for (const client of clients.splice(0)) client.session.stop();
}

// One random edit of a session's view: a move, a title, a text with runs, a name, an added
// shape, a removal or a reorder. Answers the edit's token (it is in the canvas once the edit
// lands), or null when the session had nothing to edit.
function edit_of(view: Project, rng: Rng, token: string, client: number, ids: number): Project | null {
  const items = view.items;
  const target = items.length > 0 ? items[int(rng, items.length)]! : null;
  const replace = (next: CanvasItem) => ({ ...view, items: items.map((item) => (item.id === next.id ? next : item)) });
  switch (int(rng, 8)) {
    case 0:
      return target ? replace({ ...target, x: target.x + 1 + int(rng, 50), y: int(rng, 500) }) : null;
    case 1:
      return target ? replace({ ...target, title: token }) : null;
    case 2: {
      if (!target || target.type !== 'text') return { ...view, name: token };
      const content = `${token}${int(rng, 9)}`;
      return replace({ ...target, content, textRuns: [{ text: content.slice(0, 3), bold: true }, { text: content.slice(3) }] });
    }
    case 3:
      return { ...view, name: token };
    case 4:
    case 5: {
      const item = randomItem(rng, `i-${client}-${ids}-${token}`, int(rng, 2) === 0 ? 'shape' : 'text') as unknown as CanvasItem;
      item.title = token;
      return { ...view, items: [...items, item] };
    }
    case 6:
      return target ? { ...view, items: items.filter((item) => item !== target) } : null;
    default: {
      if (items.length < 2) return null;
      const moved = [...items];
      const [item] = moved.splice(int(rng, moved.length), 1);
      moved.splice(int(rng, moved.length + 1), 0, item!);
      return { ...view, items: moved };
    }
  }
}

export async function edit_room(index: number, seed: number, token: string): Promise<'edited' | 'skipped'> {
  const client = clients[index];
  const view = client?.view;
  if (!client || !view) return 'skipped';
  client.ids += 1;
  const after = edit_of(view, mulberry32(seed), token, index, client.ids);
  if (!after || !isValidProject(after)) return 'skipped';
  await client.session.edit(view, after);
  client.view = after;
  return 'edited';
}

export function retry_room(): void {
  for (const client of clients) client.session.retry();
}

export async function read_room(accountId: string, canvasId: string, count: number): Promise<LiveRoomRecord[]> {
  const records: LiveRoomRecord[] = [];
  for (let index = 0; index < count; index += 1) {
    const journal = new LiveJournal([journal_account(accountId, index), canvasId]);
    try {
      const record = await journal.read();
      records.push({
        seq: record.seq,
        generation: record.generation ?? 0,
        drafts: record.drafts.length,
        blocked: !!record.blocked,
        canonical: record.canonical ?? null,
      });
    } finally {
      journal.close();
    }
  }
  return records;
}

export function room_views(): (Project | null)[] {
  return clients.map((client) => client.view);
}
