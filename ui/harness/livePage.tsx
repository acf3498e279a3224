// The live journal under timing: a live session per canvas over the page's real IndexedDB,
// its room never answering, so an edit's time is the call up to its journal write.

import { useEffect } from 'react';
import { seed_live_journal } from '../src/live/journal';
import { LiveSession, type LiveApi } from '../src/live/session';
import type { CanvasItem, Project } from '../src/model/types';
import {
  add_media,
  edit_room,
  enter_cloud,
  media_digest,
  read_room,
  retry_room,
  room_reseeds,
  room_statuses,
  room_views,
  start_room,
  stop_room,
  type LiveRoomRecord,
} from './liveRoom';

declare global {
  var __plumweftLive:
    | {
        /** Milliseconds of each of `rounds` one-item edits of each canvas, interleaved. */
        time(lists: CanvasItem[][], rounds: number): Promise<number[][]>;
        /** Sessions of one canvas on the real service, on the journals numbered. */
        room: {
          start(accountId: string, canvasId: string, baseRevision: string, journals: number[]): Promise<void>;
          edit(index: number, seed: number, token: string, assetId?: string): Promise<'edited' | 'skipped'>;
          retry(): void;
          read(accountId: string, canvasId: string, journals: number[]): Promise<LiveRoomRecord[]>;
          views(): (Project | null)[];
          reseeds(): number;
          statuses(): string[];
          stop(): void;
          /** The account's workspace selected, for media. */
          enterCloud(accountId: string): Promise<void>;
          addMedia(picture: { base64?: string; path?: string }): Promise<string>;
          digest(assetId: string): Promise<string | null>;
        };
      }
    | undefined;
}

const ACCOUNT = 'account_2f1c6a52-8a5e-4a43-9b1e-0c6f5b7d9e01';

function silentRoom(): LiveApi {
  const never = () => new Promise<never>(() => undefined);
  return { open: never, changes: never, wait: never, commit: never, upload: never, hydrate: never };
}

async function sessionOf(items: CanvasItem[], index: number): Promise<{ session: LiveSession; view: Project }> {
  const id = `c0000000-0000-4000-8000-${String(index).padStart(12, '0')}`;
  const project: Project = { id, name: 'bench', createdAt: items[0]!.createdAt, updatedAt: items[0]!.createdAt, viewport: { x: 0, y: 0, zoom: 1 }, items };
  const account = `${ACCOUNT}:${crypto.randomUUID()}`;
  await seed_live_journal(account, id, { seq: 0, generation: 0, manifest: { project, assets: [] } });
  const session = new LiveSession({ accountId: account, canvasId: id, baseRevision: 'rev-1', api: silentRoom(), onStatus: () => undefined, onProject: () => undefined });
  void session.start();
  return { session, view: project };
}

async function time(lists: CanvasItem[][], rounds: number): Promise<number[][]> {
  const sessions = await Promise.all(lists.map(sessionOf));
  const times = lists.map((): number[] => []);
  for (let round = 0; round < rounds; round += 1) {
    for (const [index, entry] of sessions.entries()) {
      const before = entry.view;
      const at = round % before.items.length;
      const items = before.items.slice();
      items[at] = { ...items[at]!, x: items[at]!.x + 1 };
      const after = { ...before, items };
      const start = performance.now();
      await entry.session.edit(before, after);
      times[index]!.push(performance.now() - start);
      entry.view = after;
    }
  }
  for (const entry of sessions) entry.session.stop();
  return times;
}

export function LivePage() {
  useEffect(() => {
    globalThis.__plumweftLive = {
      time,
      room: {
        start: start_room,
        edit: edit_room,
        retry: retry_room,
        read: read_room,
        views: room_views,
        reseeds: room_reseeds,
        statuses: room_statuses,
        stop: stop_room,
        enterCloud: enter_cloud,
        addMedia: add_media,
        digest: media_digest,
      },
    };
    document.body.dataset.liveReady = 'true';
    return () => {
      stop_room();
      globalThis.__plumweftLive = undefined;
      delete document.body.dataset.liveReady;
    };
  }, []);
  return <p>live journal</p>;
}
