// Live sessions of one canvas against the real service, each on a journal in the page's
// IndexedDB: the test drives seeded random edits through them and reads their journals. The
// calls go through the page's cloud client, so the web edition fetches and the desktop window
// asks the core (`cloud_api_request`). Journals are named by the account, the canvas and a
// number the test picks, so a reopened profile or a second tab finds the same journal. Media
// need the account's workspace selected: pictures go into its media, the sessions upload them
// with their commits and fetch the ones others bound.

import { app_cloud_client } from '../src/cloud/appCloudClient';
import { CloudSessionScope, create_operation_context, type CloudOperationContext } from '../src/cloud/operation';
import { sha256_hex } from '../src/cloud/sync/transferShared';
import { IS_DESKTOP } from '../src/frame/bridge/transport';
import { guarded_invoke, select_workspace } from '../src/frame/bridge/workspaceBridge';
import { isValidProject } from '../src/model/document';
import type { ImportedAsset } from '../src/model/mediaItems';
import { writeBrowserRecord } from '../src/storage/browserStore';
import { install_web_storage, readAssetFile } from '../src/storage/storageFacade';
import { mulberry32, randomItem, type Rng } from '../src/model/testing/randomWorkspace';
import type { CanvasItem, Project } from '../src/model/types';
import { LiveJournal, seed_live_journal } from '../src/live/journal';
import { liveApi, type LiveRoomApi } from '../src/live/liveApi';
import { compose_live_view, merge_undo_step } from '../src/live/ops';
import { LiveSession, type LiveStatus } from '../src/live/session';

export interface LiveRoomRecord {
  seq: number;
  generation: number;
  drafts: number;
  blocked: boolean;
  blockedReason: string | null;
  canonical: Project | null;
}

interface Client {
  journal: number;
  status: LiveStatus | 'reseeding';
  session: LiveSession | null;
  view: Project | null;
  // The session's own edits, latest last, for its undos.
  history: { before: Project; after: Project }[];
  ids: number;
  reseeding: Promise<void> | null;
}

interface Room {
  accountId: string;
  canvasId: string;
  api: LiveRoomApi;
  clients: Client[];
  ended: AbortController;
  reseeds: number;
}

const RESEED_POLL_MS = 200;
let room: Room | null = null;
const int = (rng: Rng, n: number) => Math.floor(rng() * n);

function journal_account(accountId: string, journal: number): string {
  return `${accountId}:session-${journal}`;
}

// The account the page is signed in to, as one operation context for the room's whole life.
async function page_context(accountId: string): Promise<CloudOperationContext> {
  const session = await app_cloud_client().me();
  if (!session || session.accountId !== accountId) throw new Error('Sign in to the account first');
  const scope = new CloudSessionScope('production');
  scope.switchAccount(session.accountId);
  return create_operation_context({ scope, signedIn: () => session, viewOpen: () => true });
}

function start_session(current: Room, client: Client, baseRevision: string): void {
  const session = new LiveSession({
    accountId: journal_account(current.accountId, client.journal),
    canvasId: current.canvasId,
    baseRevision,
    api: current.api,
    onStatus: (status) => {
      if (client.session === session) client.status = status;
    },
    onProject: (project) => {
      if (client.session === session) client.view = project;
    },
    onModeChanged: () => {
      if (client.session === session) client.reseeding ??= reseed(current, client).finally(() => (client.reseeding = null));
    },
    newId: () => crypto.randomUUID(),
  });
  client.session = session;
  void session.start();
}

const pause = (ms: number, signal: AbortSignal) =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => (clearTimeout(timer), resolve()), { once: true });
  });

// What a page does when the room was paused or restarted: the session ends, and once the
// room is live again the journal is seeded from its snapshot with the unsent drafts applied
// on top as one draft, so nobody's accepted work is undone by a stale canonical.
async function reseed(current: Room, client: Client): Promise<void> {
  current.reseeds += 1;
  client.session?.stop();
  client.session = null;
  client.status = 'reseeding';
  const { signal } = current.ended;
  while (!signal.aborted) {
    const snapshot = await current.api.snapshot().catch(() => null);
    if (snapshot?.live && !signal.aborted) {
      const journal = new LiveJournal([journal_account(current.accountId, client.journal), current.canvasId]);
      const record = await journal.read().finally(() => journal.close());
      const local = compose_live_view({ canonical: snapshot.manifest.project, drafts: record.drafts });
      await seed_live_journal(journal_account(current.accountId, client.journal), current.canvasId, snapshot, local);
      if (!signal.aborted) start_session(current, client, snapshot.baseRevision);
      return;
    }
    await pause(RESEED_POLL_MS, signal);
  }
}

// Sessions on the given journals; a number given twice is two sessions on one journal, as two
// tabs of one profile would run them.
export async function start_room(accountId: string, canvasId: string, baseRevision: string, journals: number[]): Promise<void> {
  stop_room();
  const context = await page_context(accountId);
  const current: Room = { accountId, canvasId, api: liveApi(canvasId, context), clients: [], ended: new AbortController(), reseeds: 0 };
  room = current;
  for (const journal of journals) {
    const client: Client = { journal, status: 'connecting', session: null, view: null, history: [], ids: 0, reseeding: null };
    current.clients.push(client);
    start_session(current, client, baseRevision);
  }
}

export function stop_room(): void {
  const current = room;
  room = null;
  if (!current) return;
  current.ended.abort();
  for (const client of current.clients) {
    client.session?.stop();
    client.session = null;
  }
}

// One random edit of a session's view: a move, a title (the token), a text with runs, a name,
// an added shape or text, a removal, a reorder, or an undo of the session's last edit. Answers
// the new version, or null when the session had nothing to edit.
function edit_of(view: Project, rng: Rng, token: string, client: number, ids: number): Project | 'undo' | null {
  const items = view.items;
  const target = items.length > 0 ? items[int(rng, items.length)]! : null;
  const replace = (next: CanvasItem) => ({ ...view, items: items.map((item) => (item.id === next.id ? next : item)) });
  switch (int(rng, 9)) {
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
    case 7:
      return 'undo';
    default: {
      if (items.length < 2) return null;
      const moved = [...items];
      const [item] = moved.splice(int(rng, moved.length), 1);
      moved.splice(int(rng, moved.length + 1), 0, item!);
      return { ...view, items: moved };
    }
  }
}

// A picture of the workspace's media on a new item.
function picture_added(view: Project, rng: Rng, token: string, id: string, assetId: string): Project {
  const item = randomItem(rng, id, 'image') as unknown as CanvasItem;
  item.title = token;
  item.assetId = assetId;
  return { ...view, items: [...view.items, item] };
}

// `assetId`: the edit puts that picture on the canvas.
export async function edit_room(index: number, seed: number, token: string, assetId?: string): Promise<'edited' | 'skipped'> {
  const client = room?.clients[index];
  const session = client?.session;
  const view = client?.view;
  if (!client || !session || !view) return 'skipped';
  client.ids += 1;
  const rng = mulberry32(seed);
  let after = assetId
    ? picture_added(view, rng, token, `m-${index}-${client.ids}-${token}`, assetId)
    : edit_of(view, rng, token, index, client.ids);
  if (after === 'undo') {
    const step = client.history.pop();
    // Others' edits since stay: the undo takes back only what the step changed.
    after = step ? merge_undo_step(view, step.after, step.before, () => `u-${index}-${(client.ids += 1)}-${token}`) : null;
  }
  if (!after || !isValidProject(after)) return 'skipped';
  try {
    await session.edit(view, after);
  } catch {
    return 'skipped'; // a session ended under the edit by a pause: the view never changed
  }
  client.history.push({ before: view, after });
  if (client.session === session) client.view = after;
  return 'edited';
}

export function retry_room(): void {
  for (const client of room?.clients ?? []) client.session?.retry();
}

export async function read_room(accountId: string, canvasId: string, journals: number[]): Promise<LiveRoomRecord[]> {
  const records: LiveRoomRecord[] = [];
  for (const number of journals) {
    const journal = new LiveJournal([journal_account(accountId, number), canvasId]);
    try {
      const record = await journal.read();
      records.push({
        seq: record.seq,
        generation: record.generation ?? 0,
        drafts: record.drafts.length,
        blocked: !!record.blocked,
        blockedReason: record.blocked ? (record.blockedReason ?? null) : null,
        canonical: record.canonical ?? null,
      });
    } finally {
      journal.close();
    }
  }
  return records;
}

// Each session's view, null while it has none or is being reseeded after a pause or restart.
export function room_views(): (Project | null)[] {
  return (room?.clients ?? []).map((client) => (client.reseeding || !client.session ? null : client.view));
}

// What each session last reported, for a test's failure message.
export function room_statuses(): string[] {
  return (room?.clients ?? []).map((client) => client.status);
}

export function room_reseeds(): number {
  return room?.reseeds ?? 0;
}

export async function enter_cloud(accountId: string): Promise<void> {
  if (!IS_DESKTOP) install_web_storage();
  await select_workspace({ accountId, assertCurrent: () => undefined }, 'cloud');
}

// A picture put into the workspace's media: its bytes on the web edition, a file the core
// imports on the desktop. Answers its local asset id.
export async function add_media(picture: { base64?: string; path?: string }): Promise<string> {
  if (IS_DESKTOP) {
    const [asset] = await guarded_invoke<ImportedAsset[]>('import_files', { paths: [picture.path] });
    return asset!.id;
  }
  const bytes = Uint8Array.from(atob(picture.base64 ?? ''), (c) => c.charCodeAt(0));
  const id = `${crypto.randomUUID()}.png`;
  await writeBrowserRecord('assets', id, new Blob([bytes], { type: 'image/png' }));
  return id;
}

// The SHA-256 (hex) of a picture as this page stores it, or null while it has none.
export async function media_digest(assetId: string): Promise<string | null> {
  try {
    return await sha256_hex(await (await readAssetFile(assetId)).arrayBuffer());
  } catch {
    return null;
  }
}
